// SPDX-License-Identifier: MIT
// The PBM reader run in-process on streams built from byte strings.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "imageio/pbm_reader.h"

namespace {

// A stream holding exactly `bytes` (also when empty), positioned at its start.
struct ByteStream {
    FILE *f;
    explicit ByteStream(const std::string &bytes) : f(tmpfile())
    {
        EXPECT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        // Without the rewind, reads would start after the last byte written and see end of input
        // at once.
        rewind(f);
    }
    ~ByteStream() { fclose(f); }
    // What is left to read, as a string.
    std::string rest()
    {
        std::string s;
        int c;
        // `c` is an int so that EOF stays distinct from a 0xFF byte, which the cases below use as
        // input.
        while ((c = getc(f)) != EOF)
            s += static_cast<char>(c);
        return s;
    }
};

// A test case for the header. `type`, `width` and `height` are checked only for PBM_OK and
// PBM_ZERO_DIMENSION, and `rest` only for PBM_OK and PBM_NOT_PBM.
struct HeaderCase {
    const char *what;
    std::string input;
    int result;
    char type;
    uint32_t width, height;
    std::string rest; // bytes left after the header
};

TEST(PbmHeader, AcceptsAndRefusesAsExpected)
{
    // The table fixes several rules. For "P4 8 1#x\n", the '#' right after the height is the one
    // dropped character, so it never starts a comment and "x\n" remains. In NOT_PBM cases, `rest`
    // shows how far the reader got: "p4 8 1 " loses just "p4", while "P 4 8 1 " loses "P ".
    const HeaderCase cases[] = {
        {"plain raw header", "P4 8 1\nX", PBM_OK, '4', 8, 1, "X"},
        {"plain-text type", "P1\n3 2\n0 1", PBM_OK, '1', 3, 2, "0 1"},
        {"comments before the magic and between the fields", "# made by hand\nP4\n# size:\n8 1\n\x55",
         PBM_OK, '4', 8, 1, "\x55"},
        {"white space of every kind before the magic", " \t\r\n\v\fP4 8 1 ", PBM_OK, '4', 8, 1, ""},
        {"letters and signs before the numbers are skipped", "P4 w=8 h=1 x", PBM_OK, '4', 8, 1, "x"},
        {"a sign is not part of the number", "P4 -8 +1 x", PBM_OK, '4', 8, 1, "x"},
        {"exactly one character after the height is dropped", "P4 8 1#x\n", PBM_OK, '4', 8, 1, "x\n"},
        {"the dropped character may be a line end of two", "P4 8 1\r\nx", PBM_OK, '4', 8, 1, "\nx"},
        {"a comment inside the field list reaches to the line end", "P4 8#9 9\r 2 x", PBM_OK, '4', 8, 2, "x"},
        {"a comment ended by the input", "P4 8 1 #", PBM_OK, '4', 8, 1, "#"},
        {"largest width", "P4 4294967295 1 ", PBM_OK, '4', 4294967295u, 1, ""},
        {"leading zeros do not count as size", "P4 000000000000000008 1 ", PBM_OK, '4', 8, 1, ""},
        {"empty input", "", PBM_NOT_PBM, 0, 0, 0, ""},
        {"only white space", " \n ", PBM_NOT_PBM, 0, 0, 0, ""},
        {"only a comment", "# P4 8 1\n", PBM_NOT_PBM, 0, 0, 0, ""},
        {"space inside the magic", "P 4 8 1 ", PBM_NOT_PBM, 0, 0, 0, "4 8 1 "},
        {"grey map", "P2 1 1 1 ", PBM_NOT_PBM, 0, 0, 0, " 1 1 1 "},
        {"raw grey map", "P5 1 1 255 ", PBM_NOT_PBM, 0, 0, 0, " 1 1 255 "},
        {"lower-case magic", "p4 8 1 ", PBM_NOT_PBM, 0, 0, 0, " 8 1 "},
        {"magic cut after P", "P", PBM_NOT_PBM, 0, 0, 0, ""},
        {"zero width", "P4 0 1 ", PBM_ZERO_DIMENSION, '4', 0, 1, ""},
        {"zero height", "P1 1 0 ", PBM_ZERO_DIMENSION, '1', 1, 0, ""},
        {"no numbers at all", "P4", PBM_ZERO_DIMENSION, '4', 0, 0, ""},
        {"no height", "P4 5", PBM_ZERO_DIMENSION, '4', 5, 0, ""},
        {"width one past 32 bits", "P4 4294967296 1 ", PBM_TOO_LARGE, '4', 0, 1, ""},
        {"height with twenty digits", "P4 1 12345678901234567890 ", PBM_TOO_LARGE, '4', 1, 0, ""},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.what);
        ByteStream in(c.input);
        pbm_header h;
        // ASSERT stops at the first wrong result code, since the field checks below would then
        // compare meaningless values.
        ASSERT_EQ(pbm_read_header(in.f, &h), c.result);
        // The header fields hold meaningful values for PBM_OK and PBM_ZERO_DIMENSION, so only
        // those results have them compared.
        if (c.result == PBM_OK || c.result == PBM_ZERO_DIMENSION) {
            EXPECT_EQ(h.type, c.type);
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
        }
        // On PBM_OK the stream must sit just past the dropped character. On PBM_NOT_PBM it must
        // sit just after the byte that refused the magic.
        if (c.result == PBM_OK || c.result == PBM_NOT_PBM) {
            EXPECT_EQ(in.rest(), c.rest);
        }
    }
}

