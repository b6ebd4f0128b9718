// SPDX-License-Identifier: MIT
/*
 * bifaxdec - converts a bi-level image entity into a raw portable bitmap
 * (P4).  The input is fed to the decoder block by block; each finished row
 * goes straight from the decoder's line buffer to the output stream, so
 * memory does not depend on the image height.  The PBM header is written
 * with the first row and its height field rewritten in place when the
 * stream lowered the height at its end.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bifax/bifax.h"
#include "common/cli.h"
#include "imageio/pbm_writer.h"

namespace {

std::string program_name;

[[noreturn]] void print_usage()
{
    fprintf(stderr,
            "bifaxdec converter 2.1 (T.85 version) --\n"
            "reads a bi-level image entity (BIE) as input file\n\n"
            "usage: %s [<input-file> | -  [<output-file>]]\n\n",
            program_name.c_str());
    fputs("options:\n\n"
          "  -x number\tmaximum number of pixels per line for which memory\n"
          "\t\tis allocated (default: 8192)\n"
          "  -y number\tinterrupt decoder after this number of lines\n"
          "  -B number\tinput buffer size\n\n",
          stderr);
    exit(1);
}

struct settings {
    int32_t max_width = 8192;
    int32_t row_limit = 0;
    int32_t buffer_size = 8192;
};

const cli_option option_table[] = {{'x', 1}, {'y', 1}, {'B', 1}};

bool take_option(char letter, const char *const *values, void *context)
{
    settings *s = static_cast<settings *>(context);
    const int32_t value = cli_parse_int(values[0]);
    switch (letter) {
    case 'x':
        s->max_width = value;
        break;
    case 'y':
        s->row_limit = value;
        break;
    case 'B':
        s->buffer_size = value;
        return value != 0;
    }
    return true;
}

/* Three rows of the widest image accepted.  The width is taken modulo 2^32
 * and rounded up to whole bytes without first adding 7, so even 4294967295
 * pixels give a size that fits the decoder's 32-bit length. */
uint32_t line_buffer_size(int32_t max_width)
{
    const uint32_t width = static_cast<uint32_t>(max_width);
    return 3 * (width / 8 + (width % 8 != 0 ? 1 : 0));
}

/* Obtained once at start-up and held until the process ends. */
uint8_t *input_buffer;
uint8_t *line_buffer;

/* Shared between the row callback and main(): the callback's context is the
 * PBM writer alone. */
uint32_t row_limit;

int write_pbm_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes, uint32_t row_index,
                  void *context)
{
    pbm_writer *writer = static_cast<pbm_writer *>(context);
    if (row_index == 0)
        pbm_write_header(writer, bifax_decoder_width(state), bifax_decoder_height(state));
    pbm_write_row(writer, row, row_bytes);
    /* A limit of 0 never matches: no row index reaches 4294967295. */
    return row_limit - 1 == row_index;
}

} // namespace

int main(int argc, char **argv)
{
    program_name = cli_program_name(argc > 0 ? argv[0] : nullptr);

    settings s;
    cli_files files;
    if (!cli_parse_command_line(argc, argv, option_table, sizeof option_table / sizeof option_table[0], take_option,
                                &s, &files))
        print_usage();
    row_limit = static_cast<uint32_t>(s.row_limit);

    /* Both buffers before any file is opened. */
    const uint32_t buffer_size = static_cast<uint32_t>(s.buffer_size);
    input_buffer = static_cast<uint8_t *>(cli_allocate_or_exit(buffer_size, stdout));
    const uint32_t line_len = line_buffer_size(s.max_width);
    line_buffer = static_cast<uint8_t *>(cli_allocate_or_exit(line_len, stdout));

    /* Both streams are open before anything is read, so an input that is no
     * image still leaves an (empty) output file. */
    const char *input_name;
    FILE *in = cli_open_input_or_exit(files.input_name, &input_name);
    const char *output_name;
    FILE *out = cli_open_output_or_exit(files.output_name, &output_name);
    const bool named_output = files.output_name != nullptr;
    /* The interruption notice goes to standard output, except when the image
     * itself goes there: it would land between the image bytes. */
    FILE *notice = named_output ? stdout : stderr;

    bifax_decoder_state decoder;
    pbm_writer writer;
    pbm_writer_init(&writer, out);
    bifax_decoder_init(&decoder, line_buffer, line_len, write_pbm_row, &writer);

    uint32_t consumed_total = 0;
    auto report_interruption = [&]() {
        fprintf(notice, "Decoding interrupted after %lu lines and %lu BIE bytes ... continuing ...\n",
                static_cast<unsigned long>(bifax_decoder_row_count(&decoder)),
                static_cast<unsigned long>(consumed_total));
    };

    int result = BIFAX_MORE_INPUT;
    int read_errno = 0;
    for (;;) {
        const size_t got = fread(input_buffer, 1, buffer_size, in);
        if (got < buffer_size && ferror(in) && read_errno == 0)
            read_errno = errno;
        if (got == 0)
            break;
        const uint32_t length = static_cast<uint32_t>(got);
        uint32_t used = 0;
        result = bifax_decode(&decoder, input_buffer, length, &used);
        consumed_total += used;
        /* Resume with the rest of the same block, so that rows and byte
         * counts do not depend on the interruptions. */
        while (result == BIFAX_INTERRUPTED) {
            report_interruption();
            uint32_t more = 0;
            result = bifax_decode(&decoder, input_buffer + used, length - used, &more);
            consumed_total += more;
            used += more;
        }
        if (result != BIFAX_MORE_INPUT)
            break;
    }

    if (ferror(in)) {
        errno = read_errno;
        cli_report_system_error("Problem while reading input file '%s", input_name);
        if (named_output) {
            fclose(out);
            remove(files.output_name);
        }
        return 1;
    }

    if (result == BIFAX_MORE_INPUT) {
        result = bifax_decoder_finish(&decoder);
        while (result == BIFAX_INTERRUPTED) {
            report_interruption();
            result = bifax_decoder_finish(&decoder);
        }
    }

    if (result != BIFAX_OK) {
        cli_report_decode_failure(input_name, result, consumed_total, bifax_decoder_row_count(&decoder));
        if (named_output)
            fclose(out);
        return 1;
    }

    const uint32_t final_height = bifax_decoder_height(&decoder);
    const uint32_t rows_written = bifax_decoder_row_count(&decoder);
    /* A stream may lower its height to 0 before its first row; the image is
     * then complete without a row, and still gets its header. */
    if (rows_written == 0)
        pbm_write_header(&writer, bifax_decoder_width(&decoder), final_height);
    /* A header whose height cannot be corrected (output not seekable)
     * describes rows that are not there: that is a failure, not a success. */
    if (pbm_update_height(&writer, final_height) != 0)
        cli_fail_with_system_error("Problem while updating height in output file '%s", output_name);
    /* A NEWLEN may lower the height below the rows already written: the
     * image ends at that height, as the library's decode gives it, and the
     * rows past it leave the file so that header and rows agree. */
    if (rows_written > final_height &&
        pbm_keep_rows(&writer, final_height, (bifax_decoder_width(&decoder) + 7u) / 8u) != 0)
        cli_fail_with_system_error("Problem while updating height in output file '%s", output_name);
    if (ferror(out) || fclose(out) != 0)
        cli_fail_with_system_error("Problem while writing output file '%s", output_name);
    return 0;
}
