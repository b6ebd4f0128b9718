// SPDX-License-Identifier: MIT
// The bifaxenc program, run as a child process: command lines, PBM input,
// messages, exit statuses and the BIE it writes, compared with the library
// encoder driven directly.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bifax/bifax.h"
#include "support/run_program.h"

namespace {

using Rows = std::vector<std::string>; // bit-packed rows

// What the program is asked to do, for the reference encoding.
struct EncodeSetup {
    // Defaults stand for a run with no options. Options 8 is TPBON, the -p default in kUsage.
    // stripe_height 0 and max_at_offset -1 go to bifax_encoder_options as they stand. With them
    // the library must write what the program writes without -s and -m, and the header test
    // expects that header to show L0 128 and MX 127.
    int options = BIFAX_TPBON;
    uint32_t stripe_height = 0;
    int max_at_offset = -1;
    const char *comment = nullptr;
    // A nonzero value turns test mode on, as -Y yi yr does for the program: library_bie writes
    // this height into the header, adds VLENGTH, and sets the real height once row announce_after
    // has been coded.
    uint32_t announced_height = 0; // -Y yi
    uint32_t announce_after = 0;   // -Y yr
    // Stops coding after this many rows, to match what the program writes before a truncated input
    // fails; SIZE_MAX codes every row.
    size_t rows_passed = SIZE_MAX; // rows coded before the input failed
};

// Output callback for the encoder: context must point at the std::string being built, and each
// call appends its count bytes in the order the encoder hands them over.
void append(const uint8_t *bytes, uint32_t count, void *context)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), count);
}

// The BIE the library writes for `rows` with these settings.
std::string library_bie(uint32_t width, const Rows &rows, const EncodeSetup &s = EncodeSetup())
{
    std::string bie;
    const uint32_t height = static_cast<uint32_t>(rows.size());
    bifax_encoder_state e;
    // In test mode the header height is the announced one, otherwise the number of rows; the real
    // height is set later, in the loop.
    bifax_encoder_init(&e, width, s.announced_height != 0 ? s.announced_height : height, append, &bie);
    if (s.comment != nullptr) {
        e.comment = reinterpret_cast<const uint8_t *>(s.comment);
        e.comment_len = static_cast<uint32_t>(strlen(s.comment));
    }
    // VLENGTH is ORed in only in test mode, as the program does: the header test expects -Y 9 2 -p
    // 0 to give options 0x20, VLENGTH alone.
    bifax_encoder_options(&e, s.options | (s.announced_height != 0 ? BIFAX_VLENGTH : 0), s.stripe_height,
                          s.max_at_offset);
    Rows copy = rows; // the encoder clears padding bits in place
    // The loop ends at rows_passed, so a case can stop after as many rows as the program coded
    // before its input failed; nothing more reaches the encoder, and the bytes written so far are
    // returned.
    for (size_t y = 0; y < copy.size() && y < s.rows_passed; y++) {
        // A writable pointer into the copy, the form bifax_encode_line takes.
        auto row = [&](size_t i) { return reinterpret_cast<uint8_t *>(&copy[i][0]); };
        // Each row is coded with the one and two rows above it, and null where the image has no
        // such row, for rows 0 and 1.
        bifax_encode_line(&e, row(y), y >= 1 ? row(y - 1) : nullptr, y >= 2 ? row(y - 2) : nullptr);
        // Called once, right after the given row: with -Y 300 10 on 200 rows the header says 300,
        // and the height drops to 200 after row 10 is coded.
        if (s.announced_height != 0 && y == s.announce_after)
            bifax_encoder_set_height(&e, height);
    }
    return bie;
}

// Writes a raw PBM: "P4", width and height, then the packed rows as they stand, padding bits
// included; each row must already be (width + 7) / 8 bytes long.
std::string pbm_raw(uint32_t width, const Rows &rows)
{
    std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(rows.size()) + "\n";
    for (const std::string &r : rows)
        pbm += r;
    return pbm;
}

