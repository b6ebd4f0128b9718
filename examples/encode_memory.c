/* Placeholder until the real example is merged: encodes a generated
 * 200 x 100 image and writes its BIE to the named file. */
#include <stdio.h>
#include <string.h>

#include "bifax/bifax.h"

static void append(const uint8_t *bytes, uint32_t count, void *context)
{
    fwrite(bytes, 1, count, (FILE *)context);
}

int main(int argc, char **argv)
{
    enum { W = 200, H = 100, ROW = (W + 7) / 8 };
    static uint8_t rows[H][ROW];
    bifax_encoder_state enc;
    FILE *out;
    uint32_t y;
    if (argc != 2 || !(out = fopen(argv[1], "wb")))
        return 1;
    bifax_encoder_init(&enc, W, H, append, out);
    for (y = 0; y < H; y++) {
        memset(rows[y], (int)(y * 37 % 255), ROW);
        bifax_encode_line(&enc, rows[y], y ? rows[y - 1] : NULL, y > 1 ? rows[y - 2] : NULL);
    }
    return fclose(out) != 0;
}
