// SPDX-License-Identifier: MIT
// bifaxinfo: the report run in-process on hand-made and encoder-made
// streams (exact reports, properties that tie every line to the stream's
// bytes and to the library decoder, any split of the input), and the
// program run as a child process (command lines, messages, exit statuses,
// the error report shared with bifaxdec).
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "bifaxinfo/bie_info.h"
#include "support/decode_util.h"
#include "support/encode_util.h"
#include "support/run_program.h"

namespace {

// A full path as the name the program is started under; the expected messages and usage text still
// say bifaxinfo.
const char *const kArgv0 = "/opt/bin/bifaxinfo";

// The exact standard error for each usage error.
const char *const kUsage =
    "bifaxinfo 2.1 (T.85 version) --\n"
    "reports header, marker segments and stripes of a bi-level image entity (BIE)\n\n"
    "usage: bifaxinfo [<options>] [<input-file> | -]\n\n"
    "options:\n\n"
    "  -v\t\tone more line per stripe: first row, rows, coded bytes\n"
    "\t\tand bits per pixel\n"
    "  -x number\tmaximum number of pixels per line for which memory\n"
    "\t\tis allocated (default: 8192)\n\n";

// Convert between Bytes and std::string byte for byte, each byte kept as it is.
std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// What one run of BieInfo left behind: its printed text, its result (-1 until set), the bytes it
// consumed and the rows it counted.
struct Report {
    std::string text;
    int result = -1;
    uint64_t consumed = 0;
    uint32_t rows = 0;
};

// The report of `bie` fed in pieces cut at `cuts` (ascending offsets).
Report report(const Bytes &bie, const bie_info_settings &settings, const std::vector<size_t> &cuts = {})
{
    // The report goes to an open_memstream buffer, which this function owns and frees.
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    EXPECT_NE(out, nullptr);
    Report r;
    {
        // The inner block ends the BieInfo before fclose, so it never outlives the stream it
        // writes to.
        BieInfo info(settings, out);
        size_t pos = 0;
        // Feeds cuts.size() + 1 pieces, the last running to the end: cuts {3, 7} on 10 bytes feed
        // bytes 0-2, 3-6 and 7-9, and no cuts feed everything at once.
        for (size_t i = 0; i <= cuts.size(); i++) {
            const size_t end = i < cuts.size() ? cuts[i] : bie.size();
            info.feed(bie.data() + pos, end - pos);
            pos = end;
        }
        // finish follows the last piece, so a report of cut-off input still gets its summary.
        info.finish();
        r.result = info.result();
        r.consumed = info.consumed();
        r.rows = info.rows();
    }
    // The buffer and size of an open_memstream are valid only after fflush or fclose, so the text
    // is taken after closing.
    fclose(out);
    r.text.assign(buffer, size);
    free(buffer);
    return r;
}

// Settings with -v on or off, and every other field at its default.
bie_info_settings per_stripe(bool on = true)
{
    bie_info_settings s;
    s.per_stripe = on;
    return s;
}

// Every stream built here has MX 127, order 0, DL 0, D 0, P 1, fill 0 and MY 0, so only width,
// height, L0 and the options text vary.
std::string header_line(uint32_t xd, uint32_t yd, uint32_t l0, const std::string &options)
{
    return "header: XD " + std::to_string(xd) + " YD " + std::to_string(yd) + " L0 " + std::to_string(l0) +
           " MX 127 options " + options + " order 0x00 DL 0 D 0 P 1 fill 0 MY 0\n";
}

// ---- exact reports of hand-made streams -------------------------------------

struct ReportCase {
    const char *what;
    Bytes bie;
    bie_info_settings settings;
    // The whole report, compared exactly.
    std::string expected;
};

std::vector<ReportCase> report_cases()
{
    // Traced offsets: the 20-byte header, then a 12-byte COMMENT with a 6-byte payload, so SDNORM
    // is at 32. ATMOVE takes 8 bytes at 34, SDNORM sits at 42, NEWLEN takes 6 bytes at 44, and
    // SDNORM sits at 50: 52 bytes in all. With L0 2 the stripes hold 2 rows, 2 rows and, after the
    // height drops from 6 to 5, 1 row.
    const Bytes every_kind = bih(16, 6, BIFAX_TPBON | BIFAX_VLENGTH, 2) + comment(bytes_of("hi\n\xff\"\\")) +
                             sdnorm() + atmove(0, 5) + sdnorm() + newlen(5) + sdnorm();
    // The payload bytes 0a and ff show as \x0a and \xff, and the quote and the backslash each get
    // a backslash.
    const std::string every_kind_text =
        header_line(16, 6, 2, "VLENGTH TPBON (0x28)") +
        "20 COMMENT length 6 \"hi\\x0a\\xff\\\"\\\\\"\n"
        "32 SDNORM\n"
        "stripe 0 first row 0 rows 2 coded bytes 0 bits/pixel 0.0000\n"
        "34 ATMOVE row 0 offset 5\n"
        "42 SDNORM\n"
        "44 NEWLEN height 5\n"
        "stripe 1 first row 2 rows 2 coded bytes 0 bits/pixel 0.0000\n"
        "50 SDNORM\n"
        "stripe 2 first row 4 rows 1 coded bytes 0 bits/pixel 0.0000\n"
        "stripes 3, coded bytes 0\n"
        "rows 5, height 5\n"
        "bytes used 52, unused 0\n"
        "result: All OK (0x00)\n";
    // The three rows 80 40, 80 40, 00 00 of an image 10 pixels wide.
    const Bytes three_rows = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
    // 100 bytes cycling through a to z; only the first 64 appear in the report, followed by "...".
    Bytes long_payload;
    for (int i = 0; i < 100; i++)
        long_payload.push_back(static_cast<uint8_t>('a' + i % 26));
    const std::string first_64 = text_of(Bytes(long_payload.begin(), long_payload.begin() + 64));
    // A stripe of two rows, then a marker segment the input ends inside.
    const auto cut_after_a_stripe = [](const Bytes &marker) {
        return bih(8, 3, 0x28, 2) + sdnorm() + Bytes{0xFF} + marker;
    };
    const auto cut_after_a_stripe_text = [](const std::string &name, int used) {
        return header_line(8, 3, 2, "VLENGTH TPBON (0x28)") +
               "20 SDNORM\nstripe 0 first row 0 rows 2 coded bytes 0 bits/pixel 0.0000\n22 " + name +
               " incomplete\nstripes 1, coded bytes 0\nrows 2, height 3\nbytes used " + std::to_string(used) +
               "\nresult: Unexpected end of input data stream (0x20)\n";
    };
    // A width limit of 8 pixels refuses the 9-pixel image. The limit of 16 lets a 24-pixel LRLTWO
    // image through, because the two rows it needs, 48 pixels, take as much memory as three rows
    // of 16.
    bie_info_settings narrow = per_stripe(false);
    narrow.max_width = 8;
    bie_info_settings narrow_16 = per_stripe(false);
    narrow_16.max_width = 16;

    // Worked numbers: three_rows has 3 coded bytes for 10 x 3 pixels, so bits/pixel is 24 / 30 =
    // 0.8000; its SDNORM is at 23 and it ends at 25. Without VLENGTH, the 4 junk bytes after the
    // last stripe are unused. A cut COMMENT counts 20 + 6 + 3 = 29 bytes used. An ATMOVE offset
    // byte fe shows as -2, and a stripe with no rows shows bits/pixel as "-".
    return {
        {"markers of every kind, stripe lines after the stripe end or the NEWLEN behind it", every_kind,
         per_stripe(), every_kind_text},
        {"without -v no stripe lines", every_kind, per_stripe(false),
         header_line(16, 6, 2, "VLENGTH TPBON (0x28)") +
             "20 COMMENT length 6 \"hi\\x0a\\xff\\\"\\\\\"\n"
             "32 SDNORM\n34 ATMOVE row 0 offset 5\n42 SDNORM\n44 NEWLEN height 5\n50 SDNORM\n"
             "stripes 3, coded bytes 0\nrows 5, height 5\nbytes used 52, unused 0\nresult: All OK (0x00)\n"},
        {"coded bytes and bits per pixel", three_rows, per_stripe(),
         header_line(10, 3, 128, "VLENGTH TPBON (0x28)") +
             "23 SDNORM\n"
             "stripe 0 first row 0 rows 3 coded bytes 3 bits/pixel 0.8000\n"
             "stripes 1, coded bytes 3\nrows 3, height 3\nbytes used 25, unused 0\nresult: All OK (0x00)\n"},
        {"bytes after a complete image without VLENGTH are unused", bih(8, 1, BIFAX_TPBON) + sdnorm() +
                                                                        bytes_of("junk"),
         per_stripe(false),
         header_line(8, 1, 128, "TPBON (0x08)") +
             "20 SDNORM\nstripes 1, coded bytes 0\nrows 1, height 1\nbytes used 22, unused 4\n"
             "result: All OK (0x00)\n"},
        {"SDRST, then ABORT ends the report with its result", bih(8, 4, BIFAX_TPBON, 1) + sdnorm() + sdrst() +
                                                                  Bytes{0xFF, 0x04} + sdnorm(),
         per_stripe(),
         header_line(8, 4, 1, "TPBON (0x08)") +
             "20 SDNORM\nstripe 0 first row 0 rows 1 coded bytes 0 bits/pixel 0.0000\n"
             "22 SDRST\nstripe 1 first row 1 rows 1 coded bytes 0 bits/pixel 0.0000\n"
             "24 ABORT\n"
             "stripes 2, coded bytes 0\nrows 2, height 4\nbytes used 26\n"
             "result: ABORT marker segment encountered (0x40)\n"},
        {"an unknown marker is the last line", bih(8, 1, 0, 1) + Bytes{0xFF, 0x01, 0xFF, 0x02}, per_stripe(),
         header_line(8, 1, 1, "none (0x00)") +
             "20 unknown marker 0x01\nstripes 0, coded bytes 0\nrows 0, height 1\nbytes used 22\n"
             "result: Unknown marker segment encountered (0x50)\n"},
        {"a long COMMENT shows its first 64 bytes", bih(8, 1, BIFAX_TPBON) + comment(long_payload) + sdnorm(),
         per_stripe(false),
         header_line(8, 1, 128, "TPBON (0x08)") + "20 COMMENT length 100 \"" + first_64 + "\"...\n" +
             "126 SDNORM\nstripes 1, coded bytes 0\nrows 1, height 1\nbytes used 128, unused 0\n"
             "result: All OK (0x00)\n"},
        {"a COMMENT payload cut by the end of input", bih(8, 1) + comment_head(10) + bytes_of("abc"),
         per_stripe(false),
         header_line(8, 1, 128, "VLENGTH TPBON (0x28)") +
             "20 COMMENT length 10 \"abc\"...\nstripes 0, coded bytes 0\nrows 0, height 1\nbytes used 29\n"
             "result: Unexpected end of input data stream (0x20)\n"},
        {"an empty COMMENT", bih(8, 1, BIFAX_TPBON) + comment({}) + sdnorm(), per_stripe(false),
         header_line(8, 1, 128, "TPBON (0x08)") +
             "20 COMMENT length 0 \"\"\n26 SDNORM\nstripes 1, coded bytes 0\nrows 1, height 1\n"
             "bytes used 28, unused 0\nresult: All OK (0x00)\n"},
        {"a NEWLEN cut by the end of input; the stripe before it completes at the end", bih(8, 3, 0x28, 2) +
                                                                                            sdnorm() +
                                                                                            Bytes{0xFF, 0x05, 0},
         per_stripe(),
         header_line(8, 3, 2, "VLENGTH TPBON (0x28)") +
             "20 SDNORM\n22 NEWLEN incomplete\n"
             "stripe 0 first row 0 rows 0 coded bytes 0 bits/pixel -\n"
             "stripes 1, coded bytes 0\nrows 0, height 3\nbytes used 25\n"
             "result: Unexpected end of input data stream (0x20)\n"},
        {"an ATMOVE cut by the end of input completes the stripe before it first", cut_after_a_stripe({0x06, 0}),
         per_stripe(), cut_after_a_stripe_text("ATMOVE", 25)},
        {"so does a COMMENT cut inside its length", cut_after_a_stripe({0x07, 0, 0}), per_stripe(),
         cut_after_a_stripe_text("COMMENT", 26)},
        {"a lone ESC at the end", bih(8, 1) + Bytes{0xFF}, per_stripe(false),
         header_line(8, 1, 128, "VLENGTH TPBON (0x28)") +
             "20 marker incomplete\nstripes 0, coded bytes 0\nrows 0, height 1\nbytes used 21\n"
             "result: Unexpected end of input data stream (0x20)\n"},
        {"a header cut short gives no header line", Bytes(three_rows.begin(), three_rows.begin() + 11),
         per_stripe(), "stripes 0, coded bytes 0\nrows 0, height 0\nbytes used 11\n"
                       "result: Unexpected end of input data stream (0x20)\n"},
        {"a refused header is shown with the check that failed", bih(0, 1, 0x80) + sdnorm(), per_stripe(),
         "header: XD 0 YD 1 L0 128 MX 127 options reserved (0x80) order 0x00 DL 0 D 0 P 1 fill 0 MY 0\n"
         "stripes 0, coded bytes 0\nrows 0, height 1\nbytes used 20\n"
         "result: Input data stream contains invalid data (0x64)\n"},
        {"an image wider than the maximum width", bih(9, 1) + sdnorm(), narrow,
         header_line(9, 1, 128, "VLENGTH TPBON (0x28)") +
             "stripes 0, coded bytes 0\nrows 0, height 1\nbytes used 20\n"
             "result: Not enough memory available (0x30)\n"},
        {"the two-line template needs two rows of memory, not three", bih(24, 1, BIFAX_LRLTWO | BIFAX_TPBON) +
                                                                           sdnorm(),
         narrow_16,
         header_line(24, 1, 128, "LRLTWO TPBON (0x48)") +
             "20 SDNORM\nstripes 1, coded bytes 0\nrows 1, height 1\nbytes used 22, unused 0\n"
             "result: All OK (0x00)\n"},
        {"an ATMOVE the decoder refuses is shown, with its vertical offset", bih(8, 2) + atmove(1, 0xFE, 1),
         per_stripe(),
         header_line(8, 2, 128, "VLENGTH TPBON (0x28)") +
             "20 ATMOVE row 1 offset -2 vertical 1\nstripes 0, coded bytes 0\nrows 0, height 2\n"
             "bytes used 28\nresult: Input data stream contains invalid data (0x6b)\n"},
        {"a height lowered to 0 before any row leaves a stripe without rows", bih(8, 5, BIFAX_VLENGTH) + newlen(0) +
                                                                                  sdnorm(),
         per_stripe(),
         header_line(8, 5, 128, "VLENGTH (0x20)") +
             "20 NEWLEN height 0\n26 SDNORM\nstripe 0 first row 0 rows 0 coded bytes 0 bits/pixel -\n"
             "stripes 1, coded bytes 0\nrows 0, height 0\nbytes used 28, unused 0\nresult: All OK (0x00)\n"},
        {"stripe data after the image's last row", bih(8, 1, BIFAX_VLENGTH | BIFAX_TPBON) + sdnorm() +
                                                         Bytes{0x12, 0x34},
         per_stripe(),
         header_line(8, 1, 128, "VLENGTH TPBON (0x28)") +
             "20 SDNORM\nstripe 0 first row 0 rows 1 coded bytes 0 bits/pixel 0.0000\n"
             "stripes 1, coded bytes 0\nrows 1, height 1\nbytes used 22\n"
             "result: Input data stream contains invalid data (0x6e)\n"},
    };
}

TEST(BifaxinfoReport, HandMadeStreamsGiveTheirExactReport)
{
    // Each hand-made stream is reported twice: once whole and once one byte per feed.
    for (const ReportCase &c : report_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(report(c.bie, c.settings).text, c.expected);
        // Any split of the input gives the same report.
        std::vector<size_t> every_byte;
        // A cut after every byte, so each feed gets a single byte and every marker and field is
        // split at every place.
        for (size_t i = 1; i < c.bie.size(); i++)
            every_byte.push_back(i);
        EXPECT_EQ(report(c.bie, c.settings, every_byte).text, c.expected);
    }
}

// An unended stripe: rows come from what the decoder could do at the end.
TEST(BifaxinfoReport, AStripeWithoutItsEndIsReportedUnended)
{
    // three_rows without its closing SDNORM.
    const Bytes bie = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0};
    // The library decoder, run directly, gives the rows the report must count.
    const Decoded d = decode_whole(bie);
    const Report r = report(bie, per_stripe());
    // Without a stripe end, the result asks for more input.
    EXPECT_EQ(r.result, BIFAX_MORE_INPUT);
    EXPECT_EQ(r.rows, d.rows.size());
    EXPECT_NE(r.text.find("stripe 0 first row 0 rows " + std::to_string(d.rows.size()) + " coded bytes 3 "),
              std::string::npos)
        << r.text;
    // No end marker was seen, so the summary counts no stripe, yet the three coded bytes are still
    // counted.
    EXPECT_NE(r.text.find(" unended\nstripes 0, coded bytes 3\n"), std::string::npos) << r.text;
}