// Writes a plain PBM: one '0' or '1' per pixel, each followed by the separator, and a line end
// after each row; padding bits are never written.
std::string pbm_plain(uint32_t width, const Rows &rows, const std::string &separator = " ")
{
    std::string pbm = "P1\n" + std::to_string(width) + " " + std::to_string(rows.size()) + "\n";
    for (const std::string &r : rows) {
        // Pixel x is bit 7 - x % 8 of byte x / 8, so the first pixel is the top bit: the 9-pixel
        // row 6b 80 comes out as 0 1 1 0 1 0 1 1 1.
        for (uint32_t x = 0; x < width; x++)
            pbm += std::string((r[x / 8] >> (7 - x % 8)) & 1 ? "1" : "0") + separator;
        pbm += "\n";
    }
    return pbm;
}

// Rows of a pseudo-random image with some runs, padding bits set at random.
Rows random_rows(std::mt19937 &rng, uint32_t width, uint32_t height)
{
    // Every row starts as (width + 7) / 8 zero bytes, so setting bits with OR is enough.
    Rows rows(height, std::string((width + 7) / 8, '\0'));
    for (auto &r : rows) {
        // Each row starts with a random colour.
        int black = static_cast<int>(rng() % 2);
        for (char &byte : r) {
            for (int bit = 7; bit >= 0; bit--) {
                // The colour flips with chance one in six per bit, which gives runs six pixels
                // long on average. The loop covers whole bytes, so the padding bits past the width
                // get random values too.
                if (rng() % 6 == 0)
                    black ^= 1;
                byte = static_cast<char>(byte | (black << bit));
            }
        }
    }
    return rows;
}

// The system's text for an error number, used to build the exact messages the program prints after
// a failed open or write.
std::string system_text(int err) { return strerror(err); }

// The exact standard error of every usage error, compared byte for byte; it names the program
// bifaxenc whatever path the program is started under.
const char *const kUsage =
    "bifaxenc converter 2.1 (T.85 version) --\n"
    "creates bi-level image entity (BIE) as output file\n\n"
    "usage: bifaxenc [<options>] [<input-file> | -  [<output-file>]]\n\n"
    "options:\n\n"
    "  -s number\theight of a stripe\n"
    "  -m number\tmaximum adaptive template pixel horizontal offset (default 127)\n"
    "  -p number\toptions byte value: add TPBON=8, LRLTWO=64\n"
    "\t\t(default 8 = TPBON)\n"
    "  -C string\tadd the provided string as a comment marker segment\n"
    "  -Y yi yr\tannounce in header initially the larger image height yi\n"
    "\t\tand then announce after line yr has been encoded the real height\n"
    "\t\tusing NEWLEN marker (for testing NEWLEN and VLENGTH=1 function)\n\n";

// One run of the program in a fresh sandbox, and all that the run must leave behind.
struct ProgramCase {
    const char *what;
    std::vector<std::string> args;
    std::string input;                                       // standard input
    std::vector<std::pair<std::string, std::string>> files;  // put into the directory first
    int status;
    std::string err;      // exact standard error
    const char *output;   // output file to look at; nullptr: standard output
    // When false, the named output file must not exist after the run.
    bool output_exists;   // for a named output file
    std::string bie;      // expected output bytes
};

// Runs each case in its own Sandbox, so no file from one case reaches the next.
void run_cases(const std::vector<ProgramCase> &cases)
{
    for (const ProgramCase &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        // Collects every file the directory may hold afterwards: the case's input files and, when
        // it must exist, the output file.
        std::vector<std::string> expected_files;
        for (const auto &f : c.files) {
            box.write_file(f.first, f.second);
            expected_files.push_back(f.first);
        }
        RunResult r = box.run(BIFAXENC_PATH, c.args, c.input, "bifaxenc");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // With no named output file the BIE is expected on standard output; otherwise standard
        // output must stay empty.
        if (c.output == nullptr) {
            EXPECT_EQ(r.out, c.bie);
        } else {
            EXPECT_EQ(r.out, "");
            if (c.output_exists) {
                expected_files.push_back(c.output);
                EXPECT_EQ(box.read_file(c.output), c.bie);
            }
        }
        // Sorted before the comparison, so the files need not be given in order. The check fails
        // if the program leaves any other file, such as an output file left behind by refused
        // input.
        std::sort(expected_files.begin(), expected_files.end());
        EXPECT_EQ(box.files(), expected_files) << "no other file is created";
    }
}

