/* SPDX-License-Identifier: MIT */
/*
 * encode_memory.c - encoding an image held in memory with the C interface.
 *
 *   encode_memory OUT.bie
 *
 * Draws a small page into bit-packed rows (8 pixels per byte, leftmost pixel
 * in the top bit, 1 = black), then passes the rows to the encoder one by
 * one.  The encoder allocates nothing and never fails; everything it
 * produces comes out through a callback, which here writes to the file.
 */
#include <stdio.h>
#include <string.h>

#include <bifax/bifax.h>

/* A width that is not a multiple of 8: the last byte of each row holds
 * two pixels and six padding bits. */
#define WIDTH 610
#define HEIGHT 400
#define ROW_BYTES ((WIDTH + 7) / 8)

/* The whole image.  The encoder wants the two rows above the current one
 * as it left them, so keeping every row in one array is simplest. */
static uint8_t page[HEIGHT][ROW_BYTES];

static void set_black(int x, int y)
{
    page[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

/* A frame, a filled disc, a diagonal stroke and lines of "words". */
static void draw_page(void)
{
    unsigned seed = 1;
    int x, y, line;

    for (y = 0; y < HEIGHT; y++)
        for (x = 0; x < WIDTH; x++)
            if (x < 4 || y < 4 || x >= WIDTH - 4 || y >= HEIGHT - 4)
                set_black(x, y);
    for (y = 120; y < 300; y++)
        for (x = 40; x < 220; x++)
            if ((x - 130) * (x - 130) + (y - 210) * (y - 210) <= 85 * 85)
                set_black(x, y);
    for (x = 250; x < 580; x++)
        set_black(x, 380 - (x - 250) / 6);
    for (line = 0; line < 12; line++) {
        int top = 30 + 22 * line;
        x = 250;
        while (x < 580) {
            /* A word: 10 to 49 pixels of strokes, then a gap. */
            int end;
            seed = seed * 1103515245u + 12345u;
            end = x + 10 + (int)(seed >> 16) % 40;
            for (; x < end && x < 580; x++)
                if (x % 3 != 0)
                    for (y = top; y < top + 12; y++)
                        set_black(x, y);
            x += 8;
        }
    }
}

/* Where the encoder's output goes: the file, and whether a write failed. */
struct output {
    FILE *file;
    int failed;
};

static void write_output(const uint8_t *bytes, uint32_t count, void *context)
{
    struct output *out = (struct output *)context;
    if (fwrite(bytes, 1, count, out->file) != count)
        out->failed = 1;
}

int main(int argc, char **argv)
{
    static const char note[] = "drawn by encode_memory";
    bifax_encoder_state encoder; /* all of the encoder's state, no allocation */
    struct output out;
    int y;

    if (argc != 2) {
        fprintf(stderr, "usage: encode_memory OUT.bie\n");
        return 1;
    }
    out.file = fopen(argv[1], "wb");
    out.failed = 0;
    if (!out.file) {
        perror(argv[1]);
        return 1;
    }
    draw_page();

    bifax_encoder_init(&encoder, WIDTH, HEIGHT, write_output, &out);
    /* Typical prediction, stripes of 64 rows, the default AT range (-1).
     * Only before the first row. */
    bifax_encoder_options(&encoder, BIFAX_TPBON, 64, -1);
    /* A COMMENT segment at the first stripe; the text must stay valid until
     * then. */
    encoder.comment = (const uint8_t *)note;
    encoder.comment_len = (uint32_t)strlen(note);

    /* Each row with the two before it (NULL where there are none).  The
     * encoder clears the padding bits of the row in place. */
    for (y = 0; y < HEIGHT; y++)
        bifax_encode_line(&encoder, page[y], y >= 1 ? page[y - 1] : NULL, y >= 2 ? page[y - 2] : NULL);

    if (fclose(out.file) != 0)
        out.failed = 1;
    if (out.failed) {
        fprintf(stderr, "encode_memory: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
