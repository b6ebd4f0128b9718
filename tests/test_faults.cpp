// SPDX-License-Identifier: MIT
/*
 * Hostile input: every truncation of encoder streams of every kind, every
 * single-bit flip of small streams, header and segment values up to 2^32 - 1,
 * and the decoder program on cut-off input.  The decoder must end in a clean
 * result code, use only bytes it was given, deliver only true rows, and
 * behave the same whether a stream comes whole or one byte at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"
#include "support/encode_util.h"
#include "support/run_program.h"

namespace {

/* Streams of 2^32 - 1 rows pad billions of rows at a stripe end; the row
 * callback stops the decoder after this many and the test looks no further. */
constexpr uint32_t kRowBudget = 300;

bool is_result_code(int r)
{
    static const int known[] = {
        BIFAX_OK, BIFAX_INTERRUPTED, BIFAX_MORE_INPUT, BIFAX_NO_MEMORY, BIFAX_ABORTED, BIFAX_BAD_MARKER,
        BIFAX_INVALID_D_BELOW_DL, BIFAX_INVALID_FILL, BIFAX_INVALID_ORDER, BIFAX_INVALID_OPTIONS,
        BIFAX_INVALID_P_ZERO, BIFAX_INVALID_XD_ZERO, BIFAX_INVALID_YD_ZERO, BIFAX_INVALID_L0_ZERO,
        BIFAX_INVALID_MX, BIFAX_INVALID_ATMOVE, BIFAX_INVALID_NEWLEN_HEIGHT, BIFAX_INVALID_NEWLEN,
        BIFAX_INVALID_STRIPE_DATA, BIFAX_UNSUPPORTED_DL, BIFAX_UNSUPPORTED_D, BIFAX_UNSUPPORTED_P,
        BIFAX_UNSUPPORTED_MY, BIFAX_UNSUPPORTED_OPTIONS, BIFAX_UNSUPPORTED_ATMOVE};
    return std::find(std::begin(known), std::end(known), r) != std::end(known);
}

struct Ending {
    int result = -1;
    uint64_t consumed = 0;
    std::vector<Bytes> rows;
    bool stopped = false; /* the row budget ran out; result is not final */
};

/* Feeds `stream` in blocks of `block` bytes (0: whole) and then finishes,
 * checking the calling contract on the way. */
class BoundedDecoder {
public:
    BoundedDecoder(uint32_t line_buffer_len, uint32_t row_budget)
        : buffer_(line_buffer_len), budget_(row_budget)
    {
        bifax_decoder_init(&state_, buffer_.data(), (uint32_t)buffer_.size(), on_row, this);
    }

    Ending run(const Bytes &stream, size_t block)
    {
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t end = block ? std::min(stream.size(), pos + block) : stream.size();
            int r;
            do {
                uint32_t used = 0xDEADBEEF;
                const uint32_t length = (uint32_t)(end - pos);
                r = bifax_decode(&state_, stream.data() + pos, length, &used);
                EXPECT_TRUE(is_result_code(r)) << std::hex << r;
                EXPECT_LE(used, length);
                if (r == BIFAX_MORE_INPUT) {
                    EXPECT_EQ(used, length) << "BIFAX_MORE_INPUT with bytes left";
                }
                used = std::min(used, length);
                pos += used;
                out_.consumed += used;
            } while (r == BIFAX_INTERRUPTED && !out_.stopped);
            out_.result = r;
            if (r != BIFAX_MORE_INPUT)
                return out_;
        }
        do
            out_.result = bifax_decoder_finish(&state_);
        while (out_.result == BIFAX_INTERRUPTED && !out_.stopped);
        EXPECT_TRUE(is_result_code(out_.result)) << std::hex << out_.result;
        return out_;
    }

