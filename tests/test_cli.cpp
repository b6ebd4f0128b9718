// SPDX-License-Identifier: MIT
// Command-line rules shared by both programs, run in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli.h"

namespace {

// The expected names show the rule: the part after the last '/', '\\' or ':' is kept, and then
// only its last '.' and what follows are dropped. So "a.b.c" gives "a.b", "dir/" gives an empty
// name, and a null argument also gives an empty name.
TEST(ProgramName, IsTheArgumentReducedToItsBaseName)
{
    const struct {
        const char *argv0;
        const char *name;
    } cases[] = {
        {"dir/sub/tool.exe", "tool"},
        {"C:\\BIN\\TOOL.EXE", "TOOL"},
        {"tool.exe", "tool"},
        {"a.b.c", "a.b"},
        {"bifaxenc", "bifaxenc"},
        {"/usr/local/bin/bifaxenc", "bifaxenc"},
        {"C:bifaxdec", "bifaxdec"},
        {"bin\\bifaxdec", "bifaxdec"},
        {"dir/", ""},
        {"", ""},
        // A '.' in a directory part is not an extension.
        {"build-1.2/bifaxenc", "bifaxenc"},
        {"x/v1.0/bifaxenc", "bifaxenc"},
        {"./bifaxenc", "bifaxenc"},
        {"../tools/bifaxdec", "bifaxdec"},
        // The separator search stops at the second character.
        {"/tool.exe", "/tool"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli_program_name(c.argv0), c.name) << c.argv0;
    EXPECT_EQ(cli_program_name(nullptr), "");
}

// Leading whitespace and one sign are skipped, and digits are read until the first non-digit.
// "0x10" therefore stops at 'x' and gives 0, and a sign with no digit right after it gives 0.
// Out-of-range text clamps to INT32_MAX or INT32_MIN rather than wrapping.
TEST(NumberConversion, FollowsDecimalTextRules)
{
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  \t\n 17", 17},
        {"+5", 5},
        {"-7", -7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli_parse_int(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(cli_parse_int(nullptr), 0);
    // Negative values reach unsigned settings modulo 2^32.
    EXPECT_EQ(static_cast<uint32_t>(cli_parse_int("-1")), 4294967295u);
}

// Records every option the walk reports, as "letter=value[,value]".
struct Seen {
    // Entries are kept in the order the walk reports them, so a repeated option shows up twice.
    std::vector<std::string> options;
    // When set, record refuses any -B whose value parses to 0. That includes text like "abc",
    // since cli_parse_int returns 0 for it.
    bool refuse_zero_b = false;
};

// Callback handed to cli_parse_command_line: it gets the option letter, that option's values and
// the caller's context. Returning false makes the whole parse fail.
bool record(char letter, const char *const *values, void *context)
{
    Seen *seen = static_cast<Seen *>(context);
    std::string entry(1, letter);
    // 'v' has no values in the test table, so values[0] must not be read for it.
    if (letter != 'v')
        entry += std::string("=") + values[0];
    // 'Y' is declared with two values, so values[1] exists only for it.
    if (letter == 'Y')
        entry += std::string(",") + values[1];
    seen->options.push_back(entry);
    return !(seen->refuse_zero_b && letter == 'B' && cli_parse_int(values[0]) == 0);
}

struct WalkCase {
    const char *what;
    std::vector<std::string> args;
    bool ok;
    const char *input;  // nullptr: standard input
    const char *output; // nullptr: standard output
    // Expected entries in the same "letter=value[,value]" form that record builds, compared in
    // order.
    std::vector<std::string> options;
};

TEST(CommandLine, WalksOptionsAndFileArguments)
{
    const WalkCase cases[] = {
        {"no arguments", {}, true, nullptr, nullptr, {}},
        {"input and output", {"in", "out"}, true, "in", "out", {}},
        {"options and files mixed", {"-s", "5", "in", "-C", "hi", "out"}, true, "in", "out", {"s=5", "C=hi"}},
        {"dash is standard input", {"-", "out"}, true, nullptr, "out", {}},
        {"dash after a file argument", {"in", "-"}, false, nullptr, nullptr, {}},
        {"dash twice", {"-", "-"}, false, nullptr, nullptr, {}},
        {"third file argument", {"a", "b", "c"}, false, nullptr, nullptr, {}},
        {"unknown letter", {"-q"}, false, nullptr, nullptr, {}},
        {"letters are case-sensitive", {"-S", "5"}, false, nullptr, nullptr, {}},
        {"missing value", {"in", "-s"}, false, nullptr, nullptr, {}},
        {"two values, one given", {"-Y", "100"}, false, nullptr, nullptr, {}},
        {"two values", {"-Y", "100", "5", "in"}, true, "in", nullptr, {"Y=100,5"}},
        {"a cluster ends at the first letter with values", {"-sm", "5", "7"}, true, "7", nullptr, {"s=5"}},
        {"the rest of a cluster is not looked at", {"-sq!", "5"}, true, nullptr, nullptr, {"s=5"}},
        {"text glued to a letter is not its value", {"-s9", "5"}, true, nullptr, nullptr, {"s=5"}},
        {"double dash ends the options", {"--", "-s", "-"}, true, "-s", "-", {}},
        {"a dash after a letter with values is ignored", {"-s-", "5", "-x"}, false, nullptr, nullptr, {}},
        {"letters after the switch in the same cluster still count", {"--s", "5", "-m"}, true, "-m", nullptr,
         {"s=5"}},
        {"unknown letter after the switch", {"--q"}, false, nullptr, nullptr, {}},
        {"values may begin with a dash", {"-s", "-3", "-C", "--"}, true, nullptr, nullptr, {"s=-3", "C=--"}},
        {"a later value wins", {"-s", "1", "-s", "2"}, true, nullptr, nullptr, {"s=1", "s=2"}},
        {"three files after the switch", {"--", "a", "b", "c"}, false, nullptr, nullptr, {}},
        {"dash as input, then output after the switch", {"-", "--", "-"}, true, nullptr, "-", {}},
        {"empty argument is a file name", {""}, true, "", nullptr, {}},
        {"a switch takes no value", {"-v", "in"}, true, "in", nullptr, {"v"}},
        {"a switch as the last argument", {"in", "-v"}, true, "in", nullptr, {"v"}},
        {"a cluster goes on after a switch", {"-vvs", "5", "in"}, true, "in", nullptr, {"v", "v", "s=5"}},
        {"an unknown letter after a switch", {"-vq"}, false, nullptr, nullptr, {}},
        {"a switch after the file-names switch", {"--v", "-v"}, true, "-v", nullptr, {"v"}},
    };
    // Each entry pairs a letter with how many following arguments it consumes. 'v' consumes none,
    // and 'Y' consumes two.
    const cli_option table[] = {{'s', 1}, {'m', 1}, {'C', 1}, {'Y', 2}, {'v', 0}};
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.what);
        // argv[0] is taken as the program name, so the walk only sees c.args. argc therefore
        // counts one more than c.args.size().
        std::vector<std::string> storage = {"prog"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // The pointers point into storage's strings, so storage must not grow or be reallocated
        // after this loop.
        for (auto &s : storage)
            argv.push_back(&s[0]);
        // A null entry ends the list, in the same shape as the argv that main receives.
        argv.push_back(nullptr);
        Seen seen;
        cli_files files;
        bool ok = cli_parse_command_line(static_cast<int>(storage.size()), argv.data(), table, 5, record, &seen,
                                         &files);
        // ASSERT_EQ returns from the whole test, so the cases after a mismatch are not run.
        ASSERT_EQ(ok, c.ok);
        // For rejected command lines, the files and the recorded options are not checked.
        if (!ok)
            continue;
        // A null name is mapped to a marker, so that standard input stays distinct from the empty
        // file name in the "empty argument" case.
        EXPECT_EQ(files.input_name == nullptr ? "(stdin)" : std::string(files.input_name),
                  c.input == nullptr ? "(stdin)" : std::string(c.input));
        EXPECT_EQ(files.output_name == nullptr ? "(stdout)" : std::string(files.output_name),
                  c.output == nullptr ? "(stdout)" : std::string(c.output));
        EXPECT_EQ(seen.options, c.options);
    }
}

TEST(CommandLine, CallerMayRefuseAValue)
{
    const cli_option table[] = {{'B', 1}};
    // "0" must be refused through the callback and "1" accepted. The parse should succeed exactly
    // when the value is not "0".
    for (const char *value : {"0", "1"}) {
        std::string prog = "prog", flag = "-B", v = value;
        // The strings are local, so the pointers stay valid for the call. argc is 3: the program
        // name, the flag and its value.
        char *argv[] = {&prog[0], &flag[0], &v[0], nullptr};
        Seen seen;
        seen.refuse_zero_b = true;
        cli_files files;
        EXPECT_EQ(cli_parse_command_line(3, argv, table, 1, record, &seen, &files), std::string(value) != "0")
            << value;
    }
}

} // namespace
