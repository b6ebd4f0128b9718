// SPDX-License-Identifier: MIT
// The decoder against a pixel-by-pixel stream writer of its own: streams
// the encoder never writes (ATMOVE taking effect inside a stripe, at any
// offset; SDRST; COMMENT between stripe data and its end marker) decode to
// the image the writer coded.  The writer forms each context straight from
// the template's table of pixel positions, independently of the shift
// registers the codec uses.

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "jbig_ar/jbig_ar.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

// A pixel of the template: row 0 the current one, 1 the row above, 2 the
// row two above; dx relative to x.  The AT pixel stands apart.
struct Tap {
    int row, dx;
};
const Tap kAt = {-1, 0};

// From context bit 9 down to bit 0.
const Tap kThreeLine[10] = {{2, -1}, {2, 0}, {2, 1}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, kAt, {0, -2}, {0, -1}};
const Tap kTwoLine[10] = {{1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, kAt, {0, -4}, {0, -3}, {0, -2}, {0, -1}};

int pixel(const Row *row, long x)
{
    if (!row || x < 0 || x >= 8 * (long)row->size())
        return 0;
    return ((*row)[(size_t)x / 8] >> (7 - x % 8)) & 1;
}

struct StripePlan {
    uint32_t rows;
    bool restart;     // ends with SDRST instead of SDNORM
    bool atmove;      // an ATMOVE before the stripe's data
    uint32_t yat;
    uint8_t tx;
    bool comment_inside; // a COMMENT between the data and the end marker
};

void sink(int byte, void *ctx)
{
    static_cast<Bytes *>(ctx)->push_back((uint8_t)byte);
}

// Codes stripes of an image as a decoder has to read them.
class StreamWriter {
public:
    StreamWriter(uint32_t width, int options) : width_(width), options_(options)
    {
        coder_.byte_sink = sink;
        coder_.sink_context = &data_;
        qm_encoder_reset(&coder_, 0);
    }

    Bytes stripe(const Image &image, const StripePlan &plan)
    {
        Bytes out;
        if (plan.atmove)
            out = out + atmove(plan.yat, plan.tx);
        data_.clear();
        qm_encoder_reset(&coder_, 1);
        for (uint32_t i = 0; i < plan.rows; i++) {
            if (plan.atmove && i == plan.yat)
                at_ = (int8_t)plan.tx;
            code_row(image[next_row_++]);
        }
        qm_encoder_flush(&coder_);
        out = out + data_;
        if (plan.comment_inside)
            out = out + comment({0xFF, 0x02, 0x00});
        out = out + (plan.restart ? sdrst() : sdnorm());
        if (plan.restart) {
            qm_encoder_reset(&coder_, 0);
            at_ = 0;
            prev_typical_ = 0;
            above_ = above2_ = nullptr;
        }
        return out;
    }

private:
    void code_row(const Row &row)
    {
        const bool two_line = options_ & BIFAX_LRLTWO;
        if (options_ & BIFAX_TPBON) {
            const int typical =
                above_ ? row == *above_ : std::all_of(row.begin(), row.end(), [](uint8_t b) { return b == 0; });
            qm_encode(&coder_, two_line ? 0x195 : 0x0E5, typical == prev_typical_);
            prev_typical_ = typical;
            if (typical) {
                advance(row);
                return;
            }
        }
        const Row *rows[3] = {&row, above_, above2_};
        const Tap *taps = two_line ? kTwoLine : kThreeLine;
        for (long x = 0; x < (long)width_; x++) {
            int cx = 0;
            for (int b = 0; b < 10; b++) {
                const Tap &t = taps[b];
                int p;
                if (t.row < 0)
                    p = at_ == 0 ? pixel(above_, x + 2) : pixel(&row, x - at_);
                else
                    p = pixel(rows[t.row], x + t.dx);
                cx = cx << 1 | p;
            }
            qm_encode(&coder_, cx, pixel(&row, x));
        }
        advance(row);
    }

    void advance(const Row &row)
    {
        above2_ = above_;
        above_ = &row;
    }

    uint32_t width_;
    int options_;
    int at_ = 0, prev_typical_ = 0;
    size_t next_row_ = 0;
    const Row *above_ = nullptr, *above2_ = nullptr;
    qm_encoder_state coder_;
    Bytes data_;
};

Image padding_cleared(uint32_t width, Image image)
{
    if (width % 8)
        for (Row &r : image)
            r.back() &= (uint8_t)(0xFF << (8 - width % 8));
    return image;
}

struct Written {
    uint32_t width;
    int options;
    Image image;
    Bytes bie;
};

// A random image in random stripes, each with a random end and AT move.
Written random_stream(std::mt19937 &rng)
{
    Written w;
    w.width = rng() % 2 ? 1 + rng() % 24 : 1 + rng() % 200;
    w.options = (int)(rng() % 2 ? BIFAX_TPBON : 0) | (int)(rng() % 2 ? BIFAX_LRLTWO : 0) |
                (int)(rng() % 3 == 0 ? BIFAX_VLENGTH : 0);
    const uint32_t l0 = 1 + rng() % 9;
    const uint32_t height = 1 + rng() % 40;
    w.image = padding_cleared(w.width, make_test_image(w.width, height, rng));
    const uint8_t mx = (uint8_t)(rng() % 4 == 0 ? rng() % 128 : 127);
    const int first = (w.options & BIFAX_LRLTWO) ? 5 : 3;

    Header h;
    h.width = w.width;
    h.height = height;
    h.stripe_height = l0;
    h.options = (uint8_t)w.options;
    h.mx = mx;
    w.bie = bih(h);
    StreamWriter writer(w.width, w.options);
    for (uint32_t done = 0; done < height;) {
        StripePlan plan{};
        plan.rows = std::min(l0, height - done);
        plan.restart = rng() % 3 == 0;
        plan.atmove = mx >= first && rng() % 2 == 0;
        if (plan.atmove) {
            // Often inside the stripe, sometimes beyond it (never applied).
            plan.yat = rng() % 4 == 0 ? l0 + rng() % 3 : rng() % l0;
            plan.tx = rng() % 5 == 0 ? 0 : (uint8_t)(first + rng() % (mx - first + 1));
        }
        plan.comment_inside = rng() % 6 == 0;
        if (rng() % 5 == 0)
            w.bie = w.bie + comment({0x01, 0xFF});
        w.bie = w.bie + writer.stripe(w.image, plan);
        done += plan.rows;
    }
    return w;
}

TEST(WrittenStreams, DecodeToTheImageTheWriterCoded)
{
    std::mt19937 rng(424242);
    for (int n = 0; n < 300; n++) {
        const Written w = random_stream(rng);
        SCOPED_TRACE("stream " + std::to_string(n) + ": width " + std::to_string(w.width) + ", options " +
                     std::to_string(w.options));
        DecodeSetup setup;
        setup.line_buffer_len = ((w.options & BIFAX_LRLTWO) ? 2 : 3) * row_bytes(w.width);
        const Decoded d = decode_every_way(w.bie, rng, 2, setup);
        EXPECT_EQ(d.result, BIFAX_OK);
        EXPECT_EQ(d.consumed, w.bie.size());
        ASSERT_EQ(d.rows.size(), w.image.size());
        for (size_t y = 0; y < w.image.size(); y++)
            EXPECT_EQ(d.rows[y].bytes, w.image[y]) << "row " << y;
    }
}

// One stripe of 6 rows of a 40-pixel periodic pattern, the AT pixel moved
// at row `yat` of the stripe to offset `tx`.
Bytes periodic_stripe(const Image &image, int options, uint32_t yat, uint8_t tx)
{
    StreamWriter writer(40, options);
    StripePlan plan{};
    plan.rows = (uint32_t)image.size();
    plan.atmove = true;
    plan.yat = yat;
    plan.tx = tx;
    return bih(40, (uint32_t)image.size(), (uint8_t)options) + writer.stripe(image, plan);
}

TEST(AtMove, TakesEffectAtItsRowWithAnyOffset)
{
    Image image;
    for (uint32_t y = 0; y < 6; y++) {
        Row r(5, 0);
        for (uint32_t x = 0; x < 40; x++)
            if ((x + y) % 11 < 4)
                r[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        image.push_back(r);
    }
    std::mt19937 rng(5);
    for (int options : {0x00, 0x40}) {
        for (uint8_t tx : {0, 3, 5, 7, 8, 11, 39, 40, 127}) {
            if ((options & 0x40) && tx != 0 && tx < 5)
                continue;
            for (uint32_t yat : {0u, 2u, 5u, 6u}) {
                SCOPED_TRACE("options " + std::to_string(options) + ", TX " + std::to_string(tx) + ", YAT " +
                             std::to_string(yat));
                const Decoded d = decode_every_way(periodic_stripe(image, options, yat, tx), rng, 1);
                EXPECT_EQ(d.result, BIFAX_OK);
                ASSERT_EQ(d.rows.size(), image.size());
                for (size_t y = 0; y < image.size(); y++)
                    EXPECT_EQ(d.rows[y].bytes, image[y]) << "row " << y;
            }
        }
    }
}

TEST(AtMove, ChangesTheDecodedRowsFromItsRowOn)
{
    // The same coded data read with the AT pixel moved at another row
    // comes out differently from that row on, and only from there: proof
    // that the move is applied where its YAT says.
    Image image;
    for (uint32_t y = 0; y < 6; y++) {
        Row r(5, 0);
        for (uint32_t x = 0; x < 40; x++)
            if ((x * 7 + y * 3) % 13 < 5)
                r[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        image.push_back(r);
    }
    Bytes bie = periodic_stripe(image, 0x00, 3, 9);
    bie[20 + 5] = 4; // YAT 3 -> 4
    const Decoded d = decode_whole(bie);
    ASSERT_EQ(d.rows.size(), image.size());
    for (size_t y = 0; y < 3; y++)
        EXPECT_EQ(d.rows[y].bytes, image[y]) << "row " << y;
    EXPECT_NE(d.rows[3].bytes, image[3]);
}

TEST(AtMove, ReadAfterItsRowStartedNeverTakesEffect)
{
    // Stripe data cut short: the first rows come from the data, the rest
    // are padded at the stripe end.  With VLENGTH an ATMOVE placed between
    // the data and the SDNORM is read before the padding; it applies only
    // if its row has not started yet.
    const Bytes head = bih(16, 12, BIFAX_VLENGTH, 12);
    const Bytes data = {0x5A, 0x13, 0xC4, 0x77, 0x2E, 0x91, 0x08, 0x6B};
    RecordingDecoder probe;
    probe.feed(head + data);
    const uint32_t started = (uint32_t)probe.outcome().rows.size(); // the row in progress
    ASSERT_GE(started, 1u);
    ASSERT_LT(started, 10u);

    const Decoded without = decode_whole(head + data + sdnorm());
    ASSERT_EQ(without.result, BIFAX_OK);
    for (uint32_t yat : {0u, started - 1, started}) {
        SCOPED_TRACE("YAT " + std::to_string(yat));
        const Decoded late = decode_whole(head + data + atmove(yat, 9) + sdnorm());
        EXPECT_EQ(late.result, BIFAX_OK);
        EXPECT_TRUE(late.rows == without.rows);
    }
    const Decoded in_time = decode_whole(head + data + atmove(started + 1, 9) + sdnorm());
    ASSERT_EQ(in_time.rows.size(), without.rows.size());
    for (uint32_t y = 0; y <= started; y++)
        EXPECT_EQ(in_time.rows[y].bytes, without.rows[y].bytes) << "row " << y;
    EXPECT_FALSE(in_time.rows == without.rows);
}

} // namespace
