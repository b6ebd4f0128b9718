// SPDX-License-Identifier: MIT
// The C++ interface (bifax/bifax.hpp): whole-image round trips over many
// generated images and option sets, output byte for byte that of the C
// encoder, the streaming decoder at every block size and with a stop after
// any row, and hostile input, which must end in a clean result code with
// the line buffer kept within the width limit.

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "bifax/bifax.hpp"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

// ---- conversions between the test images and bifax::image -----------------------

bifax::image to_image(uint32_t width, const Image &rows)
{
    // The image size comes from the row count. Each test row is copied whole into img.row(y), so
    // its byte length must equal the image's stride.
    bifax::image img(width, (uint32_t)rows.size());
    for (uint32_t y = 0; y < img.height(); y++)
        std::copy(rows[y].begin(), rows[y].end(), img.row(y));
    return img;
}

// The rows as the decoder delivers them: padding bits clear.
Image cleared(uint32_t width, Image rows)
{
    for (Row &r : rows)
        if (width % 8)
            r.back() &= (uint8_t)(0xFF << (8 - width % 8));
    return rows;
}

// Reads each row back as exactly stride bytes, padding bits included, so the result compares
// directly with cleared() rows.
Image rows_of(const bifax::image &img)
{
    Image rows;
    for (uint32_t y = 0; y < img.height(); y++)
        rows.emplace_back(img.row(y), img.row(y) + img.stride());
    return rows;
}

// ---- the image type ------------------------------------------------------------

TEST(Image, PixelsAreBitPackedLeftmostInTheTopBit)
{
    bifax::image img(10, 3);
    // Width 10 rounds up to two bytes a row, so three rows take six bytes.
    EXPECT_EQ(img.stride(), 2u);
    EXPECT_EQ(img.bytes().size(), 6u);
    EXPECT_EQ(img.bytes(), Bytes(6, 0x00)) << "a new image is white";
    img.set_pixel(0, 0, true);
    img.set_pixel(9, 1, true);
    img.set_pixel(3, 2, true);
    img.set_pixel(3, 2, false);
    // Pixel (0,0) is the top bit of byte 0, giving 0x80. Pixel (9,1) is the second bit of row 1's
    // second byte (byte 3), giving 0x40. Setting and then clearing (3,2) leaves row 2 all zero.
    EXPECT_EQ(img.bytes(), (Bytes{0x80, 0x00, 0x00, 0x40, 0x00, 0x00}));
    EXPECT_TRUE(img.pixel(0, 0));
    EXPECT_TRUE(img.pixel(9, 1));
    EXPECT_FALSE(img.pixel(8, 1));
    // At the largest width the rounded-up count is 0x20000000, which is 2^32 / 8, so the rounding
    // does not wrap at the top of uint32_t.
    EXPECT_EQ(bifax::row_bytes(0xFFFFFFFF), 0x20000000u);
    // Bytes shorter than the image are padded with zeros: 9 x 2 needs 2 x 2 = 4 bytes, so the
    // three given bytes are followed by one 0.
    EXPECT_EQ(bifax::image(9, 2, Bytes{1, 2, 3}).bytes(), (Bytes{1, 2, 3, 0}));
    // A zero width makes the image empty even with a nonzero height.
    EXPECT_TRUE(bifax::image(0, 5).empty());
}

// ---- whole images ----------------------------------------------------------------

struct OptionSet {
    // BIFAX_* option flags, passed unchanged to both the C++ and the C encoder.
    int options;
    // Rows per stripe. 1000 exceeds every generated height, which is at most 40, so that set codes
    // everything as one stripe.
    uint32_t stripe_height;
    // Largest AT offset handed to the encoder. The sets use 0, 8, 16 and 127.
    int max_at_offset;
};

const OptionSet kOptionSets[] = {
    {BIFAX_TPBON | BIFAX_VLENGTH, 128, 127}, // the defaults
    {0, 1, 127},
    {BIFAX_TPBON, 3, 127},
    {BIFAX_LRLTWO, 5, 127},
    {BIFAX_LRLTWO | BIFAX_TPBON, 2, 16},
    {BIFAX_LRLTWO | BIFAX_TPBON | BIFAX_VLENGTH, 7, 127},
    {BIFAX_VLENGTH, 4, 0},
    {BIFAX_TPBON, 1000, 8},
};