// One row of eight black pixels, and the same image as a raw PBM whose header fields are separated
// only by spaces.
const Rows kBlackRow = {"\xff"};
const std::string kBlackPbm = "P4 8 1\n\xff";

TEST(Bifaxenc, UsageErrorsPrintTheUsageTextAndCreateNothing)
{
    // Each usage case offers the image both on standard input and as in.pbm, so a run that went
    // past the command line would have input to read. The expected result is status 1, exactly
    // kUsage, no output and no file but in.pbm.
    const auto usage = [](const char *what, std::vector<std::string> args) {
        return ProgramCase{what, std::move(args), kBlackPbm, {{"in.pbm", kBlackPbm}}, 1, kUsage, nullptr, false, ""};
    };
    run_cases({
        usage("unknown letter", {"-q", "in.pbm", "out.bie"}),
        usage("option letters are case-sensitive", {"-S", "5"}),
        usage("missing value", {"in.pbm", "out.bie", "-s"}),
        usage("test mode with one value", {"in.pbm", "-Y", "100"}),
        usage("dash as the second file argument", {"in.pbm", "-"}),
        usage("third file argument", {"in.pbm", "out.bie", "more"}),
        usage("third file argument after the switch", {"--", "in.pbm", "out.bie", "-"}),
    });
}

TEST(Bifaxenc, ChoosesStreamsFromTheFileArguments)
{
    // Every case here codes the same one-row image, so only the choice of streams differs between
    // them.
    const std::string bie = library_bie(8, kBlackRow);
    EncodeSetup stripes3;
    stripes3.stripe_height = 3;
    // A lone dash is standard input in the first file position. After "--", a dash and any
    // argument beginning with one are file names, so "--" "-" reads a file called "-" and writes
    // to standard output. The last case puts -s 3 after the first file name, so options are read
    // between file arguments too.
    run_cases({
        {"no arguments: standard input to standard output", {}, kBlackPbm, {}, 0, "", nullptr, false, bie},
        {"dash reads standard input", {"-", "out.bie"}, kBlackPbm, {}, 0, "", "out.bie", true, bie},
        {"input file to standard output", {"in.pbm"}, "", {{"in.pbm", kBlackPbm}}, 0, "", nullptr, false, bie},
        {"input file to output file", {"in.pbm", "out.bie"}, "", {{"in.pbm", kBlackPbm}}, 0, "", "out.bie", true,
         bie},
        {"after -- arguments beginning with a dash are file names", {"--", "-in.pbm", "-out.bie"}, "",
         {{"-in.pbm", kBlackPbm}}, 0, "", "-out.bie", true, bie},
        {"after -- a lone dash is a file name", {"--", "-"}, "", {{"-", kBlackPbm}}, 0, "", nullptr, false, bie},
        {"options between file arguments", {"in.pbm", "-s", "3", "out.bie"}, "", {{"in.pbm", kBlackPbm}}, 0, "",
         "out.bie", true, library_bie(8, kBlackRow, stripes3)},
    });
}

