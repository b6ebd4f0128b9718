// SPDX-License-Identifier: MIT
/* cli.cpp - command line, messages and streams shared by the programs. */
#include "common/cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "bifax/bifax.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

std::string cli_program_name(const char *argv0)
{
    if (argv0 == nullptr)
        return std::string();
    const char *base = argv0;
    for (const char *p = argv0; *p != '\0'; p++)
        if (is_path_separator(*p))
            base = p + 1;
    /* Only an extension of the file name itself is dropped: a '.' in a
     * directory part ("./bifaxenc", "build-1.2/bifaxenc") would otherwise
     * leave a directory's name, or nothing, as the program name. */
    const char *dot = strrchr(argv0, '.');
    if (dot == nullptr || dot < base)
        return std::string(base);
    /* The separator search stops at the second character, so a name like
     * "/x.y" keeps its leading separator. */
    const char *start = argv0;
    for (const char *p = dot - 1; p > argv0; p--) {
        if (is_path_separator(*p)) {
            start = p + 1;
            break;
        }
    }
    return std::string(start, static_cast<size_t>(dot - start));
}

int32_t cli_parse_int(const char *text)
{
    if (text == nullptr)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (isspace(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    /* Accumulate in 64 bits and stop growing once past the 32-bit range. */
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    for (; isdigit(*p); p++) {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

static const cli_option *find_option(const cli_option *table, size_t table_len, char letter)
{
    for (size_t i = 0; i < table_len; i++)
        if (table[i].letter == letter)
            return &table[i];
    return nullptr;
}

bool cli_parse_command_line(int argc, char **argv, const cli_option *table, size_t table_len,
                            cli_option_fn on_option, void *context, cli_files *files)
{
    files->input_name = nullptr;
    files->output_name = nullptr;
    int file_count = 0;
    bool names_only = false;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!names_only && arg[0] == '-') {
            if (arg[1] == '\0') {
                if (file_count != 0)
                    return false;
                file_count = 1; /* standard input */
                continue;
            }
            for (const char *c = arg + 1; *c != '\0'; c++) {
                if (*c == '-') {
                    names_only = true;
                    continue;
                }
                const cli_option *opt = find_option(table, table_len, *c);
                if (opt == nullptr || argc - 1 - i < opt->value_count)
                    return false;
                if (!on_option(*c, argv + i + 1, context))
                    return false;
                if (opt->value_count == 0)
                    continue;
                i += opt->value_count;
                break; /* the rest of the cluster is ignored */
            }
            continue;
        }
        if (file_count == 0)
            files->input_name = arg;
        else if (file_count == 1)
            files->output_name = arg;
        else
            return false;
        file_count++;
    }
    return true;
}

void cli_report_system_error(const char *format, const char *name)
{
    int saved = errno;
    fprintf(stderr, format, name);
    fprintf(stderr, "': %s\n", strerror(saved));
}

void cli_fail_with_system_error(const char *format, const char *name)
{
    cli_report_system_error(format, name);
    exit(1);
}

void cli_report_decode_failure(const char *input_name, int result, uint32_t consumed, uint32_t rows)
{
    fprintf(stderr,
            "Problem with input file '%s': %s\n"
            "(error code 0x%02x, %lu = 0x%04lx BIE bytes and %lu pixel rows processed)\n",
            input_name, bifax_strerror(result), static_cast<unsigned>(result), static_cast<unsigned long>(consumed),
            static_cast<unsigned long>(consumed), static_cast<unsigned long>(rows));
}

void cli_fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

static void set_binary(FILE *stream)
{
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream; /* no line-end translation on this platform */
#endif
}

/* Stream buffers of this size take a page in a few dozen system calls
 * instead of hundreds. */
static const size_t STREAM_BUFFER_SIZE = 128 * 1024;

/* Named file in `mode`, or the standard stream switched to binary; fully
 * buffered either way. */
static FILE *open_or_exit(const char *name, const char *mode, FILE *standard, const char *standard_name,
                          const char *failure_format, const char **display_name)
{
    FILE *stream = standard;
    if (name == nullptr) {
        set_binary(standard);
        *display_name = standard_name;
    } else {
        stream = fopen(name, mode);
        if (stream == nullptr)
            cli_fail_with_system_error(failure_format, name);
        *display_name = name;
    }
    /* A stream that cannot take the larger buffer keeps its own. */
    (void)setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
    return stream;
}

FILE *cli_open_input_or_exit(const char *name, const char **display_name)
{
    return open_or_exit(name, "rb", stdin, "<stdin>", "Can't open input file '%s", display_name);
}

FILE *cli_open_output_or_exit(const char *name, const char **display_name)
{
    return open_or_exit(name, "wb", stdout, "<stdout>", "Can't open output file '%s", display_name);
}

void *cli_allocate_or_exit(size_t size, FILE *message_stream)
{
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        fputs("Sorry, not enough memory available!\n", message_stream);
        exit(1);
    }
    return block;
}