// Widths on both sides of byte boundaries exercise the padding bits of a row's last byte, from one
// bit up to rows of more than 32 bytes.
const uint32_t kWidths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 203, 260};

TEST(WholeImage, GeneratedImagesComeBackWithEveryOptionSet)
{
    // A fixed seed keeps heights and images the same on every run, so SCOPED_TRACE output
    // identifies a failing case.
    std::mt19937 rng(8191);
    for (const OptionSet &o : kOptionSets) {
        for (uint32_t width : kWidths) {
            // Heights run from 1 to 40.
            const uint32_t height = 1 + rng() % 40;
            SCOPED_TRACE("options " + std::to_string(o.options) + ", stripes of " +
                         std::to_string(o.stripe_height) + ", " + std::to_string(width) + " x " +
                         std::to_string(height));
            const Image rows = make_test_image(width, height, rng);
            const bifax::encoder_options options = {o.options, o.stripe_height, o.max_at_offset};
            const Bytes bie = bifax::encode(to_image(width, rows), options);

            EncodeSettings settings;
            settings.options = o.options;
            settings.stripe_height = o.stripe_height;
            settings.max_at_offset = o.max_at_offset;
            // The wrapper must give the C encoder's exact bytes for the same settings. The round
            // trip below then decodes those bytes.
            EXPECT_EQ(bie, encode_image(width, rows, settings)) << "not the C encoder's bytes";

            const bifax::result<bifax::image> back = bifax::decode(bie);
            ASSERT_TRUE(back.ok()) << back.message();
            EXPECT_EQ(back->width(), width);
            EXPECT_EQ(back->height(), height);
            // The decoder clears padding bits, so the originals are compared only after cleared().
            EXPECT_EQ(rows_of(*back), cleared(width, rows));
        }
    }
}

TEST(WholeImage, DefaultOptionsAreTheEncodersDefaults)
{
    std::mt19937 rng(5);
    const Image rows = make_test_image(150, 300, rng);
    // With no options argument, bifax::encode must match encode_image's defaults. 300 rows is more
    // than the default stripe of 128, so several stripes are coded.
    EXPECT_EQ(bifax::encode(to_image(150, rows)), encode_image(150, rows));
}

TEST(WholeImage, AnEmptyImageGivesNoBytes)
{
    // A default image, a zero width and a zero height each give no output at all, not even a
    // header.
    EXPECT_TRUE(bifax::encode(bifax::image()).empty());
    EXPECT_TRUE(bifax::encode(bifax::image(0, 4)).empty());
    EXPECT_TRUE(bifax::encode(bifax::image(4, 0)).empty());
}

TEST(WholeImage, DecodingGivesTheFinalHeightOrTheRowsBeforeAFailure)
{
    const struct {
        const char *name;
        Bytes stream;
        int code;
        uint32_t width, height;
    } cases[] = {
        {"three rows", bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm(), BIFAX_OK, 10, 3},
        {"NEWLEN below the rows delivered", bih(8, 5, 0x28, 2) + sdnorm() + sdnorm() + newlen(1) + sdnorm(),
         BIFAX_OK, 8, 1},
        {"COMMENT after the last stripe end", bih(8, 2) + sdnorm() + comment({1, 2, 3}), BIFAX_OK, 8, 2},
        {"cut off after a stripe", bih(8, 4, 0x08, 2) + sdnorm(), BIFAX_MORE_INPUT, 8, 2},
        {"ABORT after a stripe", bih(8, 4, 0x08, 2) + sdnorm() + Bytes{0xFF, 0x04}, BIFAX_ABORTED, 8, 2},
        {"header check", Bytes(20, 0x00), BIFAX_INVALID_P_ZERO, 0, 0},
        {"empty", Bytes(), BIFAX_MORE_INPUT, 0, 0},
        {"2^32 - 1 rows padded from one SDNORM", bih(8, 0xFFFFFFFF, 0x08, 0xFFFFFFFF) + sdnorm(),
         BIFAX_NO_MEMORY, 8, 65536},
    };
    // Each case states the code and the size of the image the result still holds. On failure that
    // image holds the rows decoded so far: the huge padded case stops at 65536 rows with
    // BIFAX_NO_MEMORY, and a NEWLEN below the delivered rows leaves height 1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bifax::result<bifax::image> got = bifax::decode(c.stream);
        EXPECT_EQ(got.code(), c.code);
        // The bool conversion is true only for BIFAX_OK, and message() is always bifax_strerror of
        // the code.
        EXPECT_EQ(bool(got), c.code == BIFAX_OK);
        EXPECT_STREQ(got.message(), bifax_strerror(c.code));
        // The height is checked in every case. The width is checked only where rows arrived,
        // because the zero-height cases fail at or before the header.
        EXPECT_EQ(got->height(), c.height);
        if (c.height) {
            EXPECT_EQ(got->width(), c.width);
        }
    }
}