TEST(Bifaxenc, EmptiesAnExistingOutputFile)
{
    // Puts 100 bytes in the output file first: afterwards the file must hold exactly the BIE, with
    // none of those bytes left over.
    Sandbox box;
    box.write_file("in.pbm", kBlackPbm);
    box.write_file("out.bie", std::string(100, 'z'));
    RunResult r = box.run(BIFAXENC_PATH, {"in.pbm", "out.bie"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.read_file("out.bie"), library_bie(8, kBlackRow));
}

TEST(Bifaxenc, PassesOptionsToTheEncoder)
{
    // A fixed seed makes the images, and so the expected bytes, the same on every run.
    std::mt19937 rng(1);
    // 13 pixels wide gives two bytes per row with three padding bits. 200 rows make more than one
    // stripe at the 128 rows the header shows by default.
    const Rows ten = random_rows(rng, 13, 10);
    const Rows tall = random_rows(rng, 40, 200);
    const std::string ten_pbm = pbm_raw(13, ten), tall_pbm = pbm_raw(40, tall);
    EncodeSetup stripes5;
    stripes5.stripe_height = 5;
    EncodeSetup test_mode;
    test_mode.announced_height = 300;
    test_mode.announce_after = 10;
    // The announced height equals the real 200 rows, so this case shows what test mode writes when
    // the height does not change.
    EncodeSetup same_height = test_mode;
    same_height.announced_height = 200;
    EncodeSetup comment;
    // The comment holds the bytes ff 02, which must reach the encoder unchanged through the
    // command line.
    comment.comment = "made by bifaxenc \xff\x02";
    EncodeSetup lrltwo_mx;
    // 64 is LRLTWO, and 8 limits the adaptive template offset.
    lrltwo_mx.options = 64;
    lrltwo_mx.max_at_offset = 8;
    EncodeSetup no_tp;
    no_tp.options = 0;
    // In "-sm 5 7" the cluster gives -s the value 5 and the m has no effect, so 7 is left as the
    // input file name; this is why a file named 7 holds the image. "-Y 0 5" must give the plain
    // encoding, with no VLENGTH and no NEWLEN.
    run_cases({
        {"a cluster takes only its first letter's value: -sm 5 7", {"-sm", "5", "7"}, "", {{"7", ten_pbm}}, 0, "",
         nullptr, false, library_bie(13, ten, stripes5)},
        {"stripe height", {"-s", "5"}, ten_pbm, {}, 0, "", nullptr, false, library_bie(13, ten, stripes5)},
        {"test mode announces a larger height first", {"-Y", "300", "10"}, tall_pbm, {}, 0, "", nullptr, false,
         library_bie(40, tall, test_mode)},
        {"test mode with the real height only sets VLENGTH", {"-Y", "200", "10"}, tall_pbm, {}, 0, "", nullptr,
         false, library_bie(40, tall, same_height)},
        {"-Y 0 means no test mode", {"-Y", "0", "5"}, tall_pbm, {}, 0, "", nullptr, false, library_bie(40, tall)},
        {"comment", {"-C", comment.comment}, ten_pbm, {}, 0, "", nullptr, false, library_bie(13, ten, comment)},
        {"two-line template and AT offset", {"-p", "64", "-m", "8"}, tall_pbm, {}, 0, "", nullptr, false,
         library_bie(40, tall, lrltwo_mx)},
        {"no typical prediction", {"-p", "0"}, tall_pbm, {}, 0, "", nullptr, false, library_bie(40, tall, no_tp)},
    });
}

// Header fields checked byte by byte, so that an option lost on its way to
// the encoder shows even where the library would agree with itself.
TEST(Bifaxenc, HeaderCarriesTheGivenSettings)
{
    std::mt19937 rng(2);
    // Seven rows of 20 pixels, so the header must say width 20, and height 7 unless test mode
    // announces more.
    const std::string pbm = pbm_raw(20, random_rows(rng, 20, 7));
    // Expected header fields per command line. MX is byte 16 and the options byte is byte 19;
    // height and stripe height are the 32-bit fields at bytes 8 and 12. As the table shows, -m 200
    // gives 127, -p -1 gives 0x28, and -s -1 comes out as 4294967295.
    const struct {
        std::vector<std::string> args;
        uint8_t mx, options;
        uint32_t height, stripe_height;
    } cases[] = {
        {{}, 127, 0x08, 7, 128},
        {{"-m", "8"}, 8, 0x08, 7, 128},
        {{"-m", "200"}, 127, 0x08, 7, 128},
        {{"-m", "0"}, 0, 0x08, 7, 128},
        {{"-p", "0"}, 127, 0x00, 7, 128},
        {{"-p", "64"}, 127, 0x40, 7, 128},
        {{"-p", "72"}, 127, 0x48, 7, 128},
        {{"-p", "-1"}, 127, 0x28, 7, 128},
        {{"-s", "3"}, 127, 0x08, 7, 3},
        {{"-s", "-1"}, 127, 0x08, 7, 4294967295u},
        {{"-Y", "9", "2", "-p", "0"}, 127, 0x20, 9, 128},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult r = run_program(BIFAXENC_PATH, c.args, pbm);
        ASSERT_EQ(r.status, 0) << r.err;
        // The BIH is 20 bytes, so every read below stays inside the output.
        ASSERT_GE(r.out.size(), 20u);
        // Reads a big-endian 32-bit field. Each byte is cast to uint8_t first, so bytes from 0x80
        // up do not sign-extend.
        auto u32 = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<uint8_t>(r.out[at]) << 24 |
                                         static_cast<uint8_t>(r.out[at + 1]) << 16 |
                                         static_cast<uint8_t>(r.out[at + 2]) << 8 | static_cast<uint8_t>(r.out[at + 3]));
        };
        // Bytes 0 to 3 are DL 0, D 0, P 1 and fill 0, the same for every command line.
        EXPECT_EQ(r.out.substr(0, 4), std::string("\0\0\1\0", 4));
        EXPECT_EQ(u32(4), 20u);
        EXPECT_EQ(u32(8), c.height);
        EXPECT_EQ(u32(12), c.stripe_height);
        EXPECT_EQ(static_cast<uint8_t>(r.out[16]), c.mx);
        EXPECT_EQ(static_cast<uint8_t>(r.out[19]), c.options);
    }
}

