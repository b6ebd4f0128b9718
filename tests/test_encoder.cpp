// SPDX-License-Identifier: MIT
/*
 * Encoder: whole streams, framing at the level of output calls, line coding,
 * and a pixel-by-pixel model that the encoder must match byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bifax/bifax.h"
#include "bifax/bifax_enc_internal.h"
#include "jbig_ar/jbig_ar.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes `a` by value so the caller's vector is left alone, appends `b` to the copy and returns it;
// for example cat({1}, {2, 3}) gives {1, 2, 3}.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the 20-byte header the encoder must write first: four fixed bytes, then width, height and
// stripe height as four big-endian bytes each, then `mx`, two zero bytes and the options byte. The
// defaults 0x28, 128 and 127 are the encoder's own defaults, as EncoderOptions checks.
Bytes header(uint32_t width, uint32_t height, uint8_t options = 0x28, uint32_t stripe_height = 128,
             uint8_t mx = 127)
{
    Bytes h = {0, 0, 1, 0};
    // 4 + 3 * 4 + 4 = 20 bytes in all; a width of 10, for example, becomes 00 00 00 0A.
    for (uint32_t v : {width, height, stripe_height})
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back((uint8_t)(v >> shift));
    h.insert(h.end(), {mx, 0, 0, options});
    return h;
}

/* ---- whole streams ------------------------------------------------------ */

struct StreamCase {
    const char *name;
    uint32_t width;
    Image rows;
    // -1 keeps the encoder's default options; any other value replaces them.
    int options;
    Bytes expected;
    bool prefix; /* expected is only the start of the stream */
};

TEST(EncoderStreams, KnownImagesGiveKnownBytes)
{
    // Each case gives an image, its options and the expected stream; the coded bytes between
    // header and the final FF 02 are pinned exactly except in the prefix case.
    const StreamCase cases[] = {
        {"one white row: the typical first row leaves nothing to flush", 8, {{0x00}}, -1,
         cat(header(8, 1), {0xFF, 0x02}), false},
        {"one black row", 8, {{0xFF}}, -1, cat(header(8, 1), {0xF8, 0xFF, 0x02}), false},
        {"three rows of width 10", 10, {{0x80, 0x40}, {0x80, 0x40}, {0x00, 0x00}}, -1,
         cat(header(10, 3), {0xDC, 0x1B, 0xB0, 0xFF, 0x02}), false},
        {"two white rows without typical prediction", 8, {{0x00}, {0x00}}, 0,
         cat(header(8, 2, 0x00), {0x60, 0xFF, 0x02}), false},
        {"the default header of a 10 x 5 image", 10, Image(5, Row{0x12, 0x40}), -1,
         {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
          0x00, 0x05, 0x00, 0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x28},
         true},
    };
    for (const StreamCase &c : cases) {
        EncodeSettings settings;
        settings.options = c.options;
        Bytes bie = encode_image(c.width, c.rows, settings);
        // For prefix cases only the first expected.size() bytes are compared, so the coded data
        // after the header is not pinned. A stream shorter than the prefix is left whole and fails
        // the comparison.
        if (c.prefix && bie.size() > c.expected.size())
            bie.resize(c.expected.size());
        EXPECT_EQ(bie, c.expected) << c.name;
    }
}

/* ---- framing ------------------------------------------------------------ */

/* The stream as a list of items, one per output call except that runs of
 * coded bytes (one per call) become one "data": "BIH <height>", "data",
 * "SDNORM", "ABORT", "NEWLEN <height>", "COMMENT <length>", "payload <n>",
 * "ATMOVE <tx>"; anything else is "?". */
std::vector<std::string> describe(const OutputLog &log)
{
    std::vector<std::string> items;
    // Reads four bytes big-endian starting at `at`; callers check the call's size before using it.
    auto be32 = [](const Bytes &b, size_t at) {
        return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
    };
    for (size_t i = 0; i < log.calls.size(); i++) {
        const Bytes &c = log.calls[i];
        std::string item = "?";
        // Only a 20-byte first call counts as the header; its bytes 8 to 11 are the height, after
        // the four fixed bytes and the four width bytes.
        if (i == 0 && c.size() == 20) {
            item = "BIH " + std::to_string(be32(c, 8));
        } else if (c.size() == 1) {
            // Consecutive one-byte calls fold into a single "data" item, so the tests do not
            // depend on how many coded bytes a stripe produces.
            if (!items.empty() && items.back() == "data")
                continue;
            item = "data";
        } else if (c.size() >= 2 && c[0] == 0xFF) {
            if (c.size() == 2 && c[1] == 0x02)
                item = "SDNORM";
            else if (c.size() == 2 && c[1] == 0x04)
                item = "ABORT";
            else if (c.size() == 6 && c[1] == 0x05)
                item = "NEWLEN " + std::to_string(be32(c, 2));
            else if (c.size() == 8 && c[1] == 0x06 && be32(c, 2) == 0 && c[7] == 0)
                item = "ATMOVE " + std::to_string(c[6]);
            else if (c.size() == 6 && c[1] == 0x07 && i + 1 < log.calls.size()) {
                items.push_back("COMMENT " + std::to_string(be32(c, 2)));
                item = "payload " + std::to_string(log.calls[++i].size());
            }
        }
        // Anything not matched above, including a non-20-byte first call, is recorded as "?" so
        // that an unexpected call still changes the list.
        items.push_back(item);
    }
    return items;
}

/* Rows that are never typical and never white, so every stripe has data. */
Row busy_row(uint32_t y, uint32_t width = 16)
{
    // Byte i of row y is (0x9D * (y + 1) + 0x3B * i) truncated to 8 bits, with the top and bottom
    // bits forced on so that no byte is zero.
    Row r(row_bytes(width));
    for (uint32_t i = 0; i < r.size(); i++)
        r[i] = (uint8_t)((0x9D * (y + 1) + 0x3B * i) | 0x81);
    return r;
}

/* One step of a framing script: 'r' passes `value` rows, 'c' sets a comment
 * of `value` bytes, 'h' announces the height `value`, 'a' aborts. */
struct Step {
    char op;
    uint32_t value;
};

struct FramingCase {
    const char *name;
    uint32_t height;
    uint32_t stripe_height;
    int options;
    std::vector<Step> script;
    std::vector<std::string> expected;
};