TEST(WholeImage, LimitsAreTheCallersToRaise)
{
    std::mt19937 rng(9);
    const Image rows = make_test_image(9000, 3, rng);
    const Bytes bie = bifax::encode(to_image(9000, rows));
    // Width 9000 is over the default width limit, so decoding fails until max_width is raised to
    // cover it.
    EXPECT_EQ(bifax::decode(bie).code(), BIFAX_NO_MEMORY);
    bifax::decode_limits wide;
    wide.max_width = 9000;
    const bifax::result<bifax::image> got = bifax::decode(bie, wide);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(rows_of(got.value()), cleared(9000, rows));

    bifax::decode_limits low = wide;
    low.max_height = 2;
    const bifax::result<bifax::image> cut = bifax::decode(bie, low);
    // A max_height of 2 cuts the three-row image: the code is BIFAX_NO_MEMORY, yet value() still
    // holds the first two rows intact.
    EXPECT_EQ(cut.code(), BIFAX_NO_MEMORY);
    EXPECT_EQ(rows_of(cut.value()), cleared(9000, Image(rows.begin(), rows.begin() + 2)));
}

// ---- the streaming encoder ---------------------------------------------------------

// Output calls, one entry each.
struct CallLog {
    // One Bytes entry per output call, so the comparison checks how the output is split into calls
    // as well as the bytes themselves.
    std::vector<Bytes> calls;
    void operator()(const uint8_t *bytes, size_t count) { calls.emplace_back(bytes, bytes + count); }
};

TEST(StreamingEncoder, MakesTheCEncodersOutputCallsWithCommentHeightAndAbort)
{
    // Each step: -1 a row, -2 a comment, -3 abort, n >= 0 set_height(n).
    const struct {
        const char *name;
        uint32_t width, height, stripe_height;
        std::vector<int> steps;
    } cases[] = {
        {"plain", 21, 7, 3, {-1, -1, -1, -1, -1, -1, -1}},
        {"comment first", 21, 7, 3, {-2, -1, -1, -1, -1, -1, -1, -1}},
        {"empty comment before a later stripe", 9, 6, 2, {-1, -1, -1, -2, -1, -1, -1, -1}},
        {"height lowered inside a stripe", 30, 20, 4, {-1, -1, -1, -1, -1, 9, -1, -1, -1, -1, -1, -1, -1}},
        {"height lowered to the rows coded", 30, 20, 4, {-1, -1, -1, -1, -1, -1, 6, -1}},
        {"rows past the height are ignored", 8, 2, 128, {-1, -1, -1, -1}},
        {"abort", 16, 10, 2, {-1, -1, -1, -3, -1}},
    };
    std::mt19937 rng(77);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One random row per step is more than the row steps need, so every row step gets its own
        // row.
        const Image rows = make_test_image(c.width, (uint32_t)c.steps.size(), rng);
        CallLog log;
        bifax::encoder_options options;
        options.stripe_height = c.stripe_height;
        // std::ref makes the encoder call this log rather than a copy, so its calls are visible
        // after encoding.
        bifax::encoder<std::reference_wrapper<CallLog>> enc(c.width, c.height, std::ref(log), options);
        EncoderHarness reference(c.width, c.height);
        reference.options(-1, c.stripe_height, -1);
        size_t next = 0;
        for (int step : c.steps) {
            if (step == -1) {
                enc.encode_row(rows[next].data());
                reference.row(rows[next]);
                next++;
            } else if (step == -2) {
                // The width-9 case sends an empty comment. The others send a payload that itself
                // contains 0xFF bytes.
                const Bytes payload = c.width == 9 ? Bytes() : Bytes{0xFF, 0x02, 'c'};
                enc.set_comment(payload.data(), payload.size());
                reference.comment(payload);
            } else if (step == -3) {
                enc.abort();
                reference.abort();
            } else {
                enc.set_height((uint32_t)step);
                reference.set_height((uint32_t)step);
            }
        }
        EXPECT_EQ(log.calls, reference.log.calls);
        // Besides identical calls, the rows coded and the possibly lowered height must match the C
        // encoder state.
        EXPECT_EQ(enc.rows_encoded(), reference.state.rows_coded);
        EXPECT_EQ(enc.height(), reference.state.height);
    }
}

