// SPDX-License-Identifier: MIT
/*
 * bifaxinfo - reports the structure of a bi-level image entity for people
 * debugging interoperability: the header with named fields, every marker
 * segment in stream order with its byte offset, optionally one line per
 * stripe, and the rows and result of decoding it.  The input is read block
 * by block in fixed memory; no image is written.  A stream that does not
 * decode is reported up to its fault, then with bifaxdec's error report and
 * exit status 1.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bifax/bifax.h"
#include "bifaxinfo/bie_info.h"
#include "common/cli.h"

namespace {

std::string program_name;

[[noreturn]] void print_usage()
{
    fprintf(stderr,
            "bifaxinfo 2.1 (T.85 version) --\n"
            "reports header, marker segments and stripes of a bi-level image entity (BIE)\n\n"
            "usage: %s [<options>] [<input-file> | -]\n\n",
            program_name.c_str());
    fputs("options:\n\n"
          "  -v\t\tone more line per stripe: first row, rows, coded bytes\n"
          "\t\tand bits per pixel\n"
          "  -x number\tmaximum number of pixels per line for which memory\n"
          "\t\tis allocated (default: 8192)\n\n",
          stderr);
    exit(1);
}

const cli_option option_table[] = {{'v', 0}, {'x', 1}};

bool take_option(char letter, const char *const *values, void *context)
{
    bie_info_settings *s = static_cast<bie_info_settings *>(context);
    if (letter == 'v')
        s->per_stripe = true;
    else
        s->max_width = cli_parse_int(values[0]);
    return true;
}

uint8_t input_buffer[8192];

} // namespace

int main(int argc, char **argv)
{
    program_name = cli_program_name(argc > 0 ? argv[0] : nullptr);

    bie_info_settings settings;
    cli_files files;
    if (!cli_parse_command_line(argc, argv, option_table, sizeof option_table / sizeof option_table[0], take_option,
                                &settings, &files) ||
        files.output_name != nullptr)
        print_usage();

    const char *input_name;
    FILE *in = cli_open_input_or_exit(files.input_name, &input_name);

    BieInfo info(settings, stdout);
    /* After a complete image the rest of the input is read only to count
     * it; after a failure it is not read. */
    int read_errno = 0;
    for (;;) {
        const size_t got = fread(input_buffer, 1, sizeof input_buffer, in);
        if (got < sizeof input_buffer && ferror(in))
            read_errno = errno;
        if (got == 0)
            break;
        if (!info.feed(input_buffer, got) && info.result() != BIFAX_OK)
            break;
    }
    if (info.out_of_memory()) {
        fflush(stdout);
        cli_fail("Sorry, not enough memory available!\n");
    }
    if (ferror(in)) {
        fflush(stdout);
        errno = read_errno;
        cli_fail_with_system_error("Problem while reading input file '%s", input_name);
    }
    info.finish();

    if (fflush(stdout) != 0 || ferror(stdout))
        cli_fail_with_system_error("Problem while writing output file '%s", "<stdout>");
    if (info.result() != BIFAX_OK) {
        cli_report_decode_failure(input_name, info.result(), static_cast<uint32_t>(info.consumed()), info.rows());
        return 1;
    }
    return 0;
}