TEST(PbmRow, BytesPerRowHoldEveryWidth)
{
    // Widths are rounded up to whole bytes, e.g. 9 pixels need 2 bytes.
    EXPECT_EQ(pbm_row_bytes(0), 0u);
    EXPECT_EQ(pbm_row_bytes(1), 1u);
    EXPECT_EQ(pbm_row_bytes(8), 1u);
    EXPECT_EQ(pbm_row_bytes(9), 2u);
    EXPECT_EQ(pbm_row_bytes(4294967288u), 536870911u);
    // 4294967295 must give 2^29. A 32-bit (width + 7) / 8 would wrap to 0 here.
    EXPECT_EQ(pbm_row_bytes(4294967295u), 536870912u);
}

// Reads the header and then as many rows as the image has (or until a row
// fails); returns the rows read and the result of the last read.
struct Rows {
    std::vector<std::vector<uint8_t>> rows;
    int last = PBM_OK;
};

// Each row buffer is filled with 0xA5 first, so any byte the reader leaves unwritten differs from
// the expected row. A row is kept only when its read returned PBM_OK.
Rows read_all(const std::string &file)
{
    Rows r;
    ByteStream in(file);
    pbm_header h;
    r.last = pbm_read_header(in.f, &h);
    // `r.last` is tested before `h.height`, so a refused header ends the loop before its height is
    // used.
    for (uint32_t y = 0; r.last == PBM_OK && y < h.height; y++) {
        std::vector<uint8_t> row(pbm_row_bytes(h.width), 0xA5);
        r.last = pbm_read_row(in.f, &h, row.data());
        if (r.last == PBM_OK)
            r.rows.push_back(row);
    }
    return r;
}

struct RowCase {
    const char *what;
    std::string file;
    std::vector<std::vector<uint8_t>> rows; // complete rows expected
    int last;
};