TEST(StreamingEncoder, LeavesTheCallersRowsAlone)
{
    // The encoder clears padding bits in the rows it codes: in its copies.
    const Row row = {0xFF, 0xFF};
    // A 9-pixel row with its padding bits set. The output must equal the encoding of 0xFF 0x80,
    // the same row with padding cleared, while the caller's row stays unchanged.
    Bytes out;
    auto sink = [&out](const uint8_t *b, size_t n) { out.insert(out.end(), b, b + n); };
    bifax::encoder<decltype(sink)> enc(9, 1, sink);
    enc.encode_row(row.data());
    EXPECT_EQ(row, (Row{0xFF, 0xFF}));
    EXPECT_EQ(out, encode_image(9, {{0xFF, 0x80}}));
}

// ---- the streaming decoder ---------------------------------------------------------

struct Fed {
    // The last code returned by decode or finish; it stays -1 until one returns.
    int code = -1;
    // The sum of consumed over every decode call, resumed calls included.
    size_t consumed = 0;
    std::vector<DeliveredRow> rows;
    // The number of BIFAX_INTERRUPTED results from decode and finish together.
    uint32_t interruptions = 0;
};

// Feeds `bie` through a bifax::decoder in blocks of `block` bytes (0: the
// whole stream; or at `cuts` when given), resuming after each stop with the
// rest of the block, then finishes.  `stop(k)` asks to stop after row k.
Fed feed(const Bytes &bie, size_t block, const std::function<bool(uint32_t)> &stop = {},
         uint32_t max_width = bifax::default_max_width, const std::vector<size_t> *cuts = nullptr)
{
    Fed out;
    auto on_row = [&](const bifax::row_view &r) {
        // Every delivered row is row_bytes(width) long, padding byte included.
        EXPECT_EQ(r.size, bifax::row_bytes(r.width));
        out.rows.push_back({r.index, Bytes(r.data, r.data + r.size), 0});
        // Asks to stop only when a predicate is given and it returns true for this row index.
        return stop && stop(r.index) ? bifax::row_action::stop : bifax::row_action::next;
    };
    auto dec = bifax::decoder<decltype(on_row)>(on_row, max_width);
    // The end offsets of the blocks: either the given cuts, or multiples of block below the size.
    // The stream size is always the last end, so block 0 means one block holding the whole stream.
    std::vector<size_t> ends;
    if (cuts)
        ends = *cuts;
    else
        for (size_t at = block; block && at < bie.size(); at += block)
            ends.push_back(at);
    ends.push_back(bie.size());
    size_t start = 0;
    for (size_t end : ends) {
        const uint8_t *p = bie.data() + start;
        size_t n = end - start;
        start = end;
        bifax::feed_result r = dec.decode(p, n);
        out.consumed += r.consumed;
        // After a stop, the rest of the same block is fed again. Rows must then continue with no
        // gap or repeat, and consumed adds up across the calls.
        while (r.code == BIFAX_INTERRUPTED) {
            out.interruptions++;
            p += r.consumed;
            n -= r.consumed;
            r = dec.decode(p, n);
            out.consumed += r.consumed;
        }
        out.code = r.code;
        // Any code other than BIFAX_MORE_INPUT ends the feed at once, without calling finish.
        if (r.code != BIFAX_MORE_INPUT)
            return out;
        EXPECT_EQ(r.consumed, n) << "BIFAX_MORE_INPUT must use the whole block";
    }
    // finish can itself be stopped by the row callback, so it is called again until it returns
    // another code.
    do {
        out.code = dec.finish();
        out.interruptions += out.code == BIFAX_INTERRUPTED;
    } while (out.code == BIFAX_INTERRUPTED);
    // row_count must equal the number of rows the callback received.
    EXPECT_EQ(dec.row_count(), out.rows.size());
    return out;
}

