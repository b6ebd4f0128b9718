// SPDX-License-Identifier: MIT
// encode_memory.cpp - encoding an image held in memory with the C++ interface.
//
//   encode_memory_cxx OUT.bie
//
// Draws a small page into a bifax::image and encodes it in one call.  For
// images that arrive row by row, bifax::encoder takes one row at a time and
// passes the output to any callable as it is produced.
#include <stdio.h>

#include <vector>

#include <bifax/bifax.hpp>

namespace {

// A frame, a filled disc, a diagonal stroke and lines of "words".
bifax::image draw_page()
{
    // New images are white.  610 is not a multiple of 8: each row's last
    // byte holds two pixels and six padding bits.
    bifax::image page(610, 400);
    const uint32_t w = page.width(), h = page.height();
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const bool frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
            const int dx = (int)x - 130, dy = (int)y - 210;
            const bool disc = dx * dx + dy * dy <= 85 * 85;
            if (frame || disc)
                page.set_pixel(x, y, true);
        }
    for (uint32_t x = 250; x < 580; x++)
        page.set_pixel(x, 380 - (x - 250) / 6, true);

    unsigned seed = 1;
    for (uint32_t top = 30; top < 30 + 12 * 22; top += 22) {
        for (uint32_t x = 250; x < 580; x += 8) {
            // A word: 10 to 49 pixels of strokes, then a gap.
            seed = seed * 1103515245u + 12345u;
            const uint32_t end = x + 10 + (seed >> 16) % 40;
            for (; x < end && x < 580; x++)
                if (x % 3 != 0)
                    for (uint32_t y = top; y < top + 12; y++)
                        page.set_pixel(x, y, true);
        }
    }
    return page;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: encode_memory_cxx OUT.bie\n");
        return 1;
    }
    const bifax::image page = draw_page();

    // Typical prediction, stripes of 64 rows; the AT range stays at its
    // default.  The encoder never fails.
    bifax::encoder_options options;
    options.options = BIFAX_TPBON;
    options.stripe_height = 64;
    const std::vector<uint8_t> bie = bifax::encode(page, options);

    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    const bool written = fwrite(bie.data(), 1, bie.size(), out) == bie.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "encode_memory_cxx: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
