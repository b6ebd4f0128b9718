// SPDX-License-Identifier: MIT
// The decoder on hand-made streams: the byte-exact example images, every
// result code with its sub-code and consumed count, the end of input with
// and without VLENGTH, repeated calls after the end, and hostile header
// values.  Each stream is also fed one byte per call and at random splits,
// which must not change what comes out.

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"

namespace {

// An 8 x 1 header with typical prediction and no VLENGTH, changed by `change`.
Header header_with(void (*change)(Header &))
{
    // Only options is set before `change` runs. A lambda that assigns options therefore replaces
    // 0x08 entirely: the "TPDON" case ends up with 0x10 alone, without typical prediction.
    Header h;
    h.options = 0x08;
    change(h);
    return h;
}

// Every header-check case below expects 20 bytes consumed. The whole header is taken before its
// check result is returned, whichever field fails.
Bytes header_bytes(void (*change)(Header &))
{
    return bih(header_with(change));
}

// ---- the example images -------------------------------------------------------

struct Vector {
    // Used by SCOPED_TRACE, so a failure names the image.
    const char *name;
    Bytes stream;
    // Expected bytes of each row in order, with padding bits zero. For width 10, {0x80, 0x40} is
    // pixel 0 and pixel 9 black: 0x40 is bit 1 of byte 1, so x = 8 + 1.
    std::vector<Bytes> rows;
};

// Each image must decode in one call, consuming every byte, with rows numbered from 0. It must
// also give identical rows when fed one byte per call.
TEST(ExampleImages, DecodeToTheirRows)
{
    // The last image uses options 0x00, so its two white rows are coded pixel by pixel instead of
    // being predicted as typical.
    const Vector vectors[] = {
        {"one white row of 8", bih(8, 1) + sdnorm(), {{0x00}}},
        {"one black row of 8", bih(8, 1) + Bytes{0xF8} + sdnorm(), {{0xFF}}},
        {"three rows of 10", bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm(),
         {{0x80, 0x40}, {0x80, 0x40}, {0x00, 0x00}}},
        {"two white rows without prediction", bih(8, 2, 0x00) + Bytes{0x60} + sdnorm(),
         {{0x00}, {0x00}}},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        const Decoded d = decode_whole(v.stream);
        EXPECT_EQ(d.result, BIFAX_OK);
        EXPECT_EQ(d.consumed, v.stream.size());
        ASSERT_EQ(d.rows.size(), v.rows.size());
        for (size_t i = 0; i < v.rows.size(); i++) {
            EXPECT_EQ(d.rows[i].index, i);
            EXPECT_EQ(d.rows[i].bytes, v.rows[i]);
        }
        // Compares the whole DeliveredRow vectors, not only their bytes, so index and height must
        // agree between the two feeding patterns.
        EXPECT_EQ(decode_bytewise(v.stream).rows, d.rows);
    }
}

TEST(ExampleImages, HeaderFieldsAreReadable)
{
    // No NEWLEN appears, so every row must carry the header's height of 3 at the moment it is
    // delivered.
    const Decoded d = decode_whole(bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm());
    EXPECT_EQ(d.width, 10u);
    EXPECT_EQ(d.height, 3u);
    for (const DeliveredRow &r : d.rows)
        EXPECT_EQ(r.height, 3u);
}

// ---- every outcome of a whole stream --------------------------------------------

struct StreamCase {
    const char *name;
    Bytes stream;
    // Differs from `final` only where the input alone cannot end decoding: a decode that stops at
    // MORE and is then completed by bifax_decoder_finish().
    int after_input; // result of the last bifax_decode() call
    int final;       // after bifax_decoder_finish() when the input alone did not end it
    // Bytes the decoder reports as taken, summed over all calls.
    uint32_t consumed;
    size_t rows;
    // Size handed to the decoder as its line buffer. The NO_MEMORY cases use it to probe the exact
    // limit.
    uint32_t line_buffer_len;
};

// Three rows of 4096 bytes: enough for any width up to 32768 pixels in three-line mode, since
// ceil(32768 / 8) * 3 = 12288.
const uint32_t kBuf = 3 * 4096;

// Plain header: 8 x 1, typical prediction, no VLENGTH.
Bytes plain(uint32_t height = 1, uint32_t stripe_height = 128)
{
    // With the default stripe height of 128 above the default height of 1, the single row lies in
    // one stripe. plain(4, 2) gives two stripes of two rows each.
    return bih(8, height, 0x08, stripe_height);
}

// Extra stripe data the stripe does not need: the start-up of the
// arithmetic decoder takes three bytes, the row (typical, white) one
// decision, and the fourth byte is left over.
const Bytes kOverlongStripe = {0x00, 0x00, 0x00, 0x00};

// Each case is run by both tests below: whole, one byte per call, at random splits and with
// interruptions after any row. Every case must hold under all of these.
std::vector<StreamCase> stream_cases()
{
    // MORE in after_input with OK in final marks a VLENGTH stream that needs
    // bifax_decoder_finish() to be complete.
    const int MORE = BIFAX_MORE_INPUT, OK = BIFAX_OK;
    // Where two header fields are wrong, the expected code shows which check comes first. For
    // example, fill byte before P 0, and options 0x80 before TPDON. Line buffer limits: XD 80
    // needs 10 bytes a row, 3 * 10 = 30, which fits; XD 81 needs 11, 33 > 30. With LRLTWO only two
    // rows are kept: XD 120 needs 2 * 15 = 30, XD 121 needs 2 * 16 = 32.
    std::vector<StreamCase> c = {
        // Header checks, each alone and where two fail the earlier one wins.
        {"D below DL", header_bytes([](Header &h) { h.dl = 1; }), 0x61, 0x61, 20, 0, kBuf},
        {"DL 1 and D 1", header_bytes([](Header &h) { h.dl = 1; h.d = 1; }), 0x78, 0x78, 20, 0, kBuf},
        {"D 1", header_bytes([](Header &h) { h.d = 1; }), 0x79, 0x79, 20, 0, kBuf},
        {"fill byte", header_bytes([](Header &h) { h.fill = 1; }), 0x62, 0x62, 20, 0, kBuf},
        {"fill byte before P 0", header_bytes([](Header &h) { h.fill = 1; h.planes = 0; }), 0x62, 0x62, 20, 0, kBuf},
        {"order 0x10", header_bytes([](Header &h) { h.order = 0x10; }), 0x63, 0x63, 20, 0, kBuf},
        {"order 0x80", header_bytes([](Header &h) { h.order = 0x80; }), 0x63, 0x63, 20, 0, kBuf},
        {"options 0x80", header_bytes([](Header &h) { h.options = 0x88; }), 0x64, 0x64, 20, 0, kBuf},
        {"options 0x80 before TPDON", header_bytes([](Header &h) { h.options = 0x90; }), 0x64, 0x64, 20, 0, kBuf},
        {"P 0", header_bytes([](Header &h) { h.planes = 0; }), 0x65, 0x65, 20, 0, kBuf},
        {"XD 0", header_bytes([](Header &h) { h.width = 0; }), 0x66, 0x66, 20, 0, kBuf},
        {"XD 0 before YD 0", header_bytes([](Header &h) { h.width = 0; h.height = 0; }), 0x66, 0x66, 20, 0, kBuf},
        {"YD 0", header_bytes([](Header &h) { h.height = 0; }), 0x67, 0x67, 20, 0, kBuf},
        {"L0 0", header_bytes([](Header &h) { h.stripe_height = 0; }), 0x68, 0x68, 20, 0, kBuf},
        {"MX 128", header_bytes([](Header &h) { h.mx = 128; }), 0x69, 0x69, 20, 0, kBuf},
        {"MX 255 before DL 1", header_bytes([](Header &h) { h.mx = 255; h.dl = 1; h.d = 1; }), 0x69, 0x69, 20, 0, kBuf},
        {"P 2", header_bytes([](Header &h) { h.planes = 2; }), 0x7A, 0x7A, 20, 0, kBuf},
        {"MY 1", header_bytes([](Header &h) { h.my = 1; }), 0x7B, 0x7B, 20, 0, kBuf},
        {"TPDON", header_bytes([](Header &h) { h.options = 0x10; }), 0x7D, 0x7D, 20, 0, kBuf},
        {"DPON", header_bytes([](Header &h) { h.options = 0x04; }), 0x7D, 0x7D, 20, 0, kBuf},
        {"DPPRIV", header_bytes([](Header &h) { h.options = 0x02; }), 0x7D, 0x7D, 20, 0, kBuf},
        {"DPLAST", header_bytes([](Header &h) { h.options = 0x01; }), 0x7D, 0x7D, 20, 0, kBuf},
        {"MY 1 before a width too large", header_bytes([](Header &h) { h.my = 1; h.width = 81; }), 0x7B, 0x7B, 20, 0, 30},
        // Every free header bit is accepted.
        {"order 0x0F, options 0x68", header_bytes([](Header &h) { h.order = 0x0F; h.options = 0x68; }) + sdnorm(),
         MORE, OK, 22, 1, kBuf},
        {"options 0x48", header_bytes([](Header &h) { h.options = 0x48; }) + sdnorm(), OK, OK, 22, 1, kBuf},
        {"L0 above YD", bih(8, 3, 0x08, 1000) + sdnorm(), OK, OK, 22, 3, kBuf},
        // The line buffer: three rows, two with LRLTWO.
        {"XD 80 in 3 x 10 bytes", bih(80, 1, 0x08), MORE, MORE, 20, 0, 30},
        {"XD 81 in 3 x 10 bytes", bih(81, 1, 0x08), BIFAX_NO_MEMORY, BIFAX_NO_MEMORY, 20, 0, 30},
        {"XD 120 with LRLTWO in 30 bytes", bih(120, 1, 0x48), MORE, MORE, 20, 0, 30},
        {"XD 121 with LRLTWO in 30 bytes", bih(121, 1, 0x48), BIFAX_NO_MEMORY, BIFAX_NO_MEMORY, 20, 0, 30},
        {"XD 2^32-1", bih(0xFFFFFFFF, 1, 0x08), BIFAX_NO_MEMORY, BIFAX_NO_MEMORY, 20, 0, kBuf},
        {"a buffer of 0 bytes", bih(1, 1, 0x08), BIFAX_NO_MEMORY, BIFAX_NO_MEMORY, 20, 0, 0},

        // Markers that end decoding.
        {"ESC 0x01", plain() + Bytes{0xFF, 0x01, 0x00}, BIFAX_BAD_MARKER, BIFAX_BAD_MARKER, 22, 0, kBuf},
        {"ESC 0x08", plain() + Bytes{0xFF, 0x08}, BIFAX_BAD_MARKER, BIFAX_BAD_MARKER, 22, 0, kBuf},
        {"ESC 0x80", plain() + Bytes{0xFF, 0x80}, BIFAX_BAD_MARKER, BIFAX_BAD_MARKER, 22, 0, kBuf},
        {"ESC ESC", plain() + Bytes{0xFF, 0xFF, 0x02}, BIFAX_BAD_MARKER, BIFAX_BAD_MARKER, 22, 0, kBuf},
        {"ABORT", plain() + Bytes{0xFF, 0x04, 0x00}, BIFAX_ABORTED, BIFAX_ABORTED, 22, 0, kBuf},
        {"ABORT after a stripe", plain(4, 2) + sdnorm() + Bytes{0xFF, 0x04}, BIFAX_ABORTED, BIFAX_ABORTED, 24, 2, kBuf},

        // NEWLEN.
        {"NEWLEN without VLENGTH", plain() + newlen(1), 0x6D, 0x6D, 26, 0, kBuf},
        {"NEWLEN above the height", bih(8, 1) + newlen(2), 0x6C, 0x6C, 26, 0, kBuf},
        {"NEWLEN above the height, no VLENGTH", plain() + newlen(2), 0x6C, 0x6C, 26, 0, kBuf},
        {"second NEWLEN", bih(8, 5) + newlen(3) + newlen(2), 0x6D, 0x6D, 32, 0, kBuf},
        {"NEWLEN behind SDNORM above the height", bih(8, 1) + sdnorm() + newlen(2), 0x6C, 0x6C, 28, 0, kBuf},
        {"NEWLEN after a NEWLEN was applied", bih(8, 5, 0x28, 1) + newlen(4) + sdnorm() + newlen(2),
         0x6D, 0x6D, 34, 1, kBuf},

        // ATMOVE.
        {"ATMOVE TX 2", plain() + atmove(0, 2), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX 1", plain() + atmove(0, 1), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX 3", plain() + atmove(0, 3) + sdnorm(), OK, OK, 30, 1, kBuf},
        {"ATMOVE TX 0", plain() + atmove(0, 0) + sdnorm(), OK, OK, 30, 1, kBuf},
        {"ATMOVE TX 4 with LRLTWO", bih(8, 1, 0x48) + atmove(0, 4), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX 5 with LRLTWO", bih(8, 1, 0x48) + atmove(0, 5) + sdnorm(), OK, OK, 30, 1, kBuf},
        {"ATMOVE TX 0x80", plain() + atmove(0, 0x80), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX 0xFF", plain() + atmove(0, 0xFF), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TY 1", plain() + atmove(0, 3, 1), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX 0, TY 1", plain() + atmove(0, 0, 1), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX above MX",
         header_bytes([](Header &h) { h.mx = 10; }) + atmove(0, 11), 0x6B, 0x6B, 28, 0, kBuf},
        {"ATMOVE TX at MX",
         header_bytes([](Header &h) { h.mx = 10; }) + atmove(0, 10) + sdnorm(), OK, OK, 30, 1, kBuf},
        {"ATMOVE with MX 0", header_bytes([](Header &h) { h.mx = 0; }) + atmove(0, 3), 0x6B, 0x6B, 28, 0, kBuf},
        {"second ATMOVE", plain() + atmove(0, 3) + atmove(0, 4), 0x7E, 0x7E, 36, 0, kBuf},
        {"second ATMOVE, also invalid", plain() + atmove(0, 3) + atmove(0, 2), 0x7E, 0x7E, 36, 0, kBuf},
        {"one ATMOVE in each stripe", plain(2, 1) + atmove(0, 3) + sdnorm() + atmove(0, 4) + sdnorm(),
         OK, OK, 40, 2, kBuf},
        {"ATMOVE with YAT 2^32-1", plain(3, 2) + atmove(0xFFFFFFFF, 3) + sdnorm() + sdnorm(), OK, OK, 32, 3, kBuf},

        // Stripe data after the rows a stripe needs.
        {"data after the image's last row", bih(8, 1, 0x08, 1) + kOverlongStripe + sdnorm(),
         0x6E, 0x6E, 23, 1, kBuf},
        {"data after a stripe's last row", bih(8, 2, 0x08, 1) + kOverlongStripe + sdnorm(),
         0x6E, 0x6E, 23, 1, kBuf},
        {"data after the image's SDNORM with VLENGTH", bih(8, 1) + sdnorm() + Bytes{0x00},
         0x6E, 0x6E, 22, 1, kBuf},

        // COMMENT.
        {"COMMENT of length 0", plain() + comment({}) + sdnorm(), OK, OK, 28, 1, kBuf},
        {"COMMENT holding markers", plain() + comment({0xFF, 0x02, 0xFF, 0x04, 0xFF}) + sdnorm(),
         OK, OK, 33, 1, kBuf},
        {"COMMENT cut off", plain() + comment_head(16) + Bytes(5, 0xFF), MORE, MORE, 31, 0, kBuf},
        {"COMMENT of length 2^32-1", plain() + comment_head(0xFFFFFFFF) + Bytes{0xFF, 0x02, 0x00} + Bytes(97, 0x55),
         MORE, MORE, 126, 0, kBuf},

        // The end of input.
        {"header cut off", Bytes(20 - 1, 0x00), MORE, MORE, 19, 0, kBuf},
        {"header only", plain(), MORE, MORE, 20, 0, kBuf},
        {"lone ESC at the end", plain() + Bytes{0xFF}, MORE, MORE, 21, 0, kBuf},
        {"ATMOVE cut off", plain() + Bytes{0xFF, 0x06, 0x00, 0x00}, MORE, MORE, 24, 0, kBuf},
        {"no stripe end", plain() + Bytes{0xF8}, MORE, MORE, 21, 0, kBuf},
        {"SDNORM without VLENGTH ends at once", plain() + sdnorm() + Bytes{0x00, 0x01}, OK, OK, 22, 1, kBuf},
        {"SDRST ends a stripe as well", plain(2, 1) + sdrst() + sdrst(), OK, OK, 24, 2, kBuf},
        // Three white rows: the start-up takes three bytes, the first two
        // rows need no more, the third needs the stuffed 0xFF.
        {"stuffed 0xFF in stripe data", plain(3) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x00} + sdnorm(), OK, OK, 27, 3, kBuf},

        // VLENGTH: the bytes after a stripe end are looked at first.
        {"VLENGTH, SDNORM alone", bih(8, 1) + sdnorm(), MORE, OK, 22, 1, kBuf},
        {"VLENGTH, SDNORM NEWLEN SDNORM", bih(8, 3) + sdnorm() + newlen(1) + sdnorm(), OK, OK, 30, 1, kBuf},
        {"VLENGTH, SDNORM NEWLEN", bih(8, 3) + sdnorm() + newlen(1), MORE, OK, 28, 1, kBuf},
        {"VLENGTH, NEWLEN before the SDNORM", bih(8, 3) + newlen(1) + sdnorm(), OK, OK, 28, 1, kBuf},
        {"VLENGTH, NEWLEN inside stripe data", bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + newlen(2) + sdnorm(),
         OK, OK, 31, 2, kBuf},
        {"stuffed 0xFF after a stripe's last row is dropped",
         plain(2, 1) + Bytes{0x00, 0x00, 0x00, 0xFF, 0x00} + sdnorm() + sdnorm(), OK, OK, 29, 2, kBuf},
        {"VLENGTH, stripe data right after SDNORM", bih(8, 2, 0x28, 1) + sdnorm() + Bytes{0x00, 0x00, 0x00} + sdnorm(),
         MORE, OK, 27, 2, kBuf},
        {"VLENGTH, SDNORM COMMENT", bih(8, 1) + sdnorm() + comment({1, 2}), MORE, OK, 30, 1, kBuf},
        {"VLENGTH, SDNORM SDNORM", bih(8, 1) + sdnorm() + sdnorm(), MORE, OK, 24, 1, kBuf},
        {"VLENGTH, SDNORM ESC", bih(8, 1) + sdnorm() + Bytes{0xFF}, MORE, MORE, 23, 0, kBuf},

        // VLENGTH: marker segments after the last stripe end, as other
        // encoders may write them.  The input may end after any whole
        // segment once the stripe holding the last row has been ended; a
        // segment or payload cut off, or a last stripe without its end
        // marker, is an early end.
        {"VLENGTH, SDNORM ATMOVE", bih(8, 1) + sdnorm() + atmove(0, 3), MORE, OK, 30, 1, kBuf},
        {"VLENGTH, SDNORM COMMENT ATMOVE COMMENT", bih(8, 1) + sdnorm() + comment({0xFF, 0x02}) + atmove(1, 4) +
         comment({}), MORE, OK, 44, 1, kBuf},
        {"VLENGTH, SDRST COMMENT", bih(8, 2, 0x28, 1) + sdnorm() + sdrst() + comment({7}), MORE, OK, 31, 2, kBuf},
        {"VLENGTH, SDNORM COMMENT NEWLEN applies the NEWLEN",
         bih(8, 3, 0x28, 2) + sdnorm() + comment({1}) + newlen(2), MORE, OK, 35, 2, kBuf},
        {"VLENGTH, SDNORM COMMENT with rows still missing", bih(8, 3, 0x28, 2) + sdnorm() + comment({1}),
         MORE, MORE, 29, 2, kBuf},
        {"VLENGTH, SDNORM COMMENT payload cut off", bih(8, 1) + sdnorm() + comment_head(3) + Bytes{1, 2},
         MORE, MORE, 30, 1, kBuf},
        {"VLENGTH, SDNORM COMMENT head cut off", bih(8, 1) + sdnorm() + Bytes{0xFF, 0x07, 0x00}, MORE, MORE, 25,
         1, kBuf},
        {"VLENGTH, SDNORM ATMOVE cut off", bih(8, 1) + sdnorm() + Bytes{0xFF, 0x06, 0x00, 0x00, 0x00},
         MORE, MORE, 27, 1, kBuf},
        {"VLENGTH, SDNORM NEWLEN cut off", bih(8, 3) + sdnorm() + Bytes{0xFF, 0x05, 0x00, 0x00}, MORE, MORE, 26,
         0, kBuf},
        {"VLENGTH, SDNORM COMMENT ESC", bih(8, 1) + sdnorm() + comment({}) + Bytes{0xFF}, MORE, MORE, 29, 1, kBuf},
        // The start-up takes three bytes and the row one decision.
        {"VLENGTH, every row decoded, no SDNORM", bih(8, 1) + Bytes{0x00, 0x00, 0x00}, MORE, MORE, 23, 1, kBuf},
        {"VLENGTH, every row decoded, COMMENT, no SDNORM", bih(8, 1) + Bytes{0x00, 0x00, 0x00} + comment({}),
         MORE, MORE, 29, 1, kBuf},
        {"VLENGTH, last stripe without SDNORM after an ended one",
         bih(8, 2, 0x28, 1) + sdnorm() + Bytes{0x00, 0x00, 0x00} + comment({}), MORE, MORE, 31, 2, kBuf},
        {"VLENGTH, SDNORM ABORT", bih(8, 1) + sdnorm() + Bytes{0xFF, 0x04}, BIFAX_ABORTED, BIFAX_ABORTED, 24, 1, kBuf},
        {"VLENGTH, SDNORM ESC 0x08", bih(8, 1) + sdnorm() + Bytes{0xFF, 0x08}, BIFAX_BAD_MARKER, BIFAX_BAD_MARKER, 24, 1, kBuf},
        {"VLENGTH, NEWLEN below the rows delivered",
         bih(8, 5, 0x28, 2) + sdnorm() + sdnorm() + newlen(1) + sdnorm(), OK, OK, 32, 2, kBuf},
        {"VLENGTH, SDRST NEWLEN SDRST", bih(8, 3) + sdrst() + newlen(2) + sdrst(), OK, OK, 30, 2, kBuf},
        {"VLENGTH, NEWLEN to the full height", bih(8, 2) + sdnorm() + newlen(2) + sdnorm(), OK, OK, 30, 2, kBuf},

        // Huge header values.
        {"YD and L0 2^32-1, lowered by NEWLEN", bih(8, 0xFFFFFFFF, 0x28, 0xFFFFFFFF) + newlen(3) + sdnorm(),
         OK, OK, 28, 3, kBuf},
        {"YD 2^32-1 in stripes of 2", bih(8, 0xFFFFFFFF, 0x08, 2) + sdnorm() + sdrst(), MORE, MORE, 24, 4, kBuf},
    };
    // Consumed counts add up whole segments: 20 header bytes, 2 per SDNORM or SDRST, 6 per NEWLEN,
    // 8 per ATMOVE, 6 plus the payload per COMMENT. A rejected segment is counted in full, so
    // "second ATMOVE" is 20 + 8 + 8 = 36. A bad two-byte marker stops at 22, leaving its next byte
    // unread.
    return c;
}

// `how` names the feeding pattern, so a mismatch shows which of whole, byte-wise or split input
// broke.
void expect_case(const StreamCase &c, const Decoded &d, const char *how)
{
    SCOPED_TRACE(how);
    // Decoded.result is the outcome after finish where one was needed, so it is compared with
    // `final`, not `after_input`.
    EXPECT_EQ(d.result, c.final);
    EXPECT_EQ(d.consumed, c.consumed);
    EXPECT_EQ(d.rows.size(), c.rows);
    // Row indexes must run 0, 1, 2, … with no gap or repeat, whatever the feeding pattern.
    for (size_t i = 0; i < d.rows.size(); i++)
        EXPECT_EQ(d.rows[i].index, i);
    // The last bifax_decode() call.
    int after_input = -1;
    // The calls list may end with a finish call. Only the decode calls are scanned, and the last
    // one's result is kept. If no decode call exists, the -1 start value makes the check fail.
    for (const Call &call : d.calls)
        if (!call.finish)
            after_input = call.result;
    EXPECT_EQ(after_input, c.after_input);
}

TEST(CraftedStreams, GiveTheirResultConsumedCountAndRows)
{
    // A fixed seed keeps the random split points the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(20240611);
    for (const StreamCase &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        DecodeSetup setup;
        setup.line_buffer_len = c.line_buffer_len;
        const Decoded whole = decode_whole(c.stream, setup);
        expect_case(c, whole, "whole");
        const Decoded bytewise = decode_bytewise(c.stream, setup);
        expect_case(c, bytewise, "one byte per call");
        // Rows must match the whole-input run in full, not only in count, so splitting the input
        // cannot alter any delivered row.
        EXPECT_EQ(bytewise.rows, whole.rows);
        for (int i = 0; i < 5; i++) {
            // Five different random cut sets per stream, each checked like the whole and byte-wise
            // runs.
            const Decoded split = decode_split(c.stream, random_cuts(c.stream.size(), rng), setup);
            expect_case(c, split, "random splits");
            EXPECT_EQ(split.rows, whole.rows);
        }
    }
}

TEST(CraftedStreams, AnInterruptionAfterAnyRowChangesNothingElse)
{
    // Rows delivered while a stripe end completes the stripe, with or
    // without look-ahead bytes held, are interrupted here as well as rows
    // delivered from stripe data.
    std::mt19937 rng(99);
    for (const StreamCase &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        DecodeSetup setup;
        setup.line_buffer_len = c.line_buffer_len;
        // Runs each table stream with an interruption after each row in turn. It expects
        // everything apart from that interruption to match an uninterrupted run.
        expect_interruptions_change_nothing(c.stream, rng, setup);
    }
}

// ---- header values and the end of decoding ------------------------------------------

TEST(Header, FieldsAreStoredEvenWhenAHeaderCheckFails)
{
    // Default setup: the header check fails before any row, so the buffer size plays no part.
    RecordingDecoder dec;
    Header h;
    h.width = 13;
    h.height = 0;
    h.stripe_height = 7;
    h.options = 0x48;
    h.mx = 9;
    // YD 0 is rejected, yet every field read before and after height must already be in the
    // record.
    EXPECT_EQ(dec.feed(bih(h)), BIFAX_INVALID_YD_ZERO);
    EXPECT_EQ(dec.state.width, 13u);
    EXPECT_EQ(dec.state.height, 0u);
    EXPECT_EQ(dec.state.stripe_height, 7u);
    // ceil(13 / 8) = 2 bytes per row, computed even though decoding stops.
    EXPECT_EQ(dec.state.row_bytes, 2u);
    EXPECT_EQ(dec.state.options, 0x48);
    EXPECT_EQ(dec.state.max_at_offset, 9);
}

TEST(Header, HugeWidthIsMeasuredWithoutOverflow)
{
    // The buffer is never touched while only the header is read, so a
    // record may claim a buffer of 4 GiB here.  Eight times a third of it
    // exceeds 32 bits and covers every width.
    uint8_t small[8];
    bifax_decoder_state s;
    // Only 8 real bytes stand behind a claimed length of 0xFFFFFFFF. This is harmless only because
    // the header alone never writes to the buffer.
    bifax_decoder_init(&s, small, 0xFFFFFFFF, nullptr, nullptr);
    const Bytes h = bih(0xFFFFFFFF, 1, 0x08);
    uint32_t used = 0;
    // Three rows of 0x20000000 bytes make 0x60000000. That is below the claimed length, so the
    // size check passes and more input is requested instead of NO_MEMORY.
    EXPECT_EQ(bifax_decode(&s, h.data(), (uint32_t)h.size(), &used), BIFAX_MORE_INPUT);
    EXPECT_EQ(used, 20u);
    // ceil(0xFFFFFFFF / 8) = 0x20000000, which must be computed without the width + 7 wrapping in
    // 32 bits.
    EXPECT_EQ(s.row_bytes, 0x20000000u);
    EXPECT_EQ(bifax_decoder_width(&s), 0xFFFFFFFFu);
}

TEST(Header, EmptyCallsBeforeTheHeaderAskForInput)
{
    RecordingDecoder dec;
    // Starts at 7 so the test sees the decoder write 0 instead of leaving the value as it was.
    uint32_t used = 7;
    EXPECT_EQ(bifax_decode(&dec.state, nullptr, 0, &used), BIFAX_MORE_INPUT);
    EXPECT_EQ(used, 0u);
    // A null `used` pointer must be accepted alongside null, empty input.
    EXPECT_EQ(bifax_decode(&dec.state, nullptr, 0, nullptr), BIFAX_MORE_INPUT);
    // Finishing before a full header is an early end, reported as MORE_INPUT.
    EXPECT_EQ(bifax_decoder_finish(&dec.state), BIFAX_MORE_INPUT);
}

TEST(FinalResult, IsRepeatedWithoutConsumingOrTouchingAnything)
{
    // The tail holds an ESC followed by 0x02 (the SDNORM marker code). If it were read after the
    // end, the outcome or the record would change.
    const Bytes tail = Bytes{0x12, 0xFF, 0x02, 0x34};
    const struct {
        const char *name;
        Bytes stream;
        int result;
    } cases[] = {
        {"complete", plain() + sdnorm(), BIFAX_OK},
        {"header failure", header_bytes([](Header &h) { h.d = 1; }), BIFAX_UNSUPPORTED_D},
        {"bad marker", plain() + Bytes{0xFF, 0x09}, BIFAX_BAD_MARKER},
        {"invalid data", bih(8, 1, 0x08, 1) + kOverlongStripe, BIFAX_INVALID_STRIPE_DATA},
        {"abort", plain() + Bytes{0xFF, 0x04}, BIFAX_ABORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDecoder dec;
        ASSERT_EQ(dec.feed(c.stream), c.result);
        const size_t rows = dec.outcome().rows.size();
        // Snapshots of the whole record, raw bytes included, and of the line buffer. Later calls
        // are checked to change neither.
        std::vector<uint8_t> record(sizeof dec.state), buffer = dec.line_buffer;
        memcpy(record.data(), &dec.state, sizeof dec.state);
        for (int i = 0; i < 3; i++) {
            // Starts at 99 so each call is seen to report 0 bytes taken.
            uint32_t used = 99;
            // Three rounds of non-empty input, empty input and finish. Each must return the stored
            // result again.
            EXPECT_EQ(bifax_decode(&dec.state, tail.data(), (uint32_t)tail.size(), &used), c.result);
            EXPECT_EQ(used, 0u);
            EXPECT_EQ(bifax_decode(&dec.state, nullptr, 0, &used), c.result);
            EXPECT_EQ(used, 0u);
            EXPECT_EQ(bifax_decoder_finish(&dec.state), c.result);
        }
        EXPECT_EQ(memcmp(record.data(), &dec.state, sizeof dec.state), 0);
        EXPECT_EQ(dec.line_buffer, buffer);
        // No row callback may fire after the final result.
        EXPECT_EQ(dec.outcome().rows.size(), rows);
    }
}

TEST(Record, WithoutARowCallbackRowsAreStillCounted)
{
    const Bytes bie = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
    // Six bytes is exactly three rows of ceil(10 / 8) = 2 bytes: the smallest buffer this width
    // allows.
    uint8_t buffer[6];
    bifax_decoder_state s;
    bifax_decoder_init(&s, buffer, sizeof buffer, nullptr, nullptr);
    // The single call ends at MORE_INPUT even with all bytes given. Only bifax_decoder_finish()
    // brings OK.
    EXPECT_EQ(bifax_decode(&s, bie.data(), (uint32_t)bie.size(), nullptr), BIFAX_MORE_INPUT);
    EXPECT_EQ(bifax_decoder_finish(&s), BIFAX_OK);
    // With no callback, the count still has to advance once per decoded row.
    EXPECT_EQ(bifax_decoder_row_count(&s), 3u);
}

TEST(Record, FreshRecordReportsZero)
{
    uint8_t buffer[3];
    bifax_decoder_state s;
    // Filled with 0xA5 first, so the zeros below must come from init rather than from memory that
    // was already clear.
    memset(&s, 0xA5, sizeof s);
    bifax_decoder_init(&s, buffer, sizeof buffer, nullptr, nullptr);
    EXPECT_EQ(bifax_decoder_width(&s), 0u);
    EXPECT_EQ(bifax_decoder_height(&s), 0u);
    EXPECT_EQ(bifax_decoder_row_count(&s), 0u);
}

TEST(Record, SecondInitStartsAFreshImage)
{
    const Bytes image = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
    const Decoded reference = decode_whole(image);

    // First a different image that leaves statistics, a partial header and
    // a pending ATMOVE behind; then the same record is set up again.
    RecordingDecoder dec;
    // The input ends inside an unfinished segment, so the record holds a partial image, a pending
    // ATMOVE and half-read bytes when init runs again.
    dec.feed(bih(16, 9, 0x08, 4) + Bytes{0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68} + sdnorm() + atmove(1, 3) +
             Bytes{0xFF, 0x00, 0x11});
    // Init gets no callback here. The callback and its context are set directly in the record
    // afterwards, which must take effect on the next decode.
    bifax_decoder_init(&dec.state, dec.line_buffer.data(), (uint32_t)dec.line_buffer.size(),
                       nullptr, nullptr);
    EXPECT_EQ(bifax_decoder_row_count(&dec.state), 0u);
    std::vector<Bytes> rows;
    // Copies each delivered row, since the line buffer slot is reused for later rows.
    dec.state.row_fn = [](const bifax_decoder_state *, const uint8_t *row, uint32_t n, uint32_t,
                          void *ctx) {
        static_cast<std::vector<Bytes> *>(ctx)->push_back(Bytes(row, row + n));
        return 0;
    };
    dec.state.row_context = &rows;
    uint32_t used = 0;
    // As with the reference run, the input alone leaves MORE_INPUT and finish completes the image.
    EXPECT_EQ(bifax_decode(&dec.state, image.data(), (uint32_t)image.size(), &used), BIFAX_MORE_INPUT);
    EXPECT_EQ(bifax_decoder_finish(&dec.state), BIFAX_OK);
    ASSERT_EQ(rows.size(), reference.rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(rows[i], reference.rows[i].bytes);
}

TEST(Messages, OneTextPerClass)
{
    // Codes map to one text per class. 0x1F shares the INTERRUPTED text, 0x61 and 0x6E share the
    // invalid-data text, and 0x78 and 0x7F share the unimplemented-feature text.
    EXPECT_STREQ(bifax_strerror(BIFAX_OK), "All OK");
    EXPECT_STREQ(bifax_strerror(BIFAX_INTERRUPTED), "Reached specified image size");
    EXPECT_STREQ(bifax_strerror(0x1F), "Reached specified image size");
    EXPECT_STREQ(bifax_strerror(BIFAX_MORE_INPUT), "Unexpected end of input data stream");
    EXPECT_STREQ(bifax_strerror(BIFAX_NO_MEMORY), "Not enough memory available");
    EXPECT_STREQ(bifax_strerror(BIFAX_ABORTED), "ABORT marker segment encountered");
    EXPECT_STREQ(bifax_strerror(BIFAX_BAD_MARKER), "Unknown marker segment encountered");
    EXPECT_STREQ(bifax_strerror(0x61), "Input data stream contains invalid data");
    EXPECT_STREQ(bifax_strerror(0x6E), bifax_strerror(0x61));
    EXPECT_STREQ(bifax_strerror(0x78), "Input data stream uses unimplemented JBIG features");
    EXPECT_STREQ(bifax_strerror(0x7F), "Input data stream uses unimplemented JBIG features");
    // Codes outside every class, including negatives and values above 0xFF, get the unknown-code
    // text.
    for (int code : {0x80, -1, 0x100, -0x80, 0x7FFFFFFF})
        EXPECT_STREQ(bifax_strerror(code), "Unknown error code passed to bifax_strerror()") << code;
}

} // namespace