// Streams of several kinds, each complete: stripes ending inside and at the
// image's end, the two-line template with a comment, a height lowered by
// NEWLEN, AT moves, and marker segments after the last stripe end.
std::vector<Bytes> sample_streams()
{
    std::mt19937 rng(1234);
    std::vector<Bytes> streams;
    EncodeSettings s;
    s.stripe_height = 5;
    // 45 x 23 in stripes of 5: the last stripe holds only 23 - 4 x 5 = 3 rows.
    streams.push_back(encode_image(45, make_test_image(45, 23, rng), s));
    s.options = BIFAX_LRLTWO;
    s.has_comment = true;
    s.comment = {0xFF, 0x02, 0xFF};
    // The settings carry over: still stripes of 5, now with the two-line template and a comment
    // containing 0xFF bytes.
    streams.push_back(encode_image(30, make_test_image(30, 12, rng), s));
    EncodeSettings lowered;
    lowered.stripe_height = 4;
    lowered.height = 40;
    lowered.announce_after = 10;
    lowered.announced_height = 13;
    // The header says 40 rows, but 13 are coded; announce_after and announced_height set the
    // NEWLEN that lowers the height to 13.
    streams.push_back(encode_image(19, make_test_image(19, 13, rng), lowered));
    EncodeSettings at;
    at.stripe_height = 16;
    // Bands of period 11 pixels, shifted one pixel per row. 200 pixels fill exactly 25 bytes per
    // row.
    Image periodic(48, Row(25, 0));
    for (size_t y = 0; y < periodic.size(); y++)
        for (uint32_t x = 0; x < 200; x++)
            if ((x + y) % 11 < 4)
                periodic[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
    streams.push_back(encode_image(200, periodic, at));
    // A hand-built stream: an SDNORM with no stripe data, then a COMMENT and an ATMOVE after the
    // last stripe end.
    streams.push_back(bih(8, 2) + sdnorm() + comment({'x'}) + atmove(0, 3));
    return streams;
}

TEST(StreamingDecoder, EveryBlockSizeGivesTheCDecodersRows)
{
    std::mt19937 rng(42);
    for (const Bytes &bie : sample_streams()) {
        // decode_whole from the C support code is the reference for rows and bytes used.
        const Decoded reference = decode_whole(bie);
        ASSERT_EQ(reference.result, BIFAX_OK);
        std::vector<Bytes> expected;
        for (const DeliveredRow &r : reference.rows)
            expected.push_back(r.bytes);
        for (size_t block : {0, 1, 2, 3, 5, 8, 13, 64, 4096}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            const Fed got = feed(bie, block);
            EXPECT_EQ(got.code, BIFAX_OK);
            EXPECT_EQ(got.consumed, reference.consumed);
            ASSERT_EQ(got.rows.size(), expected.size());
            for (size_t i = 0; i < expected.size(); i++) {
                EXPECT_EQ(got.rows[i].index, i);
                EXPECT_EQ(got.rows[i].bytes, expected[i]);
            }
        }
        // Uneven random cut points; only the code and the row count are checked for them.
        const std::vector<size_t> cuts = random_cuts(bie.size(), rng);
        const Fed split = feed(bie, 0, {}, bifax::default_max_width, &cuts);
        EXPECT_EQ(split.code, BIFAX_OK);
        EXPECT_EQ(split.rows.size(), expected.size());
    }
}

TEST(StreamingDecoder, AStopAfterAnyRowResumesWithoutGapOrRepeat)
{
    for (const Bytes &bie : sample_streams()) {
        const Fed reference = feed(bie, 0);
        for (uint32_t k = 0; k < reference.rows.size(); k++) {
            for (size_t block : {0, 1, 7}) {
                SCOPED_TRACE("stop after row " + std::to_string(k) + ", blocks of " + std::to_string(block));
                // A stop after row k must cause exactly one interruption, with the same bytes used
                // and the same rows as a feed without stops.
                const Fed got = feed(bie, block, [k](uint32_t row) { return row == k; });
                EXPECT_EQ(got.code, BIFAX_OK);
                EXPECT_EQ(got.interruptions, 1u);
                EXPECT_EQ(got.consumed, reference.consumed);
                EXPECT_TRUE(got.rows == reference.rows) << "rows differ";
            }
        }
        // Stopping after every row gives one interruption per delivered row.
        const Fed every = feed(bie, 3, [](uint32_t) { return true; });
        EXPECT_EQ(every.interruptions, reference.rows.size());
        EXPECT_TRUE(every.rows == reference.rows);
    }
}

TEST(StreamingDecoder, EveryCutOfAStreamEndsInACleanCode)
{
    const Bytes bie = sample_streams()[0];
    const Fed whole = feed(bie, 0);
    for (size_t n = 0; n < bie.size(); n++) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const Bytes cut(bie.begin(), bie.begin() + n);
        // Each proper prefix is fed in blocks of n % 7 bytes, where 0 means one block. It must end
        // in BIFAX_MORE_INPUT with every byte used, and its rows must be a leading part of the
        // full decoding.
        const Fed got = feed(cut, n % 7);
        EXPECT_EQ(got.code, BIFAX_MORE_INPUT);
        EXPECT_EQ(got.consumed, n);
        ASSERT_LE(got.rows.size(), whole.rows.size());
        EXPECT_TRUE(std::equal(got.rows.begin(), got.rows.end(), whole.rows.begin()));
    }
}