// Runs a script on a 16-pixel-wide encoder. The row counter `y` runs across all 'r' steps, so each
// row depends on its index in the image. Unknown ops are skipped.
OutputLog run_script(uint32_t height, uint32_t stripe_height, int options, const std::vector<Step> &script)
{
    EncoderHarness enc(16, height);
    // An AT offset of -1 leaves the default unchanged, and a stripe height of 0 keeps 128, as the
    // options tests show.
    enc.options(options, stripe_height, -1);
    uint32_t y = 0;
    for (const Step &s : script) {
        switch (s.op) {
        case 'r':
            for (uint32_t k = 0; k < s.value; k++)
                enc.row(busy_row(y++));
            break;
        case 'c':
            enc.comment(Bytes(s.value, 0xFF));
            break;
        case 'h':
            enc.set_height(s.value);
            break;
        case 'a':
            enc.abort();
            break;
        }
    }
    return enc.log;
}

// Traced for the case "a height ending inside the open stripe": height 10, stripes of 4. After 5
// rows, 7 is announced. Rows 5 and 6 follow, and at 7 rows the stripe closes early (SDNORM), then
// NEWLEN 7 is written. Because the image is complete, an empty stripe's SDNORM follows.
TEST(EncoderFraming, MarkerSegmentsStandWhereTheImageNeedsThem)
{
    using V = std::vector<std::string>;
    const FramingCase cases[] = {
        {"a one-row image", 1, 0, -1, {{'r', 1}}, V{"BIH 1", "data", "SDNORM"}},
        {"a height that is a multiple of the stripe height ends with the last stripe", 4, 2, -1,
         {{'r', 4}}, V{"BIH 4", "data", "SDNORM", "data", "SDNORM"}},
        {"a comment before the first row follows the header", 3, 0, -1, {{'c', 3}, {'r', 3}},
         V{"BIH 3", "COMMENT 3", "payload 3", "data", "SDNORM"}},
        {"a comment between stripes opens the next stripe", 4, 2, -1, {{'r', 2}, {'c', 5}, {'r', 2}},
         V{"BIH 4", "data", "SDNORM", "COMMENT 5", "payload 5", "data", "SDNORM"}},
        {"a comment set inside a stripe waits for the next stripe", 4, 2, -1, {{'r', 1}, {'c', 2}, {'r', 3}},
         V{"BIH 4", "data", "SDNORM", "COMMENT 2", "payload 2", "data", "SDNORM"}},
        {"a comment set during the last stripe is never written", 4, 2, -1, {{'r', 3}, {'c', 2}, {'r', 1}},
         V{"BIH 4", "data", "SDNORM", "data", "SDNORM"}},
        {"a comment of length 0 has an empty payload call", 1, 0, -1, {{'c', 0}, {'r', 1}},
         V{"BIH 1", "COMMENT 0", "payload 0", "data", "SDNORM"}},
        {"a height announced inside a stripe, beyond it, follows the stripe's SDNORM", 10, 4, -1,
         {{'r', 2}, {'h', 6}, {'r', 8}}, V{"BIH 10", "data", "SDNORM", "NEWLEN 6", "data", "SDNORM"}},
        {"a height ending inside the open stripe ends it early", 10, 4, -1, {{'r', 5}, {'h', 7}, {'r', 5}},
         V{"BIH 10", "data", "SDNORM", "data", "SDNORM", "NEWLEN 7", "SDNORM"}},
        {"a height ending at the open stripe's last row", 10, 4, -1, {{'r', 5}, {'h', 8}, {'r', 5}},
         V{"BIH 10", "data", "SDNORM", "data", "SDNORM", "NEWLEN 8", "SDNORM"}},
        {"a NEWLEN between stripes opens the next stripe, ahead of a comment", 10, 4, -1,
         {{'r', 4}, {'c', 1}, {'h', 6}, {'r', 6}},
         V{"BIH 10", "data", "SDNORM", "NEWLEN 6", "COMMENT 1", "payload 1", "data", "SDNORM"}},
        {"a height below the rows coded closes the open stripe at once", 10, 4, -1, {{'r', 5}, {'h', 3}},
         V{"BIH 10", "data", "SDNORM", "data", "SDNORM", "NEWLEN 5", "SDNORM"}},
        {"a height equal to the rows coded between stripes ends the image at once", 10, 4, -1,
         {{'r', 4}, {'h', 4}, {'r', 6}}, V{"BIH 10", "data", "SDNORM", "NEWLEN 4", "SDNORM"}},
        {"of two announcements the NEWLEN carries the second", 10, 4, -1, {{'r', 1}, {'h', 8}, {'h', 6}, {'r', 9}},
         V{"BIH 10", "data", "SDNORM", "NEWLEN 6", "data", "SDNORM"}},
        {"an announcement after the NEWLEN was written is ignored", 10, 4, -1,
         {{'r', 1}, {'h', 8}, {'r', 4}, {'h', 6}, {'r', 5}},
         V{"BIH 10", "data", "SDNORM", "NEWLEN 8", "data", "SDNORM"}},
        {"a height announced before the first row goes into the header", 10, 4, -1, {{'h', 3}, {'r', 10}},
         V{"BIH 3", "data", "SDNORM"}},
        {"an announcement without VLENGTH is ignored", 4, 2, 0x08, {{'r', 1}, {'h', 2}, {'r', 3}},
         V{"BIH 4", "data", "SDNORM", "data", "SDNORM"}},
        {"an announcement of 0 is ignored", 4, 2, -1, {{'r', 1}, {'h', 0}, {'r', 3}},
         V{"BIH 4", "data", "SDNORM", "data", "SDNORM"}},
        {"an announcement not below the height is ignored", 4, 2, -1, {{'r', 1}, {'h', 4}, {'h', 5}, {'r', 3}},
         V{"BIH 4", "data", "SDNORM", "data", "SDNORM"}},
        {"rows past the height are ignored", 2, 0, -1, {{'r', 5}}, V{"BIH 2", "data", "SDNORM"}},
        {"an abort before the first row is the whole stream", 3, 0, -1, {{'a', 0}, {'r', 3}, {'h', 2}},
         V{"ABORT"}},
    };
    // Each script's call log is reduced to items and compared with the expected list; the case
    // name labels any failure.
    for (const FramingCase &c : cases)
        EXPECT_EQ(describe(run_script(c.height, c.stripe_height, c.options, c.script)), c.expected) << c.name;
}