// ---- properties over encoder-made streams ------------------------------------

uint32_t be32_at(const Bytes &b, uint64_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Escapes as the report does: a backslash before " and \, printable ASCII from 0x20 to 0x7e as it
// is, and anything else as \x with two lowercase hex digits. Only the first shown bytes are used.
std::string escaped(const Bytes &payload, size_t shown)
{
    std::string s;
    char hex[8];
    for (size_t i = 0; i < shown; i++) {
        const uint8_t c = payload[i];
        if (c == '"' || c == '\\')
            s += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F)
            s += static_cast<char>(c);
        else {
            // Eight bytes hold the five of "\xNN" with its terminating null.
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

// Checks every line of a -v report against the stream and the decoder:
// each marker line names the marker at its offset, in stream order; the
// header bytes, the coded bytes and the marker segments add up to the bytes
// used; the stripes cover the rows delivered; the summary agrees with the
// decoder run directly.
void check_report(const Bytes &bie, const Report &r, const Decoded &d)
{
    // Each line is recognised by its form. Marker lines, which start with an offset, are tried
    // last, since no other line starts with a digit.
    std::istringstream lines(r.text);
    std::string line;
    // accounted sums the bytes each line explains: 20 for the header, the coded bytes from the
    // summary, and the size of each marker segment. The summary line comes before "bytes used", so
    // by then accounted must equal it.
    uint64_t accounted = 0, last_offset = 0, stripe_lines = 0, stripe_rows = 0, stripe_coded = 0;
    uint64_t end_markers = 0, next_first_row = 0;
    // Stays UINT64_MAX if no summary line appears, so the final comparison with the stripe lines
    // fails.
    uint64_t coded = UINT64_MAX;
    bool saw_header = false, saw_result = false;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        unsigned long long offset, a, b, c, e;
        // Room for 31 characters and the null, the limit that %31s keeps.
        char name[32];
        if (line.compare(0, 8, "header: ") == 0) {
            saw_header = true;
            accounted += BIFAX_BIH_LEN;
        } else if (sscanf(line.c_str(), "stripe %llu first row %llu rows %llu coded bytes %llu", &a, &b, &c, &e) ==
                   4) {
            // Stripes are numbered from 0 in order, and each begins at the row where the one
            // before it ended.
            EXPECT_EQ(a, stripe_lines++);
            EXPECT_EQ(b, next_first_row);
            next_first_row += c;
            stripe_rows += c;
            stripe_coded += e;
        } else if (sscanf(line.c_str(), "stripes %llu, coded bytes %llu", &a, &b) == 2) {
            // The stripe count must equal the SDNORM and SDRST lines seen, and its coded bytes go
            // into accounted.
            EXPECT_EQ(a, end_markers);
            coded = b;
            accounted += b;
        } else if (sscanf(line.c_str(), "rows %llu, height %llu", &a, &b) == 2) {
            // The row count must match both the decoder and the sum over the stripe lines.
            EXPECT_EQ(a, d.rows.size());
            EXPECT_EQ(a, stripe_rows);
        } else if (sscanf(line.c_str(), "bytes used %llu", &a) == 1) {
            // Bytes used must match what the decoder consumed and what the lines account for.
            EXPECT_EQ(a, d.consumed);
            EXPECT_EQ(a, accounted);
        } else if (line.compare(0, 8, "result: ") == 0) {
            saw_result = true;
            char expected[128];
            // The expected line is rebuilt from the decoder's result: its text, and its code in
            // two hex digits.
            snprintf(expected, sizeof expected, "result: %s (0x%02x)", bifax_strerror(d.result), d.result);
            EXPECT_EQ(line, expected);
        } else if (sscanf(line.c_str(), "%llu %31s", &offset, name) == 2) {
            // A marker line's offset lies inside the stream, grows from line to line, and points
            // at an ESC byte.
            ASSERT_LT(offset, bie.size());
            EXPECT_GT(offset, last_offset);
            last_offset = offset;
            EXPECT_EQ(bie[offset], 0xFF);
            const std::string n = name;
            // The marker code, or 0 when the ESC is the last byte.
            const uint8_t code = offset + 1 < bie.size() ? bie[offset + 1] : 0;
            // Checked first, since an incomplete marker's line names it like a complete one, or
            // just "marker" when the input ends at its ESC.
            if (line.size() > 11 && line.compare(line.size() - 11, 11, " incomplete") == 0) {
                accounted += bie.size() - offset; /* the input ended inside it */
            } else if (n == "SDNORM" || n == "SDRST") {
                EXPECT_EQ(code, n == "SDNORM" ? BIFAX_SDNORM : BIFAX_SDRST);
                end_markers++;
                // A stripe end is two bytes, ESC and code, and each one counts as an end marker.
                accounted += 2;
            } else if (n == "unknown") {
                // The code in at least two lowercase hex digits: 1 shows as 0x01 and 31 as 0x1f.
                EXPECT_EQ(line, std::to_string(offset) + " unknown marker 0x" + (code < 16 ? "0" : "") +
                                    [&] { char h[4]; snprintf(h, sizeof h, "%x", code); return std::string(h); }());
                accounted += 2;
            } else if (n == "NEWLEN") {
                EXPECT_EQ(code, BIFAX_NEWLEN);
                // ESC, the code and a 4-byte height: six bytes.
                EXPECT_EQ(line, std::to_string(offset) + " NEWLEN height " + std::to_string(be32_at(bie, offset + 2)));
                accounted += 6;
            } else if (n == "ATMOVE") {
                EXPECT_EQ(code, BIFAX_ATMOVE);
                // Eight bytes: ESC, the code, a 4-byte row, a signed horizontal offset and a
                // vertical offset; the vertical part is shown only when it is nonzero.
                EXPECT_EQ(line, std::to_string(offset) + " ATMOVE row " + std::to_string(be32_at(bie, offset + 2)) +
                                    " offset " + std::to_string(static_cast<int8_t>(bie[offset + 6])) +
                                    (bie[offset + 7] ? " vertical " + std::to_string(bie[offset + 7]) : ""));
                accounted += 8;
            } else if (n == "COMMENT") {
                EXPECT_EQ(code, BIFAX_COMMENT);
                // The payload present is the declared length, capped by the bytes left after the
                // 6-byte head. At most 64 of them are shown, with "..." whenever fewer than the
                // declared length are shown, so a length-10 payload cut after 3 bytes shows
                // "abc"....
                const uint32_t length = be32_at(bie, offset + 2);
                const uint64_t present = std::min<uint64_t>(length, bie.size() - offset - 6);
                const Bytes payload(bie.begin() + offset + 6, bie.begin() + offset + 6 + present);
                const size_t shown = std::min<uint64_t>(present, 64);
                EXPECT_EQ(line, std::to_string(offset) + " COMMENT length " + std::to_string(length) + " \"" +
                                    escaped(payload, shown) + (shown < length ? "\"..." : "\""));
                accounted += 6 + present;
            } else {
                ADD_FAILURE() << "unexpected line";
            }
        } else {
            ADD_FAILURE() << "unexpected line";
        }
    }
    EXPECT_TRUE(saw_header);
    EXPECT_TRUE(saw_result);
    // The per-stripe coded bytes must add up to the summary's.
    EXPECT_EQ(stripe_coded, coded);
    // An unended stripe still gets a stripe line, so there can be more stripe lines than end
    // markers, but never fewer.
    EXPECT_GE(stripe_lines, end_markers);
}

TEST(BifaxinfoReport, EncodedStreamsAreReportedTrueToTheirBytesAndTheDecoder)
{
    std::mt19937 rng(2024);
    int atmoves = 0, newlens = 0, comments = 0, stuffings = 0;
    for (int i = 0; i < 60; i++) {
        SCOPED_TRACE(i);
        // Widths from 1 to 300, heights from 1 to 80.
        const uint32_t width = 1 + rng() % 300;
        const uint32_t height = 1 + rng() % 80;
        const Image image = make_test_image(width, height, rng);
        EncodeSettings s;
        // One stream in four has no options at all; the rest have VLENGTH, with TPBON and LRLTWO
        // each on at random.
        s.options = static_cast<int>(rng() % 4 == 0 ? 0 : (rng() % 2 ? BIFAX_TPBON : 0) |
                                                              (rng() % 2 ? BIFAX_LRLTWO : 0) | BIFAX_VLENGTH);
        s.stripe_height = 1 + rng() % 40;
        if (rng() % 2) {
            s.has_comment = true;
            // One comment in three is 70 to 109 bytes long, past the 64 shown; the others are 0 to
            // 11. About a third of the payload bytes are ff, which the report must show escaped.
            const size_t n = rng() % 3 == 0 ? 70 + rng() % 40 : rng() % 12;
            for (size_t k = 0; k < n; k++)
                s.comment.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng()));
        }
        // Test mode needs VLENGTH: the header then gives a height 1 to 20 rows too large, and the
        // real height follows after a row from 0 to height.
        if ((s.options & BIFAX_VLENGTH) && rng() % 2) {
            s.height = height + 1 + rng() % 20;
            s.announce_after = rng() % (height + 1);
            s.announced_height = height;
        }
        const Bytes bie = encode_image(width, image, s);
        const Decoded d = decode_whole(bie);
        // Only streams that decode cleanly here; damaged ones are tested below.
        ASSERT_EQ(d.result, BIFAX_OK);
        const Report whole = report(bie, per_stripe());
        check_report(bie, whole, d);
        // The same bytes, cut at random places, must give the same report.
        EXPECT_EQ(report(bie, per_stripe(), random_cuts(bie.size(), rng)).text, whole.text);

        atmoves += whole.text.find(" ATMOVE ") != std::string::npos;
        newlens += whole.text.find(" NEWLEN ") != std::string::npos;
        comments += whole.text.find(" COMMENT ") != std::string::npos;
        // Counts ff 00 pairs anywhere in the stream.
        for (size_t k = 0; k + 1 < bie.size(); k++)
            stuffings += bie[k] == 0xFF && bie[k + 1] == 0;
    }
    // The streams exercised what they were made for.
    EXPECT_GT(atmoves, 0);
    // Each feature must have turned up in at least one of the 60 streams.
    EXPECT_GT(newlens, 0);
    EXPECT_GT(comments, 0);
    EXPECT_GT(stuffings, 0);
}

