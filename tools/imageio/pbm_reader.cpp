// SPDX-License-Identifier: MIT
/* pbm_reader.cpp - PBM header and row reader over stdio. */
#include "imageio/pbm_reader.h"

namespace {

bool is_white_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void skip_comment(FILE *in)
{
    int c;
    do
        c = getc(in);
    while (c != EOF && c != '\n' && c != '\r');
}

enum number_result { NUMBER_OK, NUMBER_MISSING, NUMBER_TOO_LARGE };

/* Skips everything up to the next decimal digit ('#' comments included) and
 * reads the run of digits that starts there; the character after the run
 * is pushed back.  *value gets the number (0 when missing), *odd its lowest
 * bit, which stays right also for numbers too large for 32 bits. */
number_result read_number(FILE *in, uint32_t *value, int *odd)
{
    *value = 0;
    *odd = 0;
    int c;
    for (;;) {
        c = getc(in);
        if (c == EOF)
            return NUMBER_MISSING;
        if (is_digit(c))
            break;
        if (c == '#')
            skip_comment(in);
    }
    uint64_t v = 0;
    bool too_large = false;
    for (; is_digit(c); c = getc(in)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) {
            too_large = true;
            v = UINT32_MAX; /* keeps the sum bounded; the value is refused anyway */
        }
        *odd = (c - '0') & 1;
    }
    if (c != EOF)
        ungetc(c, in);
    *value = static_cast<uint32_t>(v);
    return too_large ? NUMBER_TOO_LARGE : NUMBER_OK;
}

int read_plain_row(FILE *in, uint32_t width, uint8_t *row)
{
    bool missing = false;
    uint32_t x = 0;
    size_t bytes = pbm_row_bytes(width);
    for (size_t i = 0; i < bytes; i++) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; bit++, x++) {
            byte <<= 1;
            if (x < width && !missing) {
                uint32_t value;
                int odd;
                if (read_number(in, &value, &odd) == NUMBER_MISSING)
                    missing = true; /* the input has ended: the row is incomplete */
                byte |= static_cast<unsigned>(odd);
            }
        }
        row[i] = static_cast<uint8_t>(byte);
    }
    if (ferror(in))
        return PBM_READ_ERROR;
    return missing ? PBM_UNEXPECTED_END : PBM_OK;
}

int read_raw_row(FILE *in, uint32_t width, uint8_t *row)
{
    size_t bytes = pbm_row_bytes(width);
    size_t got = fread(row, 1, bytes, in);
    if (ferror(in))
        return PBM_READ_ERROR;
    return got == bytes ? PBM_OK : PBM_UNEXPECTED_END;
}

} // namespace

size_t pbm_row_bytes(uint32_t width) { return static_cast<size_t>(width / 8) + (width % 8 != 0 ? 1 : 0); }

int pbm_read_header(FILE *in, pbm_header *h)
{
    h->type = 0;
    h->width = 0;
    h->height = 0;

    int c;
    for (;;) {
        c = getc(in);
        if (c == '#')
            skip_comment(in);
        else if (!is_white_space(c))
            break;
    }
    int type = c == EOF ? EOF : getc(in);
    if (c != 'P' || (type != '1' && type != '4'))
        return PBM_NOT_PBM;
    h->type = static_cast<char>(type);

    int odd;
    number_result width = read_number(in, &h->width, &odd);
    number_result height = read_number(in, &h->height, &odd);
    (void)getc(in); /* the one character that ends the header */

    if (width == NUMBER_TOO_LARGE || height == NUMBER_TOO_LARGE)
        return PBM_TOO_LARGE;
    if (h->width == 0 || h->height == 0)
        return PBM_ZERO_DIMENSION;
    return PBM_OK;
}

int pbm_read_row(FILE *in, const pbm_header *h, uint8_t *row)
{
    return h->type == '1' ? read_plain_row(in, h->width, row) : read_raw_row(in, h->width, row);
}
