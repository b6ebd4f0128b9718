/* SPDX-License-Identifier: MIT */
/*
 * decode_blocks.c - decoding a file block by block with the C interface.
 *
 *   decode_blocks IN.bie
 *
 * Reads the file in blocks of 4096 bytes and feeds each to the incremental
 * decoder, which hands every finished row to a callback.  Prints one line,
 * WIDTHxHEIGHT ROWS rows, and exits 0 when the image is complete; otherwise
 * prints why and exits 1.
 */
#include <stdio.h>

#include <bifax/bifax.h>

/* The decoder builds rows in a buffer of the caller's: three rows (two with
 * the two-line template) of the image's width.  The width is only known from
 * the stream, so the buffer is sized for three rows of the widest image to
 * accept; an image too wide for it is refused with BIFAX_NO_MEMORY, whatever
 * its header claims. */
#define MAX_WIDTH 8192
#define BLOCK_SIZE 4096

/* Called with each finished row: row_bytes bytes, 8 pixels a byte, the
 * leftmost in the top bit, 1 = black, padding bits clear.  The row stays
 * inside the decoder's buffer and must not be changed; a real program would
 * write it out or show it here.  This one counts the rows. */
static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                  uint32_t row_index, void *context)
{
    uint32_t *rows = (uint32_t *)context;
    (void)state;
    (void)row;
    (void)row_bytes;
    ++*rows;
    /* Nonzero asks the decoder to stop after this row: bifax_decode() then
     * returns BIFAX_INTERRUPTED, and the caller resumes when it likes.  A
     * program might stop to show progress; this one every 256 rows, so that
     * the resuming below has something to do. */
    return (row_index + 1) % 256 == 0;
}

int main(int argc, char **argv)
{
    static uint8_t line_buffer[3 * ((MAX_WIDTH + 7) / 8)];
    static uint8_t block[BLOCK_SIZE];
    bifax_decoder_state decoder;
    uint32_t rows = 0;
    int result = BIFAX_MORE_INPUT;
    size_t n;
    FILE *in;

    if (argc != 2) {
        fprintf(stderr, "usage: decode_blocks IN.bie\n");
        return 1;
    }
    in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    bifax_decoder_init(&decoder, line_buffer, sizeof line_buffer, on_row, &rows);

    /* BIFAX_MORE_INPUT: every byte of the block was used; read the next. */
    while (result == BIFAX_MORE_INPUT && (n = fread(block, 1, sizeof block, in)) > 0) {
        const uint8_t *data = block;
        uint32_t left = (uint32_t)n;
        for (;;) {
            uint32_t used = 0;
            result = bifax_decode(&decoder, data, left, &used);
            if (result != BIFAX_INTERRUPTED)
                break;
            /* Stopped by the callback: go on with the rest of this block. */
            data += used;
            left -= used;
        }
    }
    if (ferror(in)) {
        perror(argv[1]);
        fclose(in);
        return 1;
    }
    fclose(in);

    /* The input is used up.  The decoder may still hold rows it can finish
     * only now that it knows nothing follows; BIFAX_MORE_INPUT from here on
     * means the stream ended early. */
    if (result == BIFAX_MORE_INPUT) {
        do
            result = bifax_decoder_finish(&decoder);
        while (result == BIFAX_INTERRUPTED);
    }

    if (result != BIFAX_OK) {
        fprintf(stderr, "decode_blocks: %s: %s (code 0x%02x, %lu rows decoded)\n", argv[1],
                bifax_strerror(result), (unsigned)result, (unsigned long)rows);
        if (result == BIFAX_NO_MEMORY)
            fprintf(stderr, "decode_blocks: images up to %d pixels wide are accepted\n", MAX_WIDTH);
        return 1;
    }
    printf("%lux%lu %lu rows\n", (unsigned long)bifax_decoder_width(&decoder),
           (unsigned long)bifax_decoder_height(&decoder), (unsigned long)rows);
    return 0;
}