// Damaged streams: every truncation and single-byte corruptions of a stream
// with every kind of marker.  The report agrees with the decoder up to its
// fault, and does not depend on how the input arrives.
TEST(BifaxinfoReport, DamagedStreamsAreReportedUpToTheirFault)
{
    std::mt19937 rng(77);
    const Image image = make_test_image(40, 30, rng);
    EncodeSettings s;
    // Stripes of 7 rows, a comment with ff 02 in it, and a header height of 45 lowered to the real
    // 30 after row 12.
    s.stripe_height = 7;
    s.has_comment = true;
    s.comment = bytes_of("note\xff\x02");
    s.height = 45;
    s.announce_after = 12;
    s.announced_height = 30;
    const Bytes good = encode_image(40, image, s);

    std::vector<Bytes> damaged;
    // Every proper prefix, from no bytes up to all but the last.
    for (size_t n = 0; n < good.size(); n++)
        damaged.push_back(Bytes(good.begin(), good.begin() + n));
    for (int i = 0; i < 150; i++) {
        Bytes b = good;
        // Each of 150 copies gets one byte after the header replaced: three times in four by a
        // random value, once in four by ff.
        b[BIFAX_BIH_LEN + rng() % (b.size() - BIFAX_BIH_LEN)] = static_cast<uint8_t>(rng() % 4 ? rng() : 0xFF);
        damaged.push_back(b);
    }
    for (const Bytes &bie : damaged) {
        SCOPED_TRACE(bie.size());
        const Decoded d = decode_whole(bie);
        const Report whole = report(bie, per_stripe());
        // The totals match the decoder whatever the fault.
        EXPECT_EQ(whole.result, d.result);
        EXPECT_EQ(whole.consumed, d.consumed);
        EXPECT_EQ(whole.rows, d.rows.size());
        // check_report expects a header line, which a prefix shorter than the header cannot give.
        if (bie.size() >= BIFAX_BIH_LEN)
            check_report(bie, whole, d);
        EXPECT_EQ(report(bie, per_stripe(), random_cuts(bie.size(), rng)).text, whole.text);
    }
}

