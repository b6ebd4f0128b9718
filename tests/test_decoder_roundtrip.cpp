// SPDX-License-Identifier: MIT
// Round trips through the encoder: generated images of many widths, heights,
// stripe heights and options, with comments and lowered heights, decode to
// the rows that were encoded, however the stream is split into blocks.

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

Image padding_cleared(uint32_t width, Image image)
{
    if (width % 8)
        for (Row &r : image)
            r.back() &= (uint8_t)(0xFF << (8 - width % 8));
    return image;
}

// The smallest line buffer the decoder accepts for this width.
uint32_t exact_line_buffer(uint32_t width, int options)
{
    return ((options & BIFAX_LRLTWO) ? 2 : 3) * row_bytes(width);
}

struct Sample {
    uint32_t width = 0;
    Image image;
    EncodeSettings settings;
    uint32_t expected_height = 0;
};

uint32_t pick(std::mt19937 &rng, std::initializer_list<uint32_t> values)
{
    return values.begin()[rng() % values.size()];
}

/* `moving_at`: wide rows in tall stripes, so that a stripe samples enough
 * pixels for the encoder to move the AT pixel at the next stripe start. */
Sample random_sample(std::mt19937 &rng, bool moving_at)
{
    Sample s;
    if (moving_at)
        s.width = 150 + rng() % 150;
    else
        s.width = rng() % 3 == 0 ? 1 + rng() % 20 : 1 + rng() % 300;
    s.settings.stripe_height = moving_at ? pick(rng, {16, 24, 40}) : pick(rng, {1, 2, 3, 5, 8, 13, 0});
    const uint32_t l0 = s.settings.stripe_height ? s.settings.stripe_height : 128;
    // Below, at and above the stripe height.
    uint32_t height;
    switch (rng() % 4) {
    case 0: height = l0 > 1 ? 1 + rng() % (l0 - 1) : 1; break;
    case 1: height = l0; break;
    case 2: height = l0 + 1; break;
    default: height = l0 + 1 + rng() % (2 * l0 + 20); break;
    }
    if (moving_at)
        height = 2 * l0 + rng() % (2 * l0);
    height = std::min<uint32_t>(height, 160);
    s.image = make_test_image(s.width, height, rng);
    s.settings.options = (int)(pick(rng, {0x00, 0x08, 0x40, 0x48}) | (rng() % 2 ? BIFAX_VLENGTH : 0));
    s.settings.max_at_offset =
        moving_at ? (int)pick(rng, {127, 12, 20}) : (int)pick(rng, {127, 0, 5, 8, (uint32_t)(1 + rng() % 127)});
    if (rng() % 4 == 0) {
        s.settings.has_comment = true;
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; i++)
            s.settings.comment.push_back(rng() % 3 == 0 ? 0xFF : (uint8_t)(rng() % 8));
    }
    s.expected_height = height;
    if ((s.settings.options & BIFAX_VLENGTH) && rng() % 3 == 0) {
        s.settings.announce_after = rng() % (height + 1);
        s.settings.announced_height = 1 + rng() % height;
        if (s.settings.announced_height < height)
            s.expected_height = std::max(s.settings.announced_height, s.settings.announce_after);
    }
    return s;
}

bool has_segment(const OutputLog &log, uint8_t code, size_t length)
{
    for (const auto &call : log.calls)
        if (call.size() == length && call[0] == 0xFF && call[1] == code)
            return true;
    return false;
}

bool has_large_at_move(const OutputLog &log)
{
    for (const auto &call : log.calls)
        if (call.size() == 8 && call[0] == 0xFF && call[1] == BIFAX_ATMOVE && call[6] > 7)
            return true;
    return false;
}