// Announcements the encoder must ignore leave every output call exactly as in a run without them.
// These are a height announced when 0x08 clears the VLENGTH bit 0x20, a height of 0, one equal to
// the height, and one above it.
TEST(EncoderFraming, IgnoredAnnouncementsLeaveTheStreamUnchanged)
{
    // Options 0x08 keep typical prediction but drop 0x20, so set_height has no effect here.
    const OutputLog plain = run_script(6, 2, 0x08, {{'r', 6}});
    EXPECT_EQ(run_script(6, 2, 0x08, {{'r', 1}, {'h', 3}, {'r', 5}}).calls, plain.calls);
    const OutputLog vlength = run_script(6, 2, -1, {{'r', 6}});
    EXPECT_EQ(run_script(6, 2, -1, {{'r', 3}, {'h', 0}, {'h', 6}, {'h', 7}, {'r', 3}}).calls, vlength.calls);
}

// After an abort before any row, later rows, announcements and a second abort write nothing. The
// whole stream is the two-byte abort marker.
TEST(EncoderFraming, AbortBeforeTheFirstRowWritesOnlyTheAbortMarker)
{
    const OutputLog log = run_script(3, 0, -1, {{'a', 0}, {'r', 3}, {'h', 1}, {'a', 0}});
    EXPECT_EQ(log.bytes(), (Bytes{0xFF, 0x04}));
}

// Each case is compared with a run stopped at the same point. The abort adds exactly one call, FF
// 04, and leaves every earlier call as it was. The open stripe is therefore not flushed, and no
// later row, NEWLEN, comment or second abort writes anything.
TEST(EncoderFraming, NothingFollowsAnAbortInsideAStripe)
{
    struct Case {
        const char *name;
        std::vector<Step> before; /* rows 0..4 of a 10-row image in stripes of 4 */
    };
    const Case cases[] = {
        {"no announcement", {{'r', 5}}},
        {"a NEWLEN pending for the open stripe", {{'r', 5}, {'h', 7}}},
        {"a NEWLEN pending for a later stripe", {{'r', 5}, {'h', 9}}},
    };
    for (const Case &c : cases) {
        const OutputLog before = run_script(10, 4, -1, c.before);
        std::vector<Step> script = c.before;
        /* Everything that could end the stripe or write a marker. */
        script.insert(script.end(), {{'a', 0}, {'h', 6}, {'h', 5}, {'r', 5}, {'c', 2}, {'a', 0}});
        OutputLog after = run_script(10, 4, -1, script);
        // The aborted run must have exactly one call more than the run that stopped before the
        // abort.
        ASSERT_EQ(after.calls.size(), before.calls.size() + 1) << c.name;
        EXPECT_EQ(after.calls.back(), (Bytes{0xFF, 0x04})) << c.name;
        after.calls.pop_back();
        EXPECT_EQ(after.calls, before.calls) << c.name;
    }
}

// The encoder state's `aborted` field goes from 0 to 1 once abort() is called on an image that has
// started.
TEST(EncoderFraming, AnAbortedImageIsMarkedInTheRecord)
{
    EncoderHarness enc(16, 4);
    enc.row(busy_row(0));
    EXPECT_EQ(enc.state.aborted, 0);
    enc.abort();
    EXPECT_EQ(enc.state.aborted, 1);
}

/* ---- options ------------------------------------------------------------ */

struct OptionsCall {
    int options;
    uint32_t stripe_height;
    int max_at_offset;
};

// Each value is taken on its own condition: options when not negative, the stripe height when not
// 0, and the AT offset when in 0..127. A rejected value keeps whatever an earlier call set. The
// header written on the first row carries only options & 0x68.
TEST(EncoderOptions, EachValueIsTakenOnItsOwnCondition)
{
    struct Case {
        const char *name;
        std::vector<OptionsCall> calls;
        int options;
        uint32_t stripe_height;
        uint32_t max_at_offset;
    };
    const Case cases[] = {
        {"the defaults", {}, 0x28, 128, 127},
        {"-1, 0, -1 changes nothing", {{-1, 0, -1}}, 0x28, 128, 127},
        {"every value taken", {{0x48, 7, 20}}, 0x48, 7, 20},
        {"an AT offset of 128 is ignored", {{-1, 0, 10}, {-1, 0, 128}}, 0x28, 128, 10},
        {"an AT offset of 127 is taken", {{-1, 0, 10}, {-1, 0, 127}}, 0x28, 128, 127},
        {"a negative AT offset is ignored", {{-1, 0, 10}, {-1, 0, -5}}, 0x28, 128, 10},
        {"options 0 are taken", {{0, 0, -1}}, 0, 128, 127},
        {"every options bit is stored", {{0xFF, 0, -1}}, 0xFF, 128, 127},
        {"a huge stripe height is taken unchecked", {{-1, 0xFFFFFFFFu, -1}}, 0x28, 0xFFFFFFFFu, 127},
    };
    for (const Case &c : cases) {
        EncoderHarness enc(8, 1);
        for (const OptionsCall &o : c.calls)
            enc.options(o.options, o.stripe_height, o.max_at_offset);
        EXPECT_EQ(enc.state.options, c.options) << c.name;
        EXPECT_EQ(enc.state.stripe_height, c.stripe_height) << c.name;
        EXPECT_EQ(enc.state.max_at_offset, c.max_at_offset) << c.name;
        // The first row makes the encoder write the header, so calls[0] can be checked against the
        // stored values.
        enc.row({0xF0});
        ASSERT_FALSE(enc.log.calls.empty());
        // For example, options 0xFF give a header options byte of 0x68.
        EXPECT_EQ(enc.log.calls[0],
                  header(8, 1, (uint8_t)(c.options & 0x68), c.stripe_height, (uint8_t)c.max_at_offset))
            << c.name << ": only LRLTWO, VLENGTH and TPBON reach the header";
    }
}

// Options given after the first row leave the state at its defaults. The whole stream then equals
// a default encode of the same image.
TEST(EncoderOptions, OptionsAfterTheFirstRowChangeNothing)
{
    const Image image = {busy_row(0), busy_row(1), busy_row(2), busy_row(3)};
    EncoderHarness enc(16, 4);
    enc.row(image[0]);
    enc.options(0x40, 1, 0);
    for (size_t y = 1; y < image.size(); y++)
        enc.row(image[y]);
    EXPECT_EQ(enc.state.options, 0x28);
    EXPECT_EQ(enc.state.stripe_height, 128u);
    EXPECT_EQ(enc.state.max_at_offset, 127u);
    EXPECT_EQ(enc.log.bytes(), encode_image(16, image));
}

/* ---- line coding -------------------------------------------------------- */