// The budget meant for fuzzing stops a stream that pads billions of rows.
TEST(BifaxinfoReport, RowBudgetStopsAHugeImage)
{
    bie_info_settings s;
    // 4096 bytes of rows lets the report count 4096 / 8 = 512 rows of a 64-pixel image before it
    // stops.
    s.row_byte_budget = 4096;
    // The header claims 4294967295 rows in a single stripe, so the one SDNORM stands for all of
    // them.
    const Bytes bie = bih(64, 0xFFFFFFFF, BIFAX_TPBON, 0xFFFFFFFF) + sdnorm();
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    {
        BieInfo info(s, out);
        // feed returns false once the budget has stopped the report.
        EXPECT_FALSE(info.feed(bie.data(), bie.size()));
        info.finish();
        EXPECT_TRUE(info.budget_spent());
        EXPECT_EQ(info.rows(), 4096u / 8);
    }
    fclose(out);
    EXPECT_NE(std::string(buffer, size).find("result: stopped by the row budget\n"), std::string::npos);
    free(buffer);
}

// ---- the program -----------------------------------------------------------

std::string system_text(int err) { return strerror(err); }

// in_bie is written as in.bie in every case, even when empty.
struct ProgramCase {
    std::string what;
    std::vector<std::string> args;
    std::string in_bie; // written as in.bie
    std::string input;  // standard input
    int status;
    std::string out;
    std::string err;
};

