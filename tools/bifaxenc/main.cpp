// SPDX-License-Identifier: MIT
/*
 * bifaxenc - converts a portable bitmap (P1 or P4) into a bi-level image
 * entity.  Only three rows of the image are held at a time; every block the
 * encoder produces goes straight to the buffered output stream.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bifax/bifax.h"
#include "imageio/pbm_reader.h"
#include "common/cli.h"

namespace {

std::string program_name;

/* Three row slots, obtained once and held until the process ends. */
uint8_t *row_ring;

[[noreturn]] void print_usage()
{
    fprintf(stderr,
            "bifaxenc converter 2.1 (T.85 version) --\n"
            "creates bi-level image entity (BIE) as output file\n\n"
            "usage: %s [<options>] [<input-file> | -  [<output-file>]]\n\n"
            "options:\n\n",
            program_name.c_str());
    fputs("  -s number\theight of a stripe\n", stderr);
    fputs("  -m number\tmaximum adaptive template pixel horizontal offset (default 127)\n"
          "  -p number\toptions byte value: add TPBON=8, LRLTWO=64\n"
          "\t\t(default 8 = TPBON)\n",
          stderr);
    fputs("  -C string\tadd the provided string as a comment marker segment\n", stderr);
    fputs("  -Y yi yr\tannounce in header initially the larger image height yi\n"
          "\t\tand then announce after line yr has been encoded the real height\n"
          "\t\tusing NEWLEN marker (for testing NEWLEN and VLENGTH=1 function)\n\n",
          stderr);
    exit(1);
}

struct settings {
    int options = BIFAX_TPBON;
    uint32_t stripe_height = 0;        /* 0: the encoder's default */
    int max_at_offset = -1;            /* out of range: the encoder's default */
    const char *comment = nullptr;
    uint32_t announced_height = 0;     /* -Y yi; 0: no test mode */
    uint32_t announce_after_row = 0;   /* -Y yr */
};

const cli_option option_table[] = {{'s', 1}, {'m', 1}, {'p', 1}, {'C', 1}, {'Y', 2}};

bool take_option(char letter, const char *const *values, void *context)
{
    settings *s = static_cast<settings *>(context);
    switch (letter) {
    case 's':
        s->stripe_height = static_cast<uint32_t>(cli_parse_int(values[0]));
        break;
    case 'm':
        s->max_at_offset = cli_parse_int(values[0]);
        break;
    case 'p':
        s->options = cli_parse_int(values[0]);
        break;
    case 'C':
        s->comment = values[0];
        break;
    case 'Y':
        s->announced_height = static_cast<uint32_t>(cli_parse_int(values[0]));
        s->announce_after_row = static_cast<uint32_t>(cli_parse_int(values[1]));
        break;
    }
    return true;
}

/* The encoder calls this once per coded byte, hence the buffered stream
 * and putc for single bytes.  Write failures are found through the
 * stream's error indicator at the end. */
void write_bie_block(const uint8_t *bytes, uint32_t count, void *context)
{
    FILE *out = static_cast<FILE *>(context);
    if (count == 1)
        putc(bytes[0], out);
    else
        fwrite(bytes, 1, count, out);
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

    const char *input_name;
    FILE *in = cli_open_input_or_exit(files.input_name, &input_name);

    pbm_header header;
    switch (pbm_read_header(in, &header)) {
    case PBM_OK:
        break;
    case PBM_NOT_PBM:
        cli_fail("Input file '%s' does not look like a PBM file!\n", input_name);
    case PBM_TOO_LARGE:
        cli_fail("Image dimensions must not exceed 4294967295!\n");
    default:
        cli_fail("Image dimensions must be positive!\n");
    }

    /* Obtained before the output is opened, so that a refused input leaves
     * no output file behind. */
    const size_t row_bytes = pbm_row_bytes(header.width);
    row_ring = static_cast<uint8_t *>(cli_allocate_or_exit(3 * row_bytes, stderr));

    const char *output_name;
    FILE *out = cli_open_output_or_exit(files.output_name, &output_name);

    const bool test_mode = s.announced_height != 0;
    bifax_encoder_state encoder;
    bifax_encoder_init(&encoder, header.width, test_mode ? s.announced_height : header.height, write_bie_block,
                       out);
    if (test_mode)
        s.options |= BIFAX_VLENGTH;
    if (s.comment != nullptr) {
        encoder.comment = reinterpret_cast<const uint8_t *>(s.comment);
        encoder.comment_len = static_cast<uint32_t>(strlen(s.comment));
    }
    bifax_encoder_options(&encoder, s.options, s.stripe_height, s.max_at_offset);

    /* Row y lives in slot y mod 3, so the two slots before it still hold the
     * rows above it. */
    const uint8_t *prev = nullptr;
    const uint8_t *prev_prev = nullptr;
    for (uint32_t y = 0;;) {
        uint8_t *slot = row_ring + (y % 3) * row_bytes;
        int result = pbm_read_row(in, &header, slot);
        if (result == PBM_READ_ERROR)
            cli_fail_with_system_error("Problem while reading input file '%s", input_name);
        if (result != PBM_OK)
            cli_fail("Unexpected end of input file '%s'!\n", input_name);
        bifax_encode_line(&encoder, slot, prev, prev_prev);
        if (test_mode && y == s.announce_after_row)
            bifax_encoder_set_height(&encoder, header.height);
        y++;
        if (y == header.height)
            break;
        prev_prev = prev;
        prev = slot;
    }

    if (ferror(out) || fclose(out) != 0)
        cli_fail_with_system_error("Problem while writing output file '%s", output_name);
    return 0;
}