int pixel_of(const Row *row, long x)
{
    // A null row, or x outside the row, reads as white (0). Pixels are stored most significant bit
    // first; for example, x = 9 is bit 6 of byte 1.
    if (!row || x < 0 || x >= 8 * (long)row->size())
        return 0;
    return ((*row)[x / 8] >> (7 - x % 8)) & 1;
}

// The reference returned by enc.row is the caller's row after coding. Its last byte must have the
// padding bits past the width cleared, whether the row was typical or coded pixel by pixel, and
// for every options set.
TEST(EncoderLineCoding, PaddingBitsAreClearedInTheCallersRow)
{
    const int option_sets[] = {0x28, 0x20, 0x68, 0x00};
    for (uint32_t width : {1u, 5u, 7u, 9u, 15u, 17u, 30u}) {
        for (int options : option_sets) {
            const uint32_t nbytes = row_bytes(width);
            // These are the bits past the last pixel. Width 5 gives 0xFF >> 5 = 0x07, and width 9
            // gives 0x7F. None of the widths is a multiple of 8, where this would mark the whole
            // last byte.
            const uint8_t pad = (uint8_t)(0xFF >> (width % 8));
            Row white(nbytes, 0), black(nbytes, 0xFF), sparse(nbytes, 0x10);
            // Black is 0xFF throughout and already has its padding bits set.
            white.back() |= pad;
            sparse.back() |= pad;
            /* A white first row and a repeat of a row are typical; the
             * others are coded pixel by pixel. */
            const Image image = {white, white, black, black, sparse, white};
            EncoderHarness enc(width, (uint32_t)image.size());
            enc.options(options, 2, -1);
            for (const Row &r : image) {
                // The model clears the same bits before coding, so the row left behind matches the
                // one coded.
                const Row &left = enc.row(r);
                Row expected = r;
                expected.back() &= (uint8_t)~pad;
                EXPECT_EQ(left, expected) << "width " << width << " options " << options;
            }
        }
    }
}

TEST(EncoderLineCoding, AMissingRowAboveReadsAsWhite)
{
    /* From the third row on a caller could pass the row two above but not
     * the row above; the encoder codes as if the row above were white. */
    const Row white(2, 0x00);
    for (int options : {0x28, 0x20, 0x68})
        for (const Row &last : {busy_row(3), white}) {
            EncoderHarness missing(16, 4), given(16, 4);
            missing.options(options, 0, -1);
            given.options(options, 0, -1);
            Row two_above;
            // The row returned at y == 1 from the `missing` encoder, with padding cleared, becomes
            // the row two above the fourth row.
            for (uint32_t y = 0; y < 3; y++) {
                const Row &r = missing.row(busy_row(y));
                given.row(busy_row(y));
                if (y == 1)
                    two_above = r;
            }
            Row a = last, b = last;
            // One encoder gets a null row above and the other an all-white row; both must produce
            // the same calls, for a busy last row and for a white one.
            bifax_encode_line(&missing.state, a.data(), nullptr, two_above.data());
            bifax_encode_line(&given.state, b.data(), white.data(), two_above.data());
            EXPECT_EQ(missing.log.calls, given.log.calls) << "options " << options;
        }
}

/* The coded bytes of one stripe made of the given decisions. */
Bytes code_decisions(const std::vector<std::pair<int, int>> &decisions)
{
    // Codes the decisions with a fresh QM encoder and flushes it; each byte the coder emits is
    // appended to `out` through the sink.
    Bytes out;
    qm_encoder_state ar;
    // The lambda captures nothing, so it converts to a plain function pointer; the target vector
    // reaches it through sink_context.
    ar.byte_sink = [](int b, void *o) { static_cast<Bytes *>(o)->push_back((uint8_t)b); };
    ar.sink_context = &out;
    qm_encoder_reset(&ar, 0);
    for (const auto &d : decisions)
        qm_encode(&ar, d.first, d.second);
    qm_encoder_flush(&ar);
    return out;
}

/* Decisions of the pixels of a row with white rows above and the AT pixel in
 * its default position: only the current row's pixels to the left count. */
void add_pixels_under_white(std::vector<std::pair<int, int>> &d, const Row &row, uint32_t width, bool two_line)
{
    // With the rows above white and the AT pixel at its default spot, which reads the row above,
    // every context bit from above is 0. Only the current row's left neighbours count: bits 0 and
    // 1 from x-1 and x-2, and for the two-line template bits 2 and 3 from x-3 and x-4. These match
    // the model's bit positions. For row 0xB5, x = 0 has context 0 and decision 1.
    for (long x = 0; x < (long)width; x++) {
        int cx = pixel_of(&row, x - 1) | pixel_of(&row, x - 2) << 1;
        if (two_line)
            cx |= pixel_of(&row, x - 3) << 2 | pixel_of(&row, x - 4) << 3;
        d.push_back({cx, pixel_of(&row, x)});
    }
}

TEST(EncoderLineCoding, TypicalPredictionCodesAChangeFlagPerRow)
{
    const Row white = {0x00}, row = {0xB5}, other = {0x0E};
    struct Case {
        const char *name;
        int options;
        Image image;
        /* 't' a typical-prediction decision, 'p' the pixels of the row */
        std::vector<std::pair<char, int>> decisions;
    };
    // In ('p', k), k indexes the image row whose pixels are coded; in ('t', v), v is the coded
    // flag.
    const Case cases[] = {
        {"a white first row is typical: the flag changes", 0x28, {white}, {{'t', 0}}},
        {"a first row with black is not typical: no change, then its pixels", 0x28, {row}, {{'t', 1}, {'p', 0}}},
        {"a row and two copies: change, then no change, no pixels", 0x28, {row, row, row},
         {{'t', 1}, {'p', 0}, {'t', 0}, {'t', 1}}},
        {"the same with the two-line template", 0x68, {row, row, row}, {{'t', 1}, {'p', 0}, {'t', 0}, {'t', 1}}},
        {"a white row, then a row under it", 0x28, {white, other}, {{'t', 0}, {'t', 0}, {'p', 1}}},
        {"without typical prediction only pixels", 0x20, {row}, {{'p', 0}}},
    };
    for (const Case &c : cases) {
        const bool two_line = (c.options & 0x40) != 0;
        std::vector<std::pair<int, int>> d;
        for (const auto &step : c.decisions) {
            if (step.first == 't')
                d.push_back({two_line ? 0x195 : 0x0E5, step.second});
            else
                add_pixels_under_white(d, c.image[step.second], 8, two_line);
        }
        EncodeSettings settings;
        settings.options = c.options;
        // All images fit the default stripe of 128 rows. The stream is therefore the header, one
        // stripe of coded decisions and one SDNORM; the options bytes used pass the 0x68 mask
        // unchanged.
        const Bytes expected =
            cat(cat(header(8, (uint32_t)c.image.size(), (uint8_t)c.options), code_decisions(d)), {0xFF, 0x02});
        EXPECT_EQ(encode_image(8, c.image, settings), expected) << c.name;
    }
}