TEST(Bifaxenc, TestModeAnnouncesTheRealHeightAfterTheStripeOfTheGivenRow)
{
    std::mt19937 rng(3);
    const std::string pbm = pbm_raw(40, random_rows(rng, 40, 200));
    RunResult r = run_program(BIFAXENC_PATH, {"-Y", "300", "10"}, pbm);
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x012c is the announced 300. The NEWLEN segment is ESC, the code 05 and the real height 0xc8
    // = 200.
    const std::string header_height("\0\0\x01\x2c", 4), newlen("\xff\x02\xff\x05\0\0\0\xc8", 8);
    EXPECT_EQ(r.out.substr(8, 4), header_height);
    // 0x28 is VLENGTH with TPBON.
    EXPECT_EQ(static_cast<uint8_t>(r.out[19]), 0x28);
    // Coded data never holds ESC followed by anything but 0x00, so the first
    // ESC SDNORM ends the first stripe (rows 0 to 127): NEWLEN follows it.
    size_t first_end = r.out.find("\xff\x02", 20);
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(r.out.substr(first_end, 8), newlen);
    // Searching on from the end of the first NEWLEN must find no other ESC 05 pair.
    EXPECT_EQ(r.out.find("\xff\x05", first_end + 8), std::string::npos) << "only one NEWLEN";
    // The stream still ends with the SDNORM that closes its last stripe.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\xff\x02");
}

