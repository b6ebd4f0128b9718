// SPDX-License-Identifier: MIT
// The bifaxdec program, run as a child process: command lines, the PBM it
// writes, the interruption notice, the error report, messages and exit
// statuses.  Its inputs come from the library encoder or are crafted bytes.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bifax/bifax.h"
#include "support/encode_util.h"
#include "support/run_program.h"

// The address and thread sanitizers reserve more address space at start-up
// than a memory limit leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BIFAX_SANITIZER_RESERVES_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BIFAX_SANITIZER_RESERVES_MEMORY 1
#endif
#endif

namespace {

const char *const kArgv0 = "/opt/bin/bifaxdec";

const char *const kUsage =
    "bifaxdec converter 2.1 (T.85 version) --\n"
    "reads a bi-level image entity (BIE) as input file\n\n"
    "usage: bifaxdec [<input-file> | -  [<output-file>]]\n\n"
    "options:\n\n"
    "  -x number\tmaximum number of pixels per line for which memory\n"
    "\t\tis allocated (default: 8192)\n"
    "  -y number\tinterrupt decoder after this number of lines\n"
    "  -B number\tinput buffer size\n\n";

std::string bytes_of(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::string system_text(int err) { return strerror(err); }

std::string number_field(unsigned long n)
{
    char field[16];
    snprintf(field, sizeof field, "%10lu\n", n);
    return field;
}

// The PBM the program writes: header with `header_height`, then the rows
// with their padding bits cleared.
std::string pbm(uint32_t width, uint32_t header_height, const Image &rows)
{
    std::string out = "P4\n" + number_field(width) + number_field(header_height);
    const uint8_t pad_mask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    for (Row r : rows) {
        if (!r.empty())
            r.back() &= pad_mask;
        out += bytes_of(r);
    }
    return out;
}

// A bi-level image header with the given fields; the rest is what the
// decoder accepts (one plane, one layer, MY 0).
std::string bih(uint32_t width, uint32_t height, uint32_t stripe_height, uint8_t options)
{
    std::string h = {0, 0, 1, 0};
    for (uint32_t v : {width, height, stripe_height})
        for (int shift = 24; shift >= 0; shift -= 8)
            h += static_cast<char>(v >> shift);
    h += {0, 0, 0, static_cast<char>(options)};
    return h;
}

std::string error_report(const std::string &input, int code, unsigned long bytes, unsigned long rows)
{
    char text[256];
    snprintf(text, sizeof text,
             "Problem with input file '%s': %s\n"
             "(error code 0x%02x, %lu = 0x%04lx BIE bytes and %lu pixel rows processed)\n",
             input.c_str(), bifax_strerror(code), static_cast<unsigned>(code), bytes, bytes, rows);
    return text;
}

std::string interruption(unsigned long rows, unsigned long bytes)
{
    return "Decoding interrupted after " + std::to_string(rows) + " lines and " + std::to_string(bytes) +
           " BIE bytes ... continuing ...\n";
}

// How many bytes the library decoder has consumed when it stops after
// `limit` rows, the stream given in one piece as the program does with its
// default buffer.
uint32_t bytes_at_interruption(const std::vector<uint8_t> &bie, uint32_t width, uint32_t limit)
{
    std::vector<uint8_t> line(3 * row_bytes(width));
    auto stop = [](const bifax_decoder_state *, const uint8_t *, uint32_t, uint32_t index, void *context) {
        return static_cast<int>(index + 1 == *static_cast<uint32_t *>(context));
    };
    bifax_decoder_state d;
    bifax_decoder_init(&d, line.data(), static_cast<uint32_t>(line.size()), stop, &limit);
    uint32_t used = 0;
    int result = bifax_decode(&d, bie.data(), static_cast<uint32_t>(bie.size()), &used);
    if (result == BIFAX_MORE_INPUT)
        result = bifax_decoder_finish(&d);
    EXPECT_EQ(result, BIFAX_INTERRUPTED);
    return used;
}

Image test_image(uint32_t width, uint32_t height, unsigned seed)
{
    std::mt19937 rng(seed);
    return make_test_image(width, height, rng);
}

// Inputs shared by the cases below.
struct Fixtures {
    // 10 rows, 20 pixels wide; with VLENGTH (the encoder's default) the last
    // stripe ends only with the end of input, without it at its SDNORM.
    Image ten = test_image(20, 10, 5);
    std::vector<uint8_t> ten_bie = encode_image(20, ten);
    std::vector<uint8_t> ten_bie_fixed;
    // 37 pixels wide, 30 rows, announced as 50 and lowered by NEWLEN after
    // the stripe holding row 10, as bifaxenc -Y 50 10 -s 8 writes it.
    Image lowered = test_image(37, 30, 7);
    std::vector<uint8_t> lowered_bie;
    Image eight = test_image(8, 3, 1);
    Image nine = test_image(9, 3, 2);
    // Two stripes of 2 rows, then ABORT, in an image announced with 10 rows.
    Image aborted = test_image(16, 4, 3);
    std::vector<uint8_t> aborted_bie;

    Fixtures()
    {
        EncodeSettings fixed;
        fixed.options = BIFAX_TPBON;
        ten_bie_fixed = encode_image(20, ten, fixed);

        EncodeSettings announce;
        announce.options = BIFAX_TPBON | BIFAX_VLENGTH;
        announce.stripe_height = 8;
        announce.height = 50;
        announce.announce_after = 11;
        announce.announced_height = 30;
        lowered_bie = encode_image(37, lowered, announce);

        EncoderHarness enc(16, 10);
        enc.options(-1, 2, -1);
        enc.rows(aborted);
        enc.abort();
        aborted_bie = enc.log.bytes();
    }
};

const Fixtures &fixtures()
{
    static const Fixtures f;
    return f;
}

struct ProgramCase {
    std::string what;
    std::vector<std::string> args;
    std::string in_bie;      // written as in.bie
    std::string input;       // standard input
    int status;
    std::string out;         // exact standard output
    std::string err;         // exact standard error
    bool out_file_exists;    // out.pbm afterwards
    std::string out_file;    // its contents
};

std::vector<ProgramCase> program_cases()
{
    const Fixtures &f = fixtures();
    const std::string ten_pbm = pbm(20, 10, f.ten);
    const std::string ten_bie = bytes_of(f.ten_bie);
    const std::string ten_fixed = bytes_of(f.ten_bie_fixed);
    const std::string lowered_bie = bytes_of(f.lowered_bie);
    // Written by other encoders after the last stripe end: marker segments
    // may stand between stripes.
    const std::string trailing_comment = std::string("\xff\x07\0\0\0\x05", 6) + "peers";
    const std::string lowered_pbm = pbm(37, 30, f.lowered);
    const std::string eight_bie = bytes_of(encode_image(8, f.eight));
    const std::string nine_bie = bytes_of(encode_image(9, f.nine));
    const uint32_t ten_at_5 = bytes_at_interruption(f.ten_bie, 20, 5);
    const uint32_t fixed_at_5 = bytes_at_interruption(f.ten_bie_fixed, 20, 5);
    const uint32_t fixed_at_10 = bytes_at_interruption(f.ten_bie_fixed, 20, 10);
    const std::vector<std::string> in_out = {"in.bie", "out.pbm"};
    auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), in_out.begin(), in_out.end());
        return options;
    };

    return {
        {"a stream is decoded into a raw PBM with fixed-width number fields", in_out, ten_bie, "", 0, "", "",
         true, ten_pbm},
        {"without VLENGTH the image ends at its last SDNORM", in_out, ten_fixed, "", 0, "", "", true, ten_pbm},
        {"input after the end of an image without VLENGTH is not read", in_out, ten_fixed + "junk", "", 0, "", "",
         true, ten_pbm},
        {"-B 1 feeds one byte at a time and gives the same PBM", with({"-B", "1"}), ten_bie, "", 0, "", "", true,
         ten_pbm},
        {"a COMMENT after the last SDNORM of a VLENGTH stream leaves the image complete", in_out,
         ten_bie + trailing_comment, "", 0, "", "", true, ten_pbm},
        {"a COMMENT after the last SDNORM, fed one byte at a time", with({"-B", "1"}), ten_bie + trailing_comment,
         "", 0, "", "", true, ten_pbm},
        {"an empty input is reported as an early end and leaves the output file empty", in_out, "", "", 1, "",
         error_report("in.bie", BIFAX_MORE_INPUT, 0, 0), true, ""},
        {"a stream cut inside the header is an early end", in_out, ten_bie.substr(0, 11), "", 1, "",
         error_report("in.bie", BIFAX_MORE_INPUT, 11, 0), true, ""},

        // Interruption and resumption on the rest of the same block.
        {"-y 5 reports the interruption once on standard output and keeps the PBM whole", with({"-y", "5"}),
         ten_bie, "", 0, interruption(5, ten_at_5), "", true, ten_pbm},
        {"-y 5 without VLENGTH", with({"-y", "5"}), ten_fixed, "", 0, interruption(5, fixed_at_5), "", true,
         ten_pbm},
        {"-y 10 interrupts after the last row, while the input's end is handled", with({"-y", "10"}), ten_bie, "",
         0, interruption(10, ten_bie.size()), "", true, ten_pbm},
        {"-y 10 interrupts after the last row at the final SDNORM", with({"-y", "10"}), ten_fixed, "", 0,
         interruption(10, fixed_at_10), "", true, ten_pbm},
        {"-y 5 with -B 1 counts the bytes fed so far", with({"-y", "5", "-B", "1"}), ten_fixed, "", 0,
         interruption(5, fixed_at_5), "", true, ten_pbm},
        {"-y 11 on 10 rows never interrupts", with({"-y", "11"}), ten_bie, "", 0, "", "", true, ten_pbm},

        // Height lowered at the end of the stream.
        {"a height lowered by NEWLEN is corrected in the header", in_out, lowered_bie, "", 0, "", "", true,
         lowered_pbm},
        {"a height lowered by NEWLEN is corrected in the header, input fed bytewise", with({"-B", "1"}),
         lowered_bie, "", 0, "", "", true, lowered_pbm},
        {"a header that cannot be corrected on standard output is a failure", {"in.bie"}, lowered_bie, "", 1,
         pbm(37, 50, f.lowered),
         "Problem while updating height in output file '<stdout>': " + system_text(ESPIPE) + "\n", false, ""},
        // 8 of the 10 rows are out when the NEWLEN lowers the height to 4:
        // the image is 4 rows, and the file must hold those 4 under a header
        // that says 4.
        {"a NEWLEN below the rows already written cuts the file to the lowered height", in_out,
         ten_bie + std::string("\xff\x05\0\0\0\x04", 6), "", 0, "", "", true,
         pbm(20, 4, Image(f.ten.begin(), f.ten.begin() + 4))},
        {"a NEWLEN below the rows already written fails on standard output, which cannot be cut", {"in.bie"},
         ten_bie + std::string("\xff\x05\0\0\0\x04", 6), "", 1, pbm(20, 10, Image(f.ten.begin(), f.ten.begin() + 8)),
         "Problem while updating height in output file '<stdout>': " + system_text(ESPIPE) + "\n", false, ""},
        {"a stream that lowers its height to 0 before any row gives a header without rows", in_out,
         bih(8, 5, 128, BIFAX_VLENGTH) + "\xff\x05" + std::string(4, '\0') + "\xff\x02", "", 0, "", "", true,
         pbm(8, 0, {})},

        // Width limit.
        {"-x 8 refuses a 9-pixel-wide stream after its header", with({"-x", "8"}), nine_bie, "", 1, "",
         error_report("in.bie", BIFAX_NO_MEMORY, 20, 0), true, ""},
        {"-x 8 accepts an 8-pixel-wide stream", with({"-x", "8"}), eight_bie, "", 0, "", "", true,
         pbm(8, 3, f.eight)},
        {"-x 0 refuses every stream", with({"-x", "0"}), eight_bie, "", 1, "",
         error_report("in.bie", BIFAX_NO_MEMORY, 20, 0), true, ""},

        // Failures reported by the decoder keep what was written.
        {"an ABORT keeps the header and the rows before it", in_out, bytes_of(f.aborted_bie), "", 1, "",
         error_report("in.bie", BIFAX_ABORTED, f.aborted_bie.size(), 4), true, pbm(16, 10, f.aborted)},
        {"bytes used after an interruption count in the report", with({"-y", "2"}), bytes_of(f.aborted_bie), "",
         1, interruption(2, bytes_at_interruption(f.aborted_bie, 16, 2)),
         error_report("in.bie", BIFAX_ABORTED, f.aborted_bie.size(), 4), true, pbm(16, 10, f.aborted)},
        {"an unknown marker is reported with its class", in_out, bih(8, 1, 1, 0) + "\xff\x01", "", 1, "",
         error_report("in.bie", BIFAX_BAD_MARKER, 22, 0), true, ""},
        {"a header failing a check gives its sub-code", in_out, bih(0, 1, 1, 0), "", 1, "",
         error_report("in.bie", BIFAX_INVALID_XD_ZERO, 20, 0), true, ""},

        // Standard input and output.
        {"no file arguments: standard input to standard output", {}, "", ten_bie, 0, ten_pbm, "", false, ""},
        {"one file argument writes standard output", {"in.bie"}, ten_bie, "", 0, ten_pbm, "", false, ""},
        {"with the PBM on standard output the interruption notice goes to standard error", {"-y", "5", "in.bie"},
         ten_bie, "", 0, ten_pbm, interruption(5, ten_at_5), false, ""},
        {"\"-\" reads standard input into a named file", {"-", "out.pbm"}, "", ten_bie, 0, "", "", true, ten_pbm},
        {"an empty standard input is reported under its display name", {}, "", "", 1, "",
         error_report("<stdin>", BIFAX_MORE_INPUT, 0, 0), false, ""},
        {"after \"--\" an argument beginning with '-' is a file name", {"--", "-in.bie", "out.pbm"}, "", "", 1, "",
         "Can't open input file '-in.bie': " + system_text(ENOENT) + "\n", false, ""},

        // Usage.
        {"-B 0 calls the usage text", with({"-B", "0"}), ten_bie, "", 1, "", kUsage, false, ""},
        {"\"-\" as the second file argument calls the usage text", {"in.bie", "-"}, ten_bie, "", 1, "", kUsage,
         false, ""},
        {"a third file argument calls the usage text", {"in.bie", "out.pbm", "more"}, ten_bie, "", 1, "", kUsage,
         false, ""},
        {"an unknown option letter calls the usage text", with({"-X", "8"}), ten_bie, "", 1, "", kUsage, false,
         ""},
        {"an option without its value calls the usage text", {"in.bie", "out.pbm", "-y"}, ten_bie, "", 1, "",
         kUsage, false, ""},

        // Files that cannot be used.
        {"an input file that cannot be opened", {"missing.bie", "out.pbm"}, ten_bie, "", 1, "",
         "Can't open input file 'missing.bie': " + system_text(ENOENT) + "\n", false, ""},
        {"an output file that cannot be opened", {"in.bie", "nodir/out.pbm"}, ten_bie, "", 1, "",
         "Can't open output file 'nodir/out.pbm': " + system_text(ENOENT) + "\n", false, ""},
        {"a full device is reported when the output is closed", {"in.bie", "/dev/full"}, ten_bie, "", 1, "",
         "Problem while writing output file '/dev/full': " + system_text(ENOSPC) + "\n", false, ""},
    };
}