TEST(StreamingDecoder, TheLineBufferFollowsTheHeaderWithinTheWidthLimit)
{
    // Marks a case that falls back to default_max_width.
    const uint32_t kUnset = ~0u;
    const struct {
        const char *name;
        Bytes stream;
        uint32_t max_width;
        int code;
        size_t buffer; // line buffer held at the end
    } cases[] = {
        {"the widest by default", bih(8192, 1, 0x08), bifax::default_max_width, BIFAX_MORE_INPUT, 3 * 1024},
        {"one pixel more", bih(8193, 1, 0x08), bifax::default_max_width, BIFAX_NO_MEMORY, 0},
        {"two-line template: two rows", bih(8192, 1, 0x48), bifax::default_max_width, BIFAX_MORE_INPUT, 2 * 1024},
        {"two-line template, one pixel more", bih(8193, 1, 0x48), bifax::default_max_width, BIFAX_NO_MEMORY, 0},
        {"2^32 - 1 pixels", bih(0xFFFFFFFF, 1, 0x08), bifax::default_max_width, BIFAX_NO_MEMORY, 0},
        {"2^32 - 1 pixels, limit 0", bih(0xFFFFFFFF, 1, 0x08), 0, BIFAX_NO_MEMORY, 0},
        {"a raised limit", bih(20000, 1, 0x08), 20000, BIFAX_MORE_INPUT, 3 * 2500},
        {"a narrow image", bih(9, 2, 0x08), bifax::default_max_width, BIFAX_MORE_INPUT, 6},
        {"an earlier header check wins", bih(Header{0xFFFFFFFF, 1, 128, 0x08, 127, 0, 1}), kUnset,
         BIFAX_UNSUPPORTED_D, 0},
        {"width 0 is invalid, not too wide", bih(0, 1, 0x08), 0, BIFAX_INVALID_XD_ZERO, 0},
    };
    // The expected buffer is rows times row bytes. Width 8192 is 1024 bytes a row, held three
    // times, or twice with the two-line template bit in 0x48; 20000 pixels is 2500 bytes, three
    // times; width 9 is 2 bytes, so 6. Failing cases hold no buffer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t block : {0, 1, 19}) {
            const uint32_t max_width = c.max_width == kUnset ? bifax::default_max_width : c.max_width;
            auto ignore = [](const bifax::row_view &) {};
            bifax::decoder<decltype(ignore)> dec(ignore, max_width);
            size_t used = 0;
            bifax::feed_result r = {BIFAX_MORE_INPUT, 0};
            // Feeds until a code other than BIFAX_MORE_INPUT or the end of the stream. Only
            // consumed bytes advance used, so every case must stop exactly after the 20-byte
            // header.
            while (r.code == BIFAX_MORE_INPUT && used < c.stream.size()) {
                const size_t n = block ? std::min(block, c.stream.size() - used) : c.stream.size();
                r = dec.decode(c.stream.data() + used, n);
                used += r.consumed;
            }
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(used, 20u);
            EXPECT_EQ(dec.line_buffer_size(), c.buffer);
            // A failure is final.
            if (c.code != BIFAX_MORE_INPUT) {
                // A failure is sticky: later input is refused with the same code and nothing
                // consumed, and finish returns the same code.
                const bifax::feed_result again = dec.decode(sdnorm());
                EXPECT_EQ(again.code, c.code);
                EXPECT_EQ(again.consumed, 0u);
                EXPECT_EQ(dec.finish(), c.code);
            }
        }
    }
}