TEST(Bifaxenc, ReadsPbmHeadersAndRows)
{
    // 'x' is the single byte 0x78, so {"x"} stands for one row of eight pixels.
    const std::string bie8x1 = library_bie(8, {"x"});
    // The 9-pixel row 0 1 1 0 1 0 1 1 1, packed from the top bit down as 6b 80.
    const std::string bie9 = library_bie(9, {"\x6b\x80"});
    std::mt19937 rng(4);
    const Rows image = random_rows(rng, 21, 9);
    const std::string bie21 = library_bie(21, image);
    // A case that must be accepted from standard input and give the BIE shown.
    const auto ok = [](const char *what, const std::string &input, const std::string &bie) {
        return ProgramCase{what, {}, input, {}, 0, "", nullptr, false, bie};
    };
    // Traced examples. In "P4 8 1#x\n" the '#' after the height is the one dropped character, and
    // 'x' is the row. In "0110 1 1 ..." the number 0110 is one pixel whose lowest bit is 0, and
    // eight more follow, nine in all. The numbers 2 3 3 2 3 4 5 7 9 have the lowest bits 0 1 1 0 1
    // 0 1 1 1, the same row as bie9.
    run_cases({
        ok("comments before the magic number and between the fields", "# made by hand\nP4\n# size\n8 1\nx", bie8x1),
        ok("letters and signs before the numbers are skipped", "P4 w=8 h=1 x", bie8x1),
        ok("one character after the height is dropped, even a '#'", "P4 8 1#x\n", bie8x1),
        ok("trailing bytes after the last row are ignored", "P4 8 1\nxtrailing bytes", bie8x1),
        ok("plain pixels separated by spaces", "P1\n9 1\n0 1 1 0 1 0 1 1 1\n", bie9),
        ok("plain pixels separated by commas", "P1\n9 1\n0,1,1,0,1,0,1,1,1\n", bie9),
        ok("raw padding bits do not matter", std::string("P4 9 1\n\x6b\xff"), bie9),
        ok("digits without separators are one pixel", "P1 9 1 0110 1 1 0 1 0 1 1 1", library_bie(9, {"\x6b\x80"})),
        ok("a pixel is the lowest bit of its number", "P1 9 1 2 3 3 2 3 4 5 7 9", bie9),
        ok("the last plain pixel may end the file", "P1 9 1 0 1 1 0 1 0 1 1 1", bie9),
        ok("plain rows of an image", pbm_plain(21, image), bie21),
        ok("plain rows without line ends", pbm_plain(21, image, ","), bie21),
        ok("raw rows of an image", pbm_raw(21, image), bie21),
    });
}

TEST(Bifaxenc, RefusedInputLeavesNoOutputFile)
{
    // The messages are exact, and each refused case ends with status 1.
    const std::string not_pbm = "Input file 'in.pbm' does not look like a PBM file!\n";
    const std::string zero = "Image dimensions must be positive!\n";
    const std::string large = "Image dimensions must not exceed 4294967295!\n";
    // Each refused case reads in.pbm and names out.bie; output_exists false means no out.bie may
    // be left behind.
    const auto refused = [](const char *what, const std::string &input, const std::string &err) {
        return ProgramCase{what, {"in.pbm", "out.bie"}, "", {{"in.pbm", input}}, 1, err, "out.bie", false, ""};
    };
    // "P4\n" with no numbers gets the dimensions message, not the PBM one, and a number above
    // 4294967295 in either field gets the size message.
    run_cases({
        refused("empty input", "", not_pbm),
        refused("grey map", "P2 1 1 1 1", not_pbm),
        refused("raw grey map", "P5 1 1 255 \x01", not_pbm),
        refused("space inside the magic number", "P 4 8 1 x", not_pbm),
        refused("only a comment", "# P4 8 1\n", not_pbm),
        refused("zero width", "P4 0 1 ", zero),
        refused("zero height", "P1 1 0 ", zero),
        refused("no numbers", "P4\n", zero),
        refused("width beyond 32 bits", "P4 4294967296 1 \xff", large),
        refused("height beyond 32 bits", "P1 1 99999999999999999999 1", large),
        {"standard input is named <stdin>", {}, "P6 1 1 255 ", {}, 1,
         "Input file '<stdin>' does not look like a PBM file!\n", nullptr, false, ""},
        {"missing input file", {"missing.pbm", "out.bie"}, "", {}, 1,
         "Can't open input file 'missing.pbm': " + system_text(ENOENT) + "\n", "out.bie", false, ""},
        {"output file that cannot be created", {"in.pbm", "no/out.bie"}, "", {{"in.pbm", kBlackPbm}}, 1,
         "Can't open output file 'no/out.bie': " + system_text(ENOENT) + "\n", "no/out.bie", false, ""},
    });
}