/* ---- the pixel-by-pixel model ------------------------------------------ */

/* The AT decision as a plain function of the statistics: unsigned 32-bit
 * arithmetic, a subtraction below 0 wrapping round. */
int model_decide(uint32_t n, const uint32_t *hits, uint32_t at, uint32_t first, uint32_t mx)
{
    // The candidates are offsets first..mx. `best` starts at 0 and changes only when a candidate
    // has strictly more hits than the current best. Ties therefore go to the smallest offset, and
    // 0 stays when no candidate beats the default position.
    const uint32_t cur_hits = hits[at];
    uint32_t cmax = 0, cmin = 0xFFFFFFFF, best = 0;
    // When mx < first this loop is empty: cmax stays 0, so n - cmax < n >> 3 fails and the
    // position is kept.
    for (uint32_t t = first; t <= mx; t++) {
        cmax = std::max(cmax, hits[t]);
        cmin = std::min(cmin, hits[t]);
        if (hits[t] > hits[best])
            best = t;
    }
    // With n = 2049, n >> 3 = 256, n >> 4 = 128 and n >> 2 = 512. With cmax = 2000 and cur_hits =
    // 1000, the candidate misses 49 < 256 times. It beats the current position by 1000 > 49 and >
    // 128, and beats that position read inverted (n - cur = 1049) by 951. Moving also needs cmax -
    // cmin > 512. When at is 0, the spread including hits[0] must also exceed 256.
    const bool move = n - cmax < n >> 3 && cmax - cur_hits > n - cmax && cmax - cur_hits > n >> 4 &&
                      cmax - (n - cur_hits) > n - cmax && cmax - (n - cur_hits) > n >> 4 && cmax - cmin > n >> 2 &&
                      (at != 0 || std::max(cmax, hits[0]) - std::min(cmin, hits[0]) > n >> 3);
    return move ? (int)best : (int)at;
}

/* The encoder written the plain way: every pixel read on its own, contexts
 * built bit by bit from the template tables, every candidate of the AT
 * statistics counted per pixel.  Slow and small. */
class ModelEncoder {
public:
    // Every coded byte becomes its own one-byte call, as the harness's log records. sink_context
    // holds `this`, so the object must stay at the address where it was built.
    ModelEncoder(uint32_t width, uint32_t height) : width_(width), height_(height)
    {
        ar_.byte_sink = [](int b, void *self) {
            static_cast<ModelEncoder *>(self)->calls.push_back({(uint8_t)b});
        };
        ar_.sink_context = this;
        qm_encoder_reset(&ar_, 0);
    }

    // Mirrors the encoder's rules: ignored once a row has been coded; a negative options value, a
    // stripe height of 0 and an offset outside 0..127 keep the current value.
    void options(int options, uint32_t stripe_height, int mx)
    {
        if (rows_ != 0)
            return;
        if (options >= 0)
            options_ = options;
        if (stripe_height != 0)
            stripe_height_ = stripe_height;
        if (mx >= 0 && mx <= 127)
            mx_ = (uint32_t)mx;
    }

    // A later comment replaces one still pending. It is written when the next stripe opens and is
    // lost if no further stripe opens.
    void comment(const Bytes &c)
    {
        comment_ = c;
        has_comment_ = true;
    }

    // `newlen_` is 0 with no NEWLEN due, 1 when one is pending and 2 once written. Announcements
    // are ignored after a NEWLEN is written, when not below the height, when 0, or when 0x20 is
    // off. Before the first row only the height changes, so the header carries it.
    void set_height(uint32_t h)
    {
        if (newlen_ == 2 || h >= height_ || h == 0 || !(options_ & 0x20))
            return;
        // The height cannot drop below the rows already coded. For example, with 10 rows in
        // stripes of 4, 5 rows coded and 3 announced, h becomes 5. The open stripe closes, and
        // NEWLEN 5 is written with an empty stripe's SDNORM.
        h = std::max(h, rows_);
        if (rows_ != 0 && h != height_)
            newlen_ = 1;
        height_ = h;
        if (rows_ != height_)
            return;
        if (stripe_rows_ != 0)
            end_stripe();
        write_newlen();
    }