private:
    static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                      uint32_t row_index, void *context)
    {
        BoundedDecoder &self = *static_cast<BoundedDecoder *>(context);
        EXPECT_EQ(row_index, self.out_.rows.size());
        EXPECT_LT(row_index, bifax_decoder_height(state));
        EXPECT_EQ(row_bytes, (uint32_t)((bifax_decoder_width(state) + 7ull) / 8));
        const uint8_t *begin = self.buffer_.data();
        EXPECT_TRUE(row >= begin && row + row_bytes <= begin + self.buffer_.size()) << "row outside the line buffer";
        self.out_.rows.emplace_back(row, row + row_bytes);
        self.out_.stopped = self.out_.rows.size() >= self.budget_;
        return self.out_.stopped;
    }

    std::vector<uint8_t> buffer_;
    uint32_t budget_;
    bifax_decoder_state state_;
    Ending out_;
};

Ending decode_in_blocks(const Bytes &stream, size_t block, uint32_t line_buffer_len = 3 * 64,
                        uint32_t row_budget = kRowBudget)
{
    return BoundedDecoder(line_buffer_len, row_budget).run(stream, block);
}

bool has_marker(const Bytes &stream, uint8_t code)
{
    for (size_t i = BIFAX_BIH_LEN; i + 1 < stream.size(); i++)
        if (stream[i] == BIFAX_ESC && stream[i + 1] == code)
            return true;
    return false;
}

/* The one cut that leaves an image complete: a stream that the encoder
 * closes with SDNORM NEWLEN SDNORM is whole already without that last SDNORM
 * (the stripe holding the last row was ended; other encoders stop there).
 * Returns the length of that prefix, kNoCut when the stream does not end so. */
constexpr size_t kNoCut = ~(size_t)0;

size_t complete_without_last_sdnorm(const Bytes &s)
{
    const size_t n = s.size();
    if (n < BIFAX_BIH_LEN + 10)
        return kNoCut;
    const bool ends_so = s[n - 10] == BIFAX_ESC && s[n - 9] == BIFAX_SDNORM && s[n - 8] == BIFAX_ESC &&
                         s[n - 7] == BIFAX_NEWLEN && s[n - 2] == BIFAX_ESC && s[n - 1] == BIFAX_SDNORM;
    return ends_so ? n - 2 : kNoCut;
}

/* Whole and byte by byte must end alike, on any input. */
Ending decode_both_ways(const Bytes &stream, uint32_t line_buffer_len = 3 * 64)
{
    const Ending whole = decode_in_blocks(stream, 0, line_buffer_len);
    const Ending bytewise = decode_in_blocks(stream, 1, line_buffer_len);
    EXPECT_EQ(whole.rows, bytewise.rows);
    if (!whole.stopped && !bytewise.stopped) {
        EXPECT_EQ(whole.result, bytewise.result);
        EXPECT_EQ(whole.consumed, bytewise.consumed);
    }
    return whole;
}

/* Rows of a short horizontal period that changes from row to row: the
 * encoder moves the AT pixel to that period. */