TEST(Bifaxenc, InputEndingWithinARowKeepsTheRowsBefore)
{
    std::mt19937 rng(5);
    // 16 pixels wide gives two bytes per row, so the raw file is its header followed by six row
    // bytes.
    const Rows image = random_rows(rng, 16, 3);
    const std::string pbm = pbm_raw(16, image);
    const auto passed = [](size_t rows) {
        EncodeSetup s;
        s.rows_passed = rows;
        return s;
    };
    // What the library writes for the first two rows only: the expected output when the third row
    // is incomplete.
    const std::string cut_bie = library_bie(16, image, passed(2));
    // The expected bytes must be longer than the 20-byte header, so the cut cases that expect them
    // do show coded rows.
    ASSERT_GT(cut_bie.size(), 20u);
    const std::string end_in = "Unexpected end of input file 'in.pbm'!\n";
    // Unlike refused input, a cut input leaves out.bie in place, holding the rows before the cut,
    // or empty when no row was complete. Every case gives status 1 and the end-of-input message.
    const auto cut = [&](const char *what, const std::string &input, const std::string &bie) {
        return ProgramCase{what, {"in.pbm", "out.bie"}, "", {{"in.pbm", input}}, 1, end_in, "out.bie", true, bie};
    };
    // Traces: cutting 1 or 2 bytes loses part or all of row 2 and keeps two rows; cutting 5 leaves
    // one byte of row 0, so nothing is coded. In "P1 3 2 1 0 1", row 0 is 1 0 1, packed as a0; its
    // second row is a zero byte, there only to give the image height 2, and passed(1) stops before
    // coding it.
    run_cases({
        cut("raw input cut within the last row", pbm.substr(0, pbm.size() - 1), cut_bie),
        cut("raw input cut at the start of the last row", pbm.substr(0, pbm.size() - 2), cut_bie),
        cut("raw input cut within the first row", pbm.substr(0, pbm.size() - 5), ""),
        cut("raw input ending with the header", "P4 8 2", ""),
        cut("plain input missing its last pixel", "P1 3 1 1 0", ""),
        cut("plain input missing its second row", "P1 3 2 1 0 1", library_bie(3, {"\xa0", std::string(1, 0)}, passed(1))),
        {"standard input is named <stdin>", {}, "P4 8 2\n\x01", {}, 1, "Unexpected end of input file '<stdin>'!\n",
         nullptr, false, library_bie(8, {"\x01", std::string(1, 0)}, passed(1))},
    });
}