    // Rows past the height are ignored. `up` and `up2` point into `coded_`, which stores rows with
    // padding cleared, and are used only before the push_back that can move the stored rows.
    void row(Row line)
    {
        if (rows_ >= height_)
            return;
        if (rows_ == 0)
            calls.push_back(header(width_, height_, (uint8_t)(options_ & 0x68), stripe_height_, (uint8_t)mx_));
        const Row *up = rows_ >= 1 ? &coded_[rows_ - 1] : nullptr;
        const Row *up2 = rows_ >= 2 ? &coded_[rows_ - 2] : nullptr;
        // Opening the stripe before any coding puts a pending NEWLEN, comment or ATMOVE ahead of
        // that stripe's data.
        if (stripe_rows_ == 0)
            start_stripe();

        // Keeps only the pixels inside the width; width 10, for example, masks the last byte with
        // 0xFF << 6 = 0xC0.
        if (width_ % 8)
            line.back() &= (uint8_t)(0xFF << (8 - width_ % 8));
        bool code_pixels = true;
        // A row is typical when it equals the row above, or, for the first row, when it is all
        // white. The flag codes whether that matches the previous row, and typical rows code no
        // pixels. `prev_typical_` is never reset, so it carries across stripe boundaries.
        if (options_ & 0x08) {
            const int typical = up ? line == *up : std::all_of(line.begin(), line.end(), [](uint8_t b) { return b == 0; });
            qm_encode(&ar_, (options_ & 0x40) ? 0x195 : 0x0E5, typical == prev_typical_);
            prev_typical_ = typical;
            code_pixels = !typical;
        }
        for (long x = 0; code_pixels && x < (long)width_; x++) {
            auto cur = [&](long at) { return pixel_of(&line, at); };
            auto u = [&](long at) { return pixel_of(up, at); };
            auto u2 = [&](long at) { return pixel_of(up2, at); };
            // Offset 0 is the default AT position, two pixels right in the row above. Any other
            // offset reads the current row that many pixels to the left.
            const int at_pixel = at_ == 0 ? u(x + 2) : cur(x - (long)at_);
            int cx;
            // The two-line template takes five pixels of the row above. The three-line template
            // takes three pixels of the row two above and four of the row above.
            if (options_ & 0x40)
                cx = u(x - 3) << 9 | u(x - 2) << 8 | u(x - 1) << 7 | u(x) << 6 | u(x + 1) << 5 | at_pixel << 4 |
                     cur(x - 4) << 3 | cur(x - 3) << 2 | cur(x - 2) << 1 | cur(x - 1);
            else
                cx = u2(x - 1) << 9 | u2(x) << 8 | u2(x + 1) << 7 | u(x - 2) << 6 | u(x - 1) << 5 | u(x) << 4 |
                     u(x + 1) << 3 | at_pixel << 2 | cur(x - 2) << 1 | cur(x - 1);
            qm_encode(&ar_, cx, cur(x));
            // Statistics are gathered only while no decision has been made, and only where x >= mx
            // and x + 2 < width, so the default pixel and every candidate lie inside the row.
            // hits_[0] counts the default position, and hits_[t] counts offset t.
            if (at_next_ == -1 && x >= (long)mx_ && x + 2 < (long)width_) {
                samples_++;
                if (cur(x) == u(x + 2))
                    hits_[0]++;
                for (uint32_t t = first_candidate(); t <= mx_; t++)
                    if (cur(x) == cur(x - (long)t))
                        hits_[t]++;
            }
        }
        coded_.push_back(line);

        stripe_rows_++;
        rows_++;
        // A stripe ends at the stripe height or at the last row, and a pending NEWLEN follows its
        // SDNORM. With 10 rows, stripes of 4 and 6 announced after 2 rows, NEWLEN 6 follows the
        // first SDNORM, and rows 4 and 5 form the last stripe.
        if (stripe_rows_ == stripe_height_ || rows_ == height_) {
            end_stripe();
            write_newlen();
        }
        // Checked once per row, after the whole row, so the decision needs more than 2048 samples
        // and takes effect only when the next stripe opens.
        if (at_next_ == -1 && samples_ > 2048)
            decide_at();
    }

    std::vector<Bytes> calls;

private:
    // Candidates start just past the current-row pixels the template already uses: x-4 for the
    // two-line template, x-2 for the three-line one.
    uint32_t first_candidate() const { return (options_ & 0x40) ? 5 : 3; }

    static Bytes be32(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

    // The order is NEWLEN, then comment, then ATMOVE, which the NewlenComment test checks. ATMOVE
    // is written only when the decided offset differs from the current one. With mx_ 0 the offset
    // is fixed at 0 and no statistics are gathered; otherwise they restart with each stripe.
    void start_stripe()
    {
        write_newlen();
        if (has_comment_) {
            calls.push_back(cat({0xFF, 0x07}, be32((uint32_t)comment_.size())));
            calls.push_back(comment_);
            has_comment_ = false;
        }
        if (at_next_ != -1 && (uint32_t)at_next_ != at_) {
            at_ = (uint32_t)at_next_;
            calls.push_back({0xFF, 0x06, 0, 0, 0, 0, (uint8_t)at_, 0});
        }
        if (mx_ != 0) {
            samples_ = 0;
            std::fill(hits_, hits_ + 128, 0);
            at_next_ = -1;
        } else {
            at_next_ = 0;
        }
        qm_encoder_reset(&ar_, 1);
    }

    // Flushes the coder's remaining bytes, writes SDNORM, and clears the stripe row count so the
    // next row opens a new stripe.
    void end_stripe()
    {
        qm_encoder_flush(&ar_);
        calls.push_back({0xFF, 0x02});
        stripe_rows_ = 0;
    }

    // Writes a pending NEWLEN and marks it written, so later announcements are ignored. If the
    // image is already complete, an empty stripe's SDNORM follows it.
    void write_newlen()
    {
        if (newlen_ != 1)
            return;
        calls.push_back(cat({0xFF, 0x05}, be32(height_)));
        newlen_ = 2;
        if (rows_ == height_)
            calls.push_back({0xFF, 0x02});
    }

    void decide_at() { at_next_ = model_decide(samples_, hits_, at_, first_candidate(), mx_); }

    uint32_t width_, height_, stripe_height_ = 128, mx_ = 127;
    int options_ = 0x28;
    int newlen_ = 0;
    // hits_[0] counts the default AT position, and hits_[t] for t from 1 to 127 counts offset t.
    uint32_t rows_ = 0, stripe_rows_ = 0, at_ = 0, samples_ = 0, hits_[128] = {};
    // `at_next_` is -1 while statistics are being gathered, and otherwise holds the offset to use
    // from the next stripe on.
    int at_next_ = -1, prev_typical_ = 0;
    bool has_comment_ = false;
    Bytes comment_;
    Image coded_;
    qm_encoder_state ar_;
};

// The option sets include -1 and values with bits the header drops. A stripe height of 0 and
// offsets of -1 and 128 exercise the defaults. Streams must match call by call, so the split into
// output calls must match as well as the bytes.
TEST(EncoderModel, MatchesThePixelByPixelModelOnGeneratedImages)
{
    const int option_sets[] = {-1, 0x00, 0x08, 0x20, 0x28, 0x40, 0x48, 0x60, 0x68, 0xFF, 0x97};
    const uint32_t stripe_heights[] = {0, 1, 2, 3, 5, 16, 24, 40};
    const int max_offsets[] = {-1, 0, 1, 2, 3, 4, 5, 6, 8, 13, 20, 127, 128};
    std::mt19937 rng(20240611);
    int images_with_atmove = 0;
    for (int iteration = 0; iteration < 1500; iteration++) {
        const uint32_t width = 1 + rng() % 200;
        const uint32_t height = 1 + rng() % 80;
        const int options = option_sets[rng() % std::size(option_sets)];
        const uint32_t stripe_height = stripe_heights[rng() % std::size(stripe_heights)];
        const int mx = max_offsets[rng() % std::size(max_offsets)];
        const Image image = make_test_image(width, height, rng);
        /* Sometimes a height announcement or comments at random rows. */
        const uint32_t announce_at = rng() % 3 == 0 ? rng() % (height + 1) : height + 1;
        const uint32_t announced = 1 + rng() % (height + 1);
        const bool comments = rng() % 4 == 0;
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration << ": width " << width << ", height "
                                          << height << ", options " << options << ", stripes of "
                                          << stripe_height << ", MX " << mx);

        EncoderHarness enc(width, height);
        ModelEncoder model(width, height);
        enc.options(options, stripe_height, mx);
        model.options(options, stripe_height, mx);
        // `y` runs to `height` inclusive so that an announcement or a comment after the last row
        // is also exercised.
        for (uint32_t y = 0; y <= height; y++) {
            if (y == announce_at) {
                enc.set_height(announced);
                model.set_height(announced);
            }
            if (comments && rng() % 8 == 0) {
                const Bytes payload(rng() % 4, (uint8_t)(0xFE + rng() % 2));
                enc.comment(payload);
                model.comment(payload);
            }
            if (y < height) {
                enc.row(image[y]);
                model.row(image[y]);
            }
        }
        ASSERT_EQ(enc.log.calls, model.calls);
        // Counts the images whose stream contains an ATMOVE, an 8-byte call whose second byte is
        // 0x06.
        for (const Bytes &c : model.calls)
            if (c.size() == 8 && c[1] == 0x06) {
                images_with_atmove++;
                break;
            }
    }
    /* The generated images must reach the AT decision for the test to mean
     * anything. */
    EXPECT_GT(images_with_atmove, 20);
}