Image periodic_image(uint32_t width, uint32_t height, uint32_t period)
{
    static const uint8_t patterns[] = {0x2d, 0x13, 0x3a, 0x07, 0x29, 0x55, 0x6b};
    Image image(height, Row(row_bytes(width), 0));
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            if ((patterns[y % 7] >> (x % period)) & 1)
                image[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
    return image;
}

struct StreamCase {
    const char *name;
    uint32_t width, height;
    int options;
    uint32_t stripe_height;
    int max_at_offset;
    Bytes comment;                 /* set before the first row when not empty */
    uint32_t announce_after, announced_height; /* a lowered height, 0: none */
    uint8_t marker;                /* a marker the stream must hold, 0: none */
    bool periodic;
};

const StreamCase kStreams[] = {
    {"three-line template, no typical prediction", 23, 9, 0, 4, -1, {}, 0, 0, 0, false},
    {"typical prediction", 30, 12, 8, 5, -1, {}, 0, 0, 0, false},
    {"two-line template", 17, 10, 64, 3, -1, {}, 0, 0, 0, false},
    {"two-line template with typical prediction", 40, 9, 72, 4, -1, {}, 0, 0, 0, false},
    {"VLENGTH without NEWLEN", 20, 7, 0x28, 3, -1, {}, 0, 0, 0, false},
    {"comment holding ESC bytes", 14, 6, 8, 3, -1, {0xFF, 0x02, 0xFF, 0x04, 0x00}, 0, 0, BIFAX_COMMENT, false},
    {"NEWLEN completing the image", 16, 12, 0x28, 4, -1, {}, 6, 5, BIFAX_NEWLEN, false},
    {"NEWLEN announced before a later stripe end", 16, 16, 0x68, 4, -1, {}, 3, 10, BIFAX_NEWLEN, false},
    {"ATMOVE, three-line template", 200, 40, 8, 16, 16, {}, 0, 0, BIFAX_ATMOVE, true},
    {"ATMOVE, two-line template", 200, 40, 72, 16, 16, {}, 0, 0, BIFAX_ATMOVE, true},
};

struct Encoded {
    Bytes stream;
    Image rows; /* as the decoder must deliver them, up to the final height */
};

Encoded encode_case(const StreamCase &c)
{
    std::mt19937 rng(c.width * 131 + c.height);
    Image image = c.periodic ? periodic_image(c.width, c.height, 7) : make_test_image(c.width, c.height, rng);
    EncodeSettings s;
    s.options = c.options;
    s.stripe_height = c.stripe_height;
    s.max_at_offset = c.max_at_offset;
    s.has_comment = !c.comment.empty();
    s.comment = c.comment;
    s.announce_after = c.announce_after;
    s.announced_height = c.announced_height;
    Encoded e;
    e.stream = encode_image(c.width, image, s);
    const uint32_t final_height =
        c.announced_height ? std::max(c.announced_height, c.announce_after) : c.height;
    image.resize(final_height);
    for (Row &row : image) /* the decoder delivers rows with their padding clear */
        row.back() &= (uint8_t)(0xFF << (8 - (c.width - 1) % 8 - 1));
    e.rows = image;
    return e;
}

Bytes prefix(const Bytes &stream, size_t n)
{
    return Bytes(stream.begin(), stream.begin() + n);
}

/* ---- truncation ---------------------------------------------------------- */

TEST(TruncatedStreams, EndEarlyAndDeliverOnlyTrueRows)
{
    const Bytes trailer = {0x00, 0x5A, 0xFF, 0x02};
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.name);
        const Encoded e = encode_case(c);
        if (c.marker) {
            ASSERT_TRUE(has_marker(e.stream, c.marker)) << "the stream lacks what the case is about";
        }
        /* Where the stream completes: with bytes after it, the decoder must
         * stop at its completing marker; a VLENGTH stream ending in a bare
         * SDNORM completes only at the end of input, and bytes after it are
         * stripe data after the last row. */
        const Ending full = decode_in_blocks(e.stream + trailer, 0);
        Bytes tested = e.stream;
        size_t complete_at = e.stream.size();
        if (full.result == BIFAX_OK) {
            tested = e.stream + trailer;
            complete_at = full.consumed;
            EXPECT_EQ(complete_at, e.stream.size());
        } else {
            EXPECT_EQ(full.result, BIFAX_INVALID_STRIPE_DATA);
            EXPECT_TRUE(e.stream[19] & BIFAX_VLENGTH);
        }

        const size_t complete_early = complete_without_last_sdnorm(e.stream);
        if (c.announced_height != 0 && c.announced_height <= c.announce_after) {
            EXPECT_NE(complete_early, kNoCut) << "the stream should end in SDNORM NEWLEN SDNORM";
        }

        for (size_t n = 0; n <= tested.size(); n++) {
            SCOPED_TRACE("first " + std::to_string(n) + " bytes");
            const Ending got = decode_both_ways(prefix(tested, n));
            ASSERT_FALSE(got.stopped);
            if (n == complete_early) {
                EXPECT_EQ(got.result, BIFAX_OK);
                EXPECT_EQ(got.consumed, n);
                EXPECT_EQ(got.rows, e.rows);
            } else if (n < complete_at) {
                EXPECT_EQ(got.result, BIFAX_MORE_INPUT);
                EXPECT_EQ(got.consumed, n);
                /* Cut before its NEWLEN, a stripe is completed at the header's
                 * height: rows beyond the final height come from padding. */
                const size_t true_rows = std::min(got.rows.size(), e.rows.size());
                EXPECT_TRUE(std::equal(got.rows.begin(), got.rows.begin() + true_rows, e.rows.begin()))
                    << "a row differs";
                if (c.announced_height == 0) {
                    EXPECT_LE(got.rows.size(), e.rows.size());
                }
            } else {
                EXPECT_EQ(got.result, BIFAX_OK);
                EXPECT_EQ(got.consumed, complete_at);
                EXPECT_EQ(got.rows, e.rows);
            }
        }
    }
}