TEST(BifaxdecProgram, CommandLinesGiveTheirOutputsMessagesAndStatus)
{
    for (const ProgramCase &c : program_cases()) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_file("in.bie", c.in_bie);
        RunResult r = box.run(BIFAXDEC_PATH, c.args, c.input, kArgv0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(box.has_file("out.pbm"), c.out_file_exists);
        if (c.out_file_exists) {
            EXPECT_EQ(box.read_file("out.pbm"), c.out_file);
        }
    }
}

TEST(BifaxdecProgram, ReadErrorDeletesTheNamedOutputFile)
{
    Sandbox box;
    ASSERT_EQ(mkdir(box.path("dir").c_str(), 0755), 0);
    box.write_file("out.pbm", "left from before");
    RunResult r = box.run(BIFAXDEC_PATH, {"dir", "out.pbm"}, "", kArgv0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Problem while reading input file 'dir': " + system_text(EISDIR) + "\n");
    EXPECT_FALSE(box.has_file("out.pbm"));
}

// The line buffer for the largest widths is sized in 32-bit arithmetic
// without overflowing: -x -1 stands for 4294967295 pixels.
TEST(BifaxdecProgram, HugeMaximumWidthsStillSizeTheLineBuffer)
{
    const Image wide = test_image(9000, 2, 9);
    const std::string bie = bytes_of(encode_image(9000, wide));
    for (const char *max_width : {"-1", "2147483647"}) {
        SCOPED_TRACE(max_width);
        Sandbox box;
        box.write_file("in.bie", bie);
        RunResult r = box.run(BIFAXDEC_PATH, {"-x", max_width, "in.bie", "out.pbm"}, "", kArgv0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(box.read_file("out.pbm"), pbm(9000, 2, wide));
    }
}

// Memory comes first: a failed allocation is reported on standard output
// before any file is opened.
TEST(BifaxdecProgram, MissingMemoryIsReportedBeforeFilesAreOpened)
{
#ifdef BIFAX_SANITIZER_RESERVES_MEMORY
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
    Sandbox box;
    box.write_file("in.bie", bytes_of(fixtures().ten_bie));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-x", "2147483647"}, std::vector<std::string>{"-B", "1000000000"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", BIFAXDEC_PATH};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"in.bie", "out.pbm"});
        RunResult r = box.run("/bin/sh", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Sorry, not enough memory available!\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(box.has_file("out.pbm"));
    }
}

} // namespace