/* Images for the white runs that both halves decide in one step: long
 * white stretches ended by single black pixels at every bit of a 64-pixel
 * word and at or next to the row's end, black pixels in the current row
 * right after a run, white rows, repeated rows and small black clusters.
 * With `periodic_start`, the first half is periodic so that the AT pixel
 * moves before the white stretches begin. */
Image white_run_image(uint32_t width, uint32_t height, std::mt19937 &rng, bool periodic_start)
{
    Image image;
    // `sweep` advances with every dot, so dots land on every position modulo 64 across the image.
    uint32_t sweep = rng() % 64;
    auto set = [&](Row &r, uint32_t x) {
        if (x < width)
            r[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    };
    const uint32_t period = 3 + rng() % 60;
    for (uint32_t y = 0; y < height; y++) {
        Row r(row_bytes(width), 0);
        // The first half repeats the pattern of periodic_image, which gives the statistics a clear
        // winner early.
        if (periodic_start && y < height / 2) {
            for (uint32_t x = 0; x < width; x++)
                if ((x + period - y % period) % period < period / 2)
                    set(r, x);
            image.push_back(r);
            continue;
        }
        // Eight kinds of row: 0 white, 1 a repeat of the row above, 2 to 4 one to three dots, 5 a
        // dot in the last 12 pixels, 6 a dot just after the row above's first black pixel, and
        // otherwise a small random cluster.
        switch (rng() % 8) {
        case 0:
            break;
        case 1:
            if (!image.empty())
                r = image.back();
            break;
        case 2:
        case 3:
        case 4:
            for (uint32_t j = 0, dots = 1 + rng() % 3; j < dots; j++)
                set(r, (sweep++ % 64) + 64 * (rng() % (width / 64 + 1)));
            break;
        case 5:
            set(r, width - 1 - rng() % std::min<uint32_t>(width, 12));
            break;
        case 6:
            /* A black pixel right after the run that the rows above allow. */
            if (!image.empty()) {
                for (uint32_t x = 0; x < width; x++)
                    if (image.back()[x / 8] & (0x80 >> (x % 8))) {
                        set(r, x >= 3 ? x - 3 + rng() % 3 : x);
                        break;
                    }
            }
            break;
        default: {
            const uint32_t x0 = rng() % width;
            // Random pixels from a random start x0; any past the row's end are dropped by set().
            for (uint32_t x = x0; x < x0 + 1 + rng() % 24; x++)
                if (rng() % 2)
                    set(r, x);
        }
        }
        image.push_back(r);
    }
    return image;
}

TEST(EncoderModel, WhiteRunsDecidedInOneStepMatchTheModelAndDecodeEveryWay)
{
    // The widths sit on and around byte and 64-pixel boundaries, plus some wide rows.
    const uint32_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 500, 1000, 1727, 2050};
    const int option_sets[] = {0x00, 0x08, 0x28, 0x40, 0x48, 0x68};
    const int max_offsets[] = {0, 10, 40, 127};
    const uint32_t stripe_heights[] = {0, 7, 20};
    std::mt19937 rng(777);
    int images_with_atmove = 0;
    for (int iteration = 0; iteration < 240; iteration++) {
        /* Every third image moves the AT pixel first (a periodic start and
         * short stripes, so the move comes early), for the runs that must
         * also find the moved AT pixel white. */
        const bool moves_at = iteration % 3 == 0;
        const uint32_t width = moves_at ? 300 + rng() % 1800 : widths[rng() % std::size(widths)];
        const uint32_t height = moves_at ? 40 + rng() % 20 : 2 + rng() % 50;
        const int options = option_sets[rng() % std::size(option_sets)];
        const int mx = moves_at ? (int)(10 + rng() % 118) : max_offsets[rng() % std::size(max_offsets)];
        const uint32_t stripe_height = moves_at ? 6 : stripe_heights[rng() % std::size(stripe_heights)];
        const Image image = white_run_image(width, height, rng, moves_at);
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration << ": width " << width << ", height "
                                          << height << ", options " << options << ", MX " << mx);

        EncoderHarness enc(width, height);
        ModelEncoder model(width, height);
        enc.options(options, stripe_height, mx);
        model.options(options, stripe_height, mx);
        for (const Row &r : image) {
            enc.row(r);
            model.row(r);
        }
        ASSERT_EQ(enc.log.calls, model.calls);
        for (const Bytes &c : model.calls)
            if (c.size() == 8 && c[1] == 0x06) {
                images_with_atmove++;
                break;
            }

        // Besides matching the model, the stream must decode back to every original row exactly.
        const Decoded decoded = decode_every_way(enc.log.bytes(), rng, 2);
        ASSERT_EQ(decoded.result, BIFAX_OK);
        ASSERT_EQ(decoded.rows.size(), image.size());
        for (uint32_t y = 0; y < height; y++)
            ASSERT_EQ(decoded.rows[y].bytes, image[y]) << "row " << y;
        /* A stop after any row must not change where a run resumes. */
        if (iteration % 8 == 0)
            expect_interruptions_change_nothing(enc.log.bytes(), rng);
    }
    EXPECT_GT(images_with_atmove, 20);
}

/* ---- AT adaptation ------------------------------------------------------ */