std::vector<ProgramCase> program_cases()
{
    // Reuses the report cases: the first, with every marker, and the fifth, ending at ABORT. Their
    // -v reports are the expected texts, and the texts without -v come from the in-process report
    // too.
    const ReportCase every = report_cases()[0];
    const std::string bie = text_of(every.bie);
    const std::string plain = report(every.bie, per_stripe(false)).text;
    const std::string aborted = text_of(report_cases()[4].bie);
    const std::string aborted_report = report_cases()[4].expected;
    const std::string aborted_plain = report(report_cases()[4].bie, per_stripe(false)).text;
    // 9 pixels wide, one more than -x 8 allows.
    const std::string wide = text_of(bih(9, 1) + sdnorm());
    // The error message gives the bytes used in decimal and as four hex digits, 26 = 0x001a, and
    // then the rows delivered. "-vx 9" turns -v on and gives -x the value 9, so the 9-pixel stream
    // passes. After "--", "-v" is the name of a file that does not exist.
    return {
        {"-v on a file", {"-v", "in.bie"}, bie, "", 0, every.expected, ""},
        {"without -v", {"in.bie"}, bie, "", 0, plain, ""},
        {"standard input without arguments", {"-v"}, "", bie, 0, every.expected, ""},
        {"\"-\" is standard input", {"-", "-v"}, "", bie, 0, every.expected, ""},
        {"a damaged stream ends with bifaxdec's report", {"-v", "in.bie"}, aborted, "", 1, aborted_report,
         "Problem with input file 'in.bie': ABORT marker segment encountered\n"
         "(error code 0x40, 26 = 0x001a BIE bytes and 2 pixel rows processed)\n"},
        {"the report names standard input as bifaxdec does", {}, "", aborted, 1, aborted_plain,
         "Problem with input file '<stdin>': ABORT marker segment encountered\n"
         "(error code 0x40, 26 = 0x001a BIE bytes and 2 pixel rows processed)\n"},
        {"-x 8 refuses a 9-pixel-wide stream", {"-x", "8", "in.bie"}, wide, "", 1,
         header_line(9, 1, 128, "VLENGTH TPBON (0x28)") +
             "stripes 0, coded bytes 0\nrows 0, height 1\nbytes used 20\nresult: Not enough memory available (0x30)\n",
         "Problem with input file 'in.bie': Not enough memory available\n"
         "(error code 0x30, 20 = 0x0014 BIE bytes and 0 pixel rows processed)\n"},
        {"a switch and an option in one cluster", {"-vx", "9", "in.bie"}, wide, "", 0,
         header_line(9, 1, 128, "VLENGTH TPBON (0x28)") +
             "20 SDNORM\nstripe 0 first row 0 rows 1 coded bytes 0 bits/pixel 0.0000\nstripes 1, coded bytes 0\n"
             "rows 1, height 1\nbytes used 22, unused 0\nresult: All OK (0x00)\n",
         ""},
        {"an empty input", {"in.bie"}, "", "", 1,
         "stripes 0, coded bytes 0\nrows 0, height 0\nbytes used 0\nresult: Unexpected end of input data stream "
         "(0x20)\n",
         "Problem with input file 'in.bie': Unexpected end of input data stream\n"
         "(error code 0x20, 0 = 0x0000 BIE bytes and 0 pixel rows processed)\n"},
        {"after \"--\" an argument beginning with '-' is a file name", {"--", "-v"}, "", "", 1, "",
         "Can't open input file '-v': " + system_text(ENOENT) + "\n"},
        {"an input file that cannot be opened", {"missing.bie"}, "", "", 1, "",
         "Can't open input file 'missing.bie': " + system_text(ENOENT) + "\n"},
        {"a second file argument calls the usage text", {"in.bie", "out"}, bie, "", 1, "", kUsage},
        {"an unknown option letter calls the usage text", {"-y", "5", "in.bie"}, bie, "", 1, "", kUsage},
        {"an option without its value calls the usage text", {"in.bie", "-x"}, bie, "", 1, "", kUsage},
        {"\"-\" after a file argument calls the usage text", {"in.bie", "-"}, bie, "", 1, "", kUsage},
    };
}