TEST(PbmRow, PlainAndRawRowsAreBitPacked)
{
    // Plain pixels are packed most significant bit first. "0 1 1 0 1 0 1 1 1" gives 01101011 =
    // 0x6B, then a ninth pixel of 1 in the top bit gives 0x80. In the lowest-bit case, 2, 3, 10
    // and the odd twenty-digit number give 0101, which is 0x50.
    const RowCase cases[] = {
        {"plain pixels separated by spaces", "P1 9 1\n0 1 1 0 1 0 1 1 1\n", {{0x6B, 0x80}}, PBM_OK},
        {"plain pixels separated by commas", "P1 9 1\n0,1,1,0,1,0,1,1,1\n", {{0x6B, 0x80}}, PBM_OK},
        {"line structure does not matter", "P1 3 2\n1\n0 1 1\n1 0\n", {{0xA0}, {0xC0}}, PBM_OK},
        {"digits without separators are one number", "P1 2 1\n0110 1\n", {{0x40}}, PBM_OK},
        {"a pixel is the lowest bit of its number", "P1 4 1\n2 3 10 12345678901234567891\n", {{0x50}}, PBM_OK},
        {"comments between plain pixels", "P1 2 1\n1 # 1 1 1\n 1\n", {{0xC0}}, PBM_OK},
        {"the last plain pixel may end the file", "P1 2 1\n0 1", {{0x40}}, PBM_OK},
        {"a missing plain pixel", "P1 3 1\n1 1", {}, PBM_UNEXPECTED_END},
        {"plain input ends after a complete row", "P1 2 2\n1 1", {{0xC0}}, PBM_UNEXPECTED_END},
        {"raw bytes are taken as they stand, padding included", "P4 3 2\n\xff\x0f", {{0xFF}, {0x0F}}, PBM_OK},
        {"raw rows of two bytes", std::string("P4 16 2\n\x01\x02\x00\xff", 12), {{1, 2}, {0, 0xFF}}, PBM_OK},
        {"raw input cut within the second row", "P4 16 2\n\x01\x02\x03", {{1, 2}}, PBM_UNEXPECTED_END},
        {"raw input ending with the header", "P4 8 1", {}, PBM_UNEXPECTED_END},
        {"trailing bytes after the last raw row", "P4 8 1\n\x81junk", {{0x81}}, PBM_OK},
        {"the dropped character is not pixel data", "P4 8 1#x", {{'x'}}, PBM_OK},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        Rows r = read_all(c.file);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.last, c.last);
    }
}

TEST(PbmRow, ReadFailureIsReportedAsSuch)
{
    // Reading a directory fails with an error rather than an end of input.
    for (char type : {'1', '4'}) {
        // Where a directory opens as a stream, reading it sets the stream's error indicator. Both
        // row types must report that as PBM_READ_ERROR, not PBM_UNEXPECTED_END.
        FILE *dir = fopen(".", "rb");
        if (dir == nullptr)
            GTEST_SKIP() << "directories cannot be opened as streams here";
        // The header is built by hand, with width 16 giving two row bytes, so no header has to be
        // parsed from the directory.
        pbm_header h = {type, 16, 1};
        uint8_t row[2];
        EXPECT_EQ(pbm_read_row(dir, &h, row), PBM_READ_ERROR) << type;
        fclose(dir);
    }
}

// Arbitrary bytes, with and without a valid magic number in front: every
// outcome is one of the result codes, and rows stay inside their buffer
// (the buffers are sized exactly, so the sanitizer build catches overruns).
TEST(PbmRow, ArbitraryInputEndsInAResultCode)
{
    // A fixed seed makes every run see the same 3000 inputs.
    std::mt19937 rng(85);
    const std::string alphabet = "P14 \n#0123456789\r\t,x\xff";
    for (int i = 0; i < 3000; i++) {
        // Odd `i` gets a magic prefix, "P1" for i % 4 == 1 and "P4" for i % 4 == 3. Even `i` gets
        // none.
        std::string file = i % 2 ? "P" + std::string(1, "14"[i % 4 / 2]) : "";
        size_t len = rng() % 40;
        for (size_t k = 0; k < len; k++)
            file += i % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        ByteStream in(file);
        pbm_header h;
        int r = pbm_read_header(in.f, &h);
        ASSERT_TRUE(r == PBM_OK || r == PBM_NOT_PBM || r == PBM_ZERO_DIMENSION || r == PBM_TOO_LARGE) << r;
        // Wide images are skipped to keep the row buffers small. The row loop below ends at the
        // first PBM_UNEXPECTED_END, so the height needs no bound.
        if (r != PBM_OK || h.width > 4096)
            continue;
        for (uint32_t y = 0; y < h.height && r == PBM_OK; y++) {
            std::vector<uint8_t> row(pbm_row_bytes(h.width));
            r = pbm_read_row(in.f, &h, row.data());
            ASSERT_TRUE(r == PBM_OK || r == PBM_UNEXPECTED_END) << r;
            // For width 9, width % 8 is 1 and the mask 0xFF >> 1 = 0x7F covers the seven padding
            // bits of the last byte.
            if (h.type == '1' && r == PBM_OK && h.width % 8 != 0) {
                EXPECT_EQ(row.back() & (0xFF >> (h.width % 8)), 0) << "plain rows have clear padding";
            }
        }
    }
}

} // namespace