TEST(Bifaxenc, ReportsAFailedWrite)
{
    // /dev/full takes no data: every write to it fails with ENOSPC.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    std::mt19937 rng(6);
    for (uint32_t height : {1u, 2000u}) { // all in the buffer at the end, or failing during the run
        // "-" reads the image from standard input, so /dev/full is the only file named.
        RunResult r = run_program(BIFAXENC_PATH, {"-", "/dev/full"}, pbm_raw(64, random_rows(rng, 64, height)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Problem while writing output file '/dev/full': " + system_text(ENOSPC) + "\n");
    }
}

TEST(Bifaxenc, ShowsTheReducedProgramNameInTheUsageText)
{
    // Each name, whether it has a path with slashes, a path with backslashes and a .exe ending, or
    // neither, must still show as bifaxenc in the usage text.
    for (const char *argv0 : {"/usr/local/bin/bifaxenc", "bin\\bifaxenc.exe", "bifaxenc"}) {
        // -? is no known option, so each run prints the usage text and ends with status 1.
        RunResult r = run_program(BIFAXENC_PATH, {"-?"}, "", "", argv0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage) << argv0;
    }
}

// Many images, both PBM types and assorted options: the program writes what
// the library writes for the same rows.
TEST(Bifaxenc, AgreesWithTheLibraryOnGeneratedImages)
{
    // Seed 85 fixes the 24 images and their settings.
    std::mt19937 rng(85);
    for (int i = 0; i < 24; i++) {
        // Widths from 1 to 90 give every count of padding bits; heights run from 1 to 60.
        const uint32_t width = 1 + rng() % 90, height = 1 + rng() % 60;
        const Rows rows = random_rows(rng, width, height);
        EncodeSetup s;
        std::vector<std::string> args;
        // TPBON (8) and LRLTWO (64) are each on with chance one half, and the same value goes on
        // the command line.
        s.options = static_cast<int>(rng() % 2 ? 8 : 0) | static_cast<int>(rng() % 2 ? 64 : 0);
        args = {"-p", std::to_string(s.options)};
        if (rng() % 2) {
            // Each setting is drawn once and written both into s and into args, so the reference
            // encoding and the command line agree.
            s.stripe_height = 1 + rng() % 20;
            args.insert(args.end(), {"-s", std::to_string(s.stripe_height)});
        }
        if (rng() % 2) {
            s.max_at_offset = static_cast<int>(rng() % 20);
            args.insert(args.end(), {"-m", std::to_string(s.max_at_offset)});
        }
        // One image in three uses test mode: the header announces 1 to 10 rows more than the image
        // has, and the real height follows after a row chosen from 0 to height - 1.
        if (rng() % 3 == 0) {
            s.announced_height = height + 1 + rng() % 10;
            s.announce_after = rng() % height;
            args.insert(args.end(), {"-Y", std::to_string(s.announced_height), std::to_string(s.announce_after)});
        }
        // Odd-numbered images go in as plain PBM, even-numbered ones as raw.
        const std::string pbm = i % 2 ? pbm_plain(width, rows) : pbm_raw(width, rows);
        SCOPED_TRACE(testing::Message() << "image " << i << ": " << width << "x" << height);
        RunResult r = run_program(BIFAXENC_PATH, args, pbm);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, library_bie(width, rows, s));
    }
}

// The sample page through both programs, under several settings, comes back
// byte for byte (its header has the layout the decoder writes).
TEST(Bifaxenc, SamplePageSurvivesTheRoundTrip)
{
    const std::string sample = read_file_bytes(BIFAX_TEST_DATA "/sample.pbm");
    ASSERT_FALSE(sample.empty());
    // Settings: defaults; LRLTWO with TPBON; no prediction with 7-row stripes; AT offset 0 with
    // 1-row stripes; and test mode with a comment.
    const std::vector<std::vector<std::string>> settings = {
        {}, {"-p", "72"}, {"-p", "0", "-s", "7"}, {"-m", "0", "-s", "1"}, {"-Y", "4000", "150", "-C", "page 1"},
    };
    for (const auto &args : settings) {
        std::string joined;
        for (const auto &a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult enc = run_program(BIFAXENC_PATH, args, sample);
        ASSERT_EQ(enc.status, 0) << enc.err;
        // The BIE must be under an eighth of the PBM's size.
        EXPECT_LT(enc.out.size(), sample.size() / 8) << "a page of text and lines compresses well";
        // A named file, so that the decoder can correct the height in place.
        Sandbox box;
        RunResult dec = box.run(BIFAXDEC_PATH, {"-", "page.pbm"}, enc.out);
        ASSERT_EQ(dec.status, 0) << dec.err;
        // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints a short message instead of both
        // whole pages.
        EXPECT_TRUE(box.read_file("page.pbm") == sample) << "decoded page differs";
    }
}

} // namespace