TEST(BifaxinfoProgram, CommandLinesGiveTheirReportsMessagesAndStatus)
{
    // A fresh sandbox per case, each with its own in.bie.
    for (const ProgramCase &c : program_cases()) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_file("in.bie", c.in_bie);
        RunResult r = box.run(BIFAXINFO_PATH, c.args, c.input, kArgv0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// On any stream that does not decode, the error report is bifaxdec's, word
// for word.
TEST(BifaxinfoProgram, ErrorReportIsBifaxdecs)
{
    std::mt19937 rng(5);
    const Bytes good = encode_image(30, make_test_image(30, 20, rng));
    // Each input fails to decode: half a stream, a cut header, an unknown marker, a NEWLEN behind
    // a finished stream, and an ATMOVE on a 2-row image.
    const std::vector<Bytes> inputs = {
        Bytes(good.begin(), good.begin() + good.size() / 2),
        Bytes(good.begin(), good.begin() + 7),
        bih(8, 1, 0, 1) + Bytes{0xFF, 0x09},
        good + Bytes{0xFF, 0x05} + be32_bytes(99),
        bih(8, 2) + atmove(0, 2),
    };
    for (const Bytes &bie : inputs) {
        Sandbox box;
        box.write_file("in.bie", text_of(bie));
        RunResult info = box.run(BIFAXINFO_PATH, {"in.bie"}, "", kArgv0);
        // bifaxdec run on the same file gives the message to compare with.
        RunResult dec = box.run(BIFAXDEC_PATH, {"in.bie", "out.pbm"});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(dec.status, 1);
        EXPECT_EQ(info.err, dec.err);
    }
}

// The manual's example: bifaxenc's output piped into bifaxinfo -v -, on a
// page whose stream has a COMMENT, an ATMOVE and a NEWLEN.
TEST(BifaxinfoProgram, ReportsWhatBifaxencWritesThroughAPipe)
{
    const uint32_t width = 200, height = 300;
    std::string pbm = "P4 200 300\n";
    std::mt19937 rng(3);
    // Rows 0 to 99 are sparse random dots, one pixel in 20 black. The rest are slanted stripes, 4
    // black pixels in each 9, shifting by one pixel every three rows.
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x += 8) {
            uint8_t byte = 0;
            for (uint32_t b = 0; b < 8; b++) {
                const bool black = y < 100 ? rng() % 20 == 0 : (x + b + y / 3) % 9 < 4;
                // Pixels go in from the top bit down, eight to a byte.
                byte = static_cast<uint8_t>(byte << 1 | black);
            }
            pbm += static_cast<char>(byte);
        }
    Sandbox box;
    box.write_file("page.pbm", pbm);
    // Test mode announces 400 rows and sets the real 300 after row 200, and the comment holds a
    // line end.
    RunResult enc = box.run(BIFAXENC_PATH, {"-C", "hello\nworld", "-Y", "400", "200", "page.pbm"});
    ASSERT_EQ(enc.status, 0);
    // "-" makes bifaxinfo read the BIE from standard input.
    RunResult r = box.run(BIFAXINFO_PATH, {"-v", "-"}, enc.out, kArgv0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The program's output must be the in-process report of the same bytes.
    EXPECT_EQ(r.out, report(bytes_of(enc.out), per_stripe()).text);
    for (const char *expected : {"20 COMMENT length 11 \"hello\\x0aworld\"\n", " ATMOVE row 0 offset ",
                                 " NEWLEN height 300\n", "rows 300, height 300\n", "result: All OK (0x00)\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(BifaxinfoProgram, ReadAndWriteFailuresAreReported)
{
    Sandbox box;
    // A directory given as input yields a read failure with EISDIR, and nothing on standard
    // output.
    ASSERT_EQ(mkdir(box.path("dir").c_str(), 0755), 0);
    RunResult r = box.run(BIFAXINFO_PATH, {"dir"}, "", kArgv0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Problem while reading input file 'dir': " + system_text(EISDIR) + "\n");

    box.write_file("in.bie", text_of(report_cases()[0].bie));
    // The shell redirects standard output to /dev/full and then execs the program, given as $0, so
    // the status is the program's own. The message names standard output <stdout>.
    r = box.run("/bin/sh", {"-c", "exec \"$0\" in.bie >/dev/full", BIFAXINFO_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Problem while writing output file '<stdout>': " + system_text(ENOSPC) + "\n");
}

} // namespace
