/* Placeholder until the real example is merged: decodes the named file in
 * blocks of 64 bytes and prints "WIDTHxHEIGHT ROWS rows". */
#include <stdio.h>

#include "bifax/bifax.h"

static int count_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                     uint32_t row_index, void *context)
{
    (void)state, (void)row, (void)row_bytes, (void)row_index;
    ++*(uint32_t *)context;
    return 0;
}

int main(int argc, char **argv)
{
    static uint8_t lines[3 * 8192], block[64];
    bifax_decoder_state dec;
    uint32_t rows = 0;
    size_t n;
    int result = BIFAX_MORE_INPUT;
    FILE *in;
    if (argc != 2 || !(in = fopen(argv[1], "rb")))
        return 1;
    bifax_decoder_init(&dec, lines, sizeof lines, count_row, &rows);
    while (result == BIFAX_MORE_INPUT && (n = fread(block, 1, sizeof block, in)) > 0)
        result = bifax_decode(&dec, block, (uint32_t)n, NULL);
    if (result == BIFAX_MORE_INPUT)
        result = bifax_decoder_finish(&dec);
    fclose(in);
    if (result != BIFAX_OK)
        return fprintf(stderr, "%s\n", bifax_strerror(result)), 1;
    printf("%ux%u %u rows\n", (unsigned)bifax_decoder_width(&dec), (unsigned)bifax_decoder_height(&dec),
           (unsigned)rows);
    return 0;
}