/* Rows of a horizontal period: `period` / 2 black pixels, then white, each
 * row shifted one pixel right of the row above, so the default AT position
 * predicts badly and the pixel `period` columns to the left perfectly. */
Image periodic_image(uint32_t width, uint32_t height, uint32_t period)
{
    // For period 7, pixel x of row y is black when (x + 7 - y % 7) % 7 < 3. Row 0 is black at 0..2
    // and row 1 at 1..3, and so on. Pixel x-7 in the same row always has the same value.
    Image image;
    for (uint32_t y = 0; y < height; y++) {
        Row r(row_bytes(width), 0);
        for (uint32_t x = 0; x < width; x++)
            if ((x + period - y % period) % period < period / 2)
                r[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        image.push_back(r);
    }
    return image;
}

// Each case encodes a 400 x 48 periodic image and checks the list of ATMOVE items. With stripes of
// 16 rows, a decision made in the first stripe can take effect only at the second or third stripe.
TEST(EncoderAtAdaptation, APeriodicPatternMovesTheAtPixelAtAStripeStart)
{
    struct Case {
        const char *name;
        uint32_t period;
        int options;
        int mx;
        uint32_t stripe_height;
        std::vector<std::string> atmoves; /* in stream order */
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"period 7, three-line template", 7, 0x28, 127, 16, V{"ATMOVE 7"}},
        {"period 5, three-line template", 5, 0x28, 127, 16, V{"ATMOVE 5"}},
        {"period 6: a default position that always predicts the opposite is kept", 6, 0x28, 127, 16, V{}},
        {"period 3: a candidate only as good as the default position never wins", 3, 0x28, 127, 16, V{}},
        {"period 4, two-line template: the first multiple from 5", 4, 0x68, 127, 16, V{"ATMOVE 8"}},
        {"period 12, at the largest offset allowed", 12, 0x28, 12, 16, V{"ATMOVE 12"}},
        {"period 12 beyond the largest offset", 12, 0x28, 11, 16, V{}},
        {"MX 0 never moves", 7, 0x28, 0, 16, V{}},
        {"MX below the first candidate never moves", 7, 0x68, 4, 16, V{}},
        {"one stripe: the decision is never applied", 7, 0x28, 127, 128, V{}},
    };
    for (const Case &c : cases) {
        EncodeSettings settings;
        settings.options = c.options;
        settings.max_at_offset = c.mx;
        settings.stripe_height = c.stripe_height;
        OutputLog log;
        encode_image(400, periodic_image(400, 48, c.period), settings, &log);
        const V items = describe(log);
        V atmoves;
        for (const std::string &item : items)
            if (item.rfind("ATMOVE", 0) == 0)
                atmoves.push_back(item);
        EXPECT_EQ(atmoves, c.atmoves) << c.name;
        // Any move must come after the first SDNORM.
        if (!atmoves.empty()) {
            const auto first_sdnorm = std::find(items.begin(), items.end(), "SDNORM");
            const auto first_atmove = std::find(items.begin(), items.end(), atmoves[0]);
            EXPECT_LT(first_sdnorm, first_atmove) << c.name << ": never in the first stripe";
        }
    }
}

// After the first 16-row stripe, the height drops to 20 and a comment is set. The second stripe
// opens with NEWLEN, comment and ATMOVE in that order, then codes rows 16..19, which end the
// image. Rows after 20 are ignored.
TEST(EncoderAtAdaptation, NewlenCommentAndAtmoveOpenAStripeInThatOrder)
{
    const Image image = periodic_image(400, 48, 7);
    EncoderHarness enc(400, 48);
    enc.options(-1, 16, -1);
    for (uint32_t y = 0; y < 16; y++)
        enc.row(image[y]);
    enc.set_height(20);
    enc.comment({0x41});
    for (uint32_t y = 16; y < 48; y++)
        enc.row(image[y]);
    EXPECT_EQ(describe(enc.log), (std::vector<std::string>{"BIH 48", "data", "SDNORM", "NEWLEN 20", "COMMENT 1",
                                                           "payload 1", "ATMOVE 7", "data", "SDNORM"}));
}


TEST(EncoderAtAdaptation, TheMoveDecisionFollowsTheRuleOnAnyStatistics)
{
    /* Three kinds of statistics: counts of real images; small counts close
     * to the samples, which reach the rule's equalities; and any counts, also
     * above the samples, which reach its wrap-around. */
    std::mt19937 rng(77);
    int moves = 0;
    for (int iteration = 0; iteration < 30000; iteration++) {
        // Kind 0 is close to real images, kind 1 small counts near the samples, and kind 2 any
        // counts; each also alternates between the two templates.
        const int kind = iteration % 3;
        const bool two_line = (iteration / 3) % 2;
        const uint32_t first = two_line ? 5 : 3;
        bifax_encoder_state s;
        bifax_encoder_init(&s, 100, 100, OutputLog::record, nullptr);
        // For kinds 1 and 2, mx ranges from first - 1 to first + 3, so it sometimes lies below the
        // first candidate and the candidate range is empty.
        const int mx = kind == 0 ? (int)(rng() % 128) : (int)(first + rng() % 5) - 1;
        bifax_encoder_options(&s, two_line ? 0x68 : 0x28, 0, mx);
        const uint32_t n = kind == 0 ? 2049 + rng() % 100000 : 8 + rng() % 56;
        // The statistics are written into the state directly, so the decision is tested without
        // coding any image.
        s.at_samples = n;
        const uint32_t spread = kind == 0 ? n / (1 + rng() % 8) + 1 : n / 4 + 1;
        for (uint32_t t = 0; t < 128; t++) {
            // Counts up to n + 2 can exceed the samples, which drives the rule's unsigned
            // subtractions round.
            if (kind == 2 || t == 0 || rng() % 8 == 0)
                s.at_hits[t] = rng() % (n + 3);
            else
                s.at_hits[t] = n - rng() % spread;
        }
        // The current offset is either 0 or a valid candidate; when max_at_offset < first it is
        // always 0.
        s.at_offset = rng() % 2 || s.max_at_offset < first ? 0 : first + rng() % (s.max_at_offset - first + 1);
        s.at_next = -1;
        bifax_encoder_decide_at(&s);
        const int expected = model_decide(n, s.at_hits, s.at_offset, first, s.max_at_offset);
        ASSERT_EQ(s.at_next, expected) << "iteration " << iteration;
        moves += expected != (int)s.at_offset;
    }
    // Requiring many moves makes sure both outcomes of the rule are exercised, not only "keep".
    EXPECT_GT(moves, 1000);
}

} // namespace