/* ---- corruption ---------------------------------------------------------- */

TEST(CorruptedStreams, EverySingleBitFlipEndsInACleanResult)
{
    for (size_t k : {1u, 3u, 4u, 5u, 6u, 8u}) {
        const StreamCase &c = kStreams[k];
        SCOPED_TRACE(c.name);
        const Bytes stream = encode_case(c).stream;
        for (size_t bit = 0; bit < 8 * stream.size(); bit++) {
            SCOPED_TRACE("bit " + std::to_string(bit));
            Bytes flipped = stream;
            flipped[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
            const Ending got = decode_both_ways(flipped);
            EXPECT_LE(got.consumed, flipped.size());
            if (!got.stopped) {
                EXPECT_NE(got.result, BIFAX_INTERRUPTED);
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

/* ---- extreme values ------------------------------------------------------ */

TEST(ExtremeHeaderValues, WidthsBeyondTheLineBufferAreRefusedWithoutOverflow)
{
    for (uint8_t options : {0x08, 0x48}) {
        for (uint32_t width : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF9u, 0xFFFFFFF8u, 0x80000001u, 0x20000000u, 6145u * 8}) {
            SCOPED_TRACE(std::to_string(width) + (options & BIFAX_LRLTWO ? " two-line" : " three-line"));
            const Bytes stream = bih(width, 1, options) + Bytes{0x00, 0xFF, 0x02};
            const Ending got = decode_both_ways(stream, 3 * 4096);
            EXPECT_EQ(got.result, BIFAX_NO_MEMORY);
            EXPECT_EQ(got.consumed, (uint64_t)BIFAX_BIH_LEN);
            EXPECT_TRUE(got.rows.empty());
        }
    }
}

TEST(ExtremeHeaderValues, HugeHeightAndStripeHeightPadRowsUntilTheCallerStops)
{
    for (uint8_t options : {0x00, 0x08, 0x28, 0x48}) {
        Header h;
        h.width = 12;
        h.height = 0xFFFFFFFF;
        h.stripe_height = 0xFFFFFFFF;
        h.options = options;
        const Ending got = decode_in_blocks(bih(h) + sdnorm(), 0);
        EXPECT_TRUE(got.stopped) << "options " << int(options);
        EXPECT_EQ(got.rows.size(), kRowBudget);
    }
}

TEST(ExtremeHeaderValues, RowsBeforeAMissingEndAreTrueWithAHeightOfTwoToThe32)
{
    /* The header promises 2^32 - 1 rows; the stream ends after the encoder's
     * last stripe, so the image is incomplete but every row delivered is right. */
    const StreamCase c = {"", 30, 10, 8, 5, -1, {}, 0, 0, 0, false};
    Encoded e = encode_case(c);
    for (int i = 8; i < 12; i++)
        e.stream[i] = 0xFF;
    const Ending got = decode_both_ways(e.stream);
    EXPECT_EQ(got.result, BIFAX_MORE_INPUT);
    EXPECT_EQ(got.rows, e.rows);
}

TEST(ExtremeHeaderValues, AStripeHeightOfTwoToThe32MakesOneStripe)
{
    const StreamCase c = {"", 30, 12, 8, 0xFFFFFFFF, -1, {}, 0, 0, 0, false};
    const Encoded e = encode_case(c);
    const Ending got = decode_both_ways(e.stream);
    EXPECT_EQ(got.result, BIFAX_OK);
    EXPECT_EQ(got.rows, e.rows);
}

TEST(ExtremeSegmentValues, HugeCommentLengthsSkipEverythingThatFollows)
{
    /* A length near 2^32 must not wrap a position inside the block. */
    Bytes tail;
    for (int i = 0; i < 64; i++)
        tail.push_back(i % 3 ? (uint8_t)i : BIFAX_ESC);
    tail = tail + sdnorm() + Bytes{BIFAX_ESC, BIFAX_ABORT};
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF0u, 0xFFFFFFC0u, 0x80000000u, 0x7FFFFFFFu, 1000u}) {
        SCOPED_TRACE(length);
        const Bytes stream = bih(8, 1) + comment_head(length) + tail;
        const Ending got = decode_both_ways(stream);
        EXPECT_EQ(got.result, BIFAX_MORE_INPUT);
        EXPECT_EQ(got.consumed, stream.size());
        EXPECT_TRUE(got.rows.empty());
    }
}

TEST(ExtremeSegmentValues, AnAtmoveBeyondTheStripeNeverApplies)
{
    const StreamCase c = {"", 30, 12, 8, 5, -1, {}, 0, 0, 0, false};
    const Encoded e = encode_case(c);
    const Bytes head = prefix(e.stream, BIFAX_BIH_LEN);
    const Bytes body(e.stream.begin() + BIFAX_BIH_LEN, e.stream.end());
    for (uint32_t yat : {5u, 6u, 12u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(yat);
        const Ending got = decode_both_ways(head + atmove(yat, 3) + body);
        EXPECT_EQ(got.result, BIFAX_OK);
        EXPECT_EQ(got.rows, e.rows);
    }
}

TEST(ExtremeSegmentValues, OutOfRangeSegmentsAreRefused)
{
    struct Case {
        const char *what;
        Bytes segment;
        int result;
    };
    const Case cases[] = {
        {"NEWLEN to 2^32 - 1", newlen(0xFFFFFFFF), BIFAX_INVALID_NEWLEN_HEIGHT},
        {"ATMOVE with TX 0xFF", atmove(0, 0xFF), BIFAX_INVALID_ATMOVE},
        {"ATMOVE with TX 0x80", atmove(0, 0x80), BIFAX_INVALID_ATMOVE},
        {"ATMOVE with TY 0xFF", atmove(0, 5, 0xFF), BIFAX_INVALID_ATMOVE},
        {"ATMOVE with YAT and TX at their largest", atmove(0xFFFFFFFF, 0xFF, 0xFF), BIFAX_INVALID_ATMOVE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = bih(8, 4, 0x28) + c.segment + sdnorm();
        const Ending got = decode_both_ways(stream);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.consumed, BIFAX_BIH_LEN + c.segment.size());
    }
}

/* ---- the decoder program ------------------------------------------------- */

TEST(TruncatedStreams, TheDecoderProgramReportsEveryCutAndExitsWithStatusOne)
/* ... except the one that leaves the image whole. */
{
    const Encoded e = encode_case(kStreams[6]);
    for (size_t n = 0; n < e.stream.size(); n++) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const Bytes cut = prefix(e.stream, n);
        const Ending lib = decode_in_blocks(cut, 0);
        if (n == complete_without_last_sdnorm(e.stream)) {
            ASSERT_EQ(lib.result, BIFAX_OK);
            Sandbox box;
            const RunResult r = box.run(BIFAXDEC_PATH, {"-", "out.pbm"}, std::string(cut.begin(), cut.end()));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            continue;
        }
        ASSERT_EQ(lib.result, BIFAX_MORE_INPUT);
        char report[200];
        snprintf(report, sizeof report,
                 "Problem with input file '<stdin>': Unexpected end of input data stream\n"
                 "(error code 0x20, %zu = 0x%04zx BIE bytes and %zu pixel rows processed)\n",
                 n, n, lib.rows.size());
        Sandbox box;
        const RunResult r = box.run(BIFAXDEC_PATH, {"-", "out.pbm"}, std::string(cut.begin(), cut.end()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, report);
    }
}

} // namespace