TEST(StreamingDecoder, HostileMarkersEndInTheirCodes)
{
    const struct {
        const char *name;
        Bytes stream;
        int code;
        size_t consumed;
    } cases[] = {
        {"unknown marker", bih(8, 1, 0x08) + Bytes{0xFF, 0x09}, BIFAX_BAD_MARKER, 22},
        {"ABORT", bih(8, 1, 0x08) + Bytes{0xFF, 0x04, 0x00}, BIFAX_ABORTED, 22},
        {"NEWLEN without VLENGTH", bih(8, 1, 0x08) + newlen(1), BIFAX_INVALID_NEWLEN, 26},
        {"ATMOVE TX 1", bih(8, 1, 0x08) + atmove(0, 1), BIFAX_INVALID_ATMOVE, 28},
        {"COMMENT cut off", bih(8, 1, 0x08) + comment_head(0xFFFFFFFF) + Bytes(9, 0xFF), BIFAX_MORE_INPUT, 35},
        {"data after the last row", bih(8, 1, 0x08, 1) + Bytes{0, 0, 0, 0} + sdnorm(), BIFAX_INVALID_STRIPE_DATA,
         23},
    };
    // The consumed counts locate where parsing stopped. For ABORT, 22 is the 20-byte header plus
    // the two marker bytes, leaving the trailing 0x00 unused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t block : {0, 1}) {
            const Fed got = feed(c.stream, block);
            EXPECT_EQ(got.code, c.code);
            EXPECT_EQ(got.consumed, c.consumed);
        }
    }
}

TEST(StreamingDecoder, ResetStartsANewImageAndKeepsTheBuffer)
{
    std::vector<uint32_t> widths;
    auto on_row = [&widths](const bifax::row_view &r) { widths.push_back(r.width); };
    bifax::decoder<decltype(on_row)> dec(on_row);
    EXPECT_EQ(dec.width(), 0u);
    // A width-8 image ends in ABORT. The 3-byte buffer it allocated stays after the failure.
    EXPECT_EQ(dec.decode(bih(8, 1, 0x08, 1) + Bytes{0xFF, 0x04}).code, BIFAX_ABORTED);
    EXPECT_EQ(dec.line_buffer_size(), 3u);

    // reset clears the width and row count but keeps the buffer.
    dec.reset();
    EXPECT_EQ(dec.width(), 0u);
    EXPECT_EQ(dec.row_count(), 0u);
    const Bytes three = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
    // decode alone returns BIFAX_MORE_INPUT for this stream; finish then completes it with
    // BIFAX_OK.
    EXPECT_EQ(dec.decode(three).code, BIFAX_MORE_INPUT);
    EXPECT_EQ(dec.finish(), BIFAX_OK);
    EXPECT_EQ(dec.width(), 10u);
    EXPECT_EQ(dec.height(), 3u);
    EXPECT_EQ(dec.row_count(), 3u);
    EXPECT_EQ(widths, (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(dec.line_buffer_size(), 6u);

    dec.reset();
    // Width 8 needs only 3 bytes, fewer than the 6 already held for width 10, so the buffer keeps
    // its size.
    EXPECT_EQ(dec.decode(bih(8, 1, 0x08) + sdnorm()).code, BIFAX_OK);
    EXPECT_EQ(dec.line_buffer_size(), 6u) << "a buffer large enough is kept";
}

TEST(StreamingDecoder, TakesAnyContiguousByteContainer)
{
    const Bytes bie = bih(10, 3, 0x08) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
    // The same bytes in a std::string. Both decoder::decode and bifax::decode accept it as a
    // contiguous byte container.
    const std::string text(bie.begin(), bie.end());
    uint32_t rows = 0;
    auto count = [&rows](const bifax::row_view &) { ++rows; };
    bifax::decoder<decltype(count)> dec(count);
    const bifax::feed_result r = dec.decode(text);
    EXPECT_EQ(r.code, BIFAX_OK);
    EXPECT_EQ(r.consumed, bie.size());
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(bifax::decode(text)->height(), 3u);
}

} // namespace