TEST(RoundTrip, GeneratedImagesComeBackRowForRowHoweverTheyAreSplit)
{
    std::mt19937 rng(0xB1FA);
    int with_atmove = 0, with_large_offset = 0, with_newlen = 0, with_comment = 0;
    for (int n = 0; n < 250; n++) {
        const Sample s = random_sample(rng, n % 4 == 0);
        SCOPED_TRACE("sample " + std::to_string(n) + ": width " + std::to_string(s.width) + ", height " +
                     std::to_string(s.image.size()) + ", options " + std::to_string(s.settings.options));
        OutputLog log;
        const Bytes bie = encode_image(s.width, s.image, s.settings, &log);
        with_atmove += has_segment(log, BIFAX_ATMOVE, 8);
        with_large_offset += has_large_at_move(log);
        with_newlen += has_segment(log, BIFAX_NEWLEN, 6);
        with_comment += s.settings.has_comment;

        DecodeSetup setup;
        setup.line_buffer_len = exact_line_buffer(s.width, s.settings.options);
        const Decoded d = decode_every_way(bie, rng, 2, setup);
        EXPECT_EQ(d.result, BIFAX_OK);
        EXPECT_EQ(d.consumed, bie.size());
        EXPECT_EQ(d.width, s.width);
        EXPECT_EQ(d.height, s.expected_height);
        const Image expected = padding_cleared(
            s.width, Image(s.image.begin(), s.image.begin() + s.expected_height));
        ASSERT_EQ(d.rows.size(), expected.size());
        for (size_t y = 0; y < expected.size(); y++) {
            EXPECT_EQ(d.rows[y].index, y);
            EXPECT_EQ(d.rows[y].bytes, expected[y]) << "row " << y;
        }
    }
    // The generator reached what the property is about.
    EXPECT_GT(with_atmove, 10);
    EXPECT_GT(with_large_offset, 3);
    EXPECT_GT(with_newlen, 10);
    EXPECT_GT(with_comment, 10);
}

TEST(RoundTrip, LoweredHeightAtAStripeEndIsCompleteAtTheSecondSdnorm)
{
    std::mt19937 rng(7);
    const Image image = make_test_image(37, 12, rng);
    EncodeSettings settings;
    settings.stripe_height = 5;
    settings.announce_after = 7;
    settings.announced_height = 7;
    const Bytes bie = encode_image(37, image, settings);
    // The stream ends in SDNORM, NEWLEN 7, SDNORM.
    const Bytes tail = sdnorm() + newlen(7) + sdnorm();
    ASSERT_GE(bie.size(), tail.size());
    EXPECT_EQ(Bytes(bie.end() - (long)tail.size(), bie.end()), tail);

    const Decoded d = decode_every_way(bie, rng);
    ASSERT_EQ(d.calls.size(), 1u); // complete without bifax_decoder_finish()
    EXPECT_EQ(d.result, BIFAX_OK);
    EXPECT_EQ(d.rows.size(), 7u);
    EXPECT_EQ(d.height, 7u);
    // Rows completed after the NEWLEN already see the new height.
    EXPECT_EQ(d.rows.back().height, 7u);
}

// Where each delivered row lives in the line buffer.
struct SlotLog {
    std::vector<const uint8_t *> rows;
    static int record(const bifax_decoder_state *, const uint8_t *row, uint32_t, uint32_t, void *ctx)
    {
        static_cast<SlotLog *>(ctx)->rows.push_back(row);
        return 0;
    }
};

TEST(TypicalRows, AreDeliveredInTheSlotOfTheRowAbove)
{
    const Row a = {0x5A, 0xC3, 0x80}, b = {0x01, 0x02, 0x00};
    const Image image = {Row(3, 0), Row(3, 0), a, a, a, a, b, b};
    for (int options : {0x08, 0x48}) {
        SCOPED_TRACE(options);
        EncodeSettings settings;
        settings.options = options;
        const Bytes bie = encode_image(17, image, settings);
        std::vector<uint8_t> buffer(exact_line_buffer(17, options));
        SlotLog log;
        bifax_decoder_state s;
        bifax_decoder_init(&s, buffer.data(), (uint32_t)buffer.size(), SlotLog::record, &log);
        EXPECT_EQ(bifax_decode(&s, bie.data(), (uint32_t)bie.size(), nullptr), BIFAX_OK);
        ASSERT_EQ(log.rows.size(), image.size());
        EXPECT_EQ(log.rows[1], log.rows[0]); // white, typical after a white first row
        EXPECT_EQ(log.rows[3], log.rows[2]);
        EXPECT_EQ(log.rows[4], log.rows[2]);
        EXPECT_EQ(log.rows[5], log.rows[2]);
        EXPECT_NE(log.rows[6], log.rows[5]);
        EXPECT_EQ(log.rows[7], log.rows[6]);
    }
}

TEST(TypicalRows, AWhiteFirstRowIsWrittenAsZeros)
{
    // Typical prediction makes the first row white without coding a pixel;
    // the buffer's old contents must not show through.
    const Bytes bie = bih(12, 2, 0x08) + sdnorm();
    DecodeSetup setup;
    setup.line_buffer_len = exact_line_buffer(12, 0x08);
    RecordingDecoder dec(setup);
    std::fill(dec.line_buffer.begin(), dec.line_buffer.end(), 0xFF);
    EXPECT_EQ(dec.feed(bie), BIFAX_OK);
    ASSERT_EQ(dec.outcome().rows.size(), 2u);
    EXPECT_EQ(dec.outcome().rows[0].bytes, (Bytes{0x00, 0x00}));
}

} // namespace
