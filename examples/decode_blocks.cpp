// SPDX-License-Identifier: MIT
// decode_blocks.cpp - decoding a file block by block with the C++ interface.
//
//   decode_blocks_cxx IN.bie
//
// Reads the file in blocks of 4096 bytes and feeds each to a bifax::decoder,
// which hands every finished row to a lambda.  Prints one line,
// WIDTHxHEIGHT ROWS rows, and exits 0 when the image is complete; otherwise
// prints why and exits 1.  (For a stream already in memory, bifax::decode()
// returns the whole image in one call.)
#include <stdio.h>

#include <vector>

#include <bifax/bifax.hpp>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: decode_blocks_cxx IN.bie\n");
        return 1;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }

    // Called with each finished row, valid during the call only; a real
    // program would write it out or show it here.  Returning
    // row_action::stop makes decode() return BIFAX_INTERRUPTED after this
    // row, and the caller resumes when it likes: a program might stop to
    // show progress.  This one counts the rows and stops every 256, so that
    // the resuming below has something to do.
    uint32_t rows = 0;
    auto on_row = [&rows](const bifax::row_view &row) {
        ++rows;
        return (row.index + 1) % 256 == 0 ? bifax::row_action::stop : bifax::row_action::next;
    };
    // The decoder sizes its line buffer from the image header, for images up
    // to bifax::default_max_width (8192) pixels wide; a wider one is refused
    // with BIFAX_NO_MEMORY, whatever its header claims.  A larger limit is
    // the second argument.
    bifax::decoder decoder(on_row);

    std::vector<uint8_t> block(4096);
    int code = BIFAX_MORE_INPUT;
    size_t n;
    // BIFAX_MORE_INPUT: every byte of the block was used; read the next.
    while (code == BIFAX_MORE_INPUT && (n = fread(block.data(), 1, block.size(), in)) > 0) {
        size_t at = 0;
        for (;;) {
            const bifax::feed_result r = decoder.decode(block.data() + at, n - at);
            code = r.code;
            at += r.consumed;
            // Stopped by the callback: go on with the rest of this block.
            if (code != BIFAX_INTERRUPTED)
                break;
        }
    }
    const bool read_failed = ferror(in) != 0;
    fclose(in);
    if (read_failed) {
        fprintf(stderr, "decode_blocks_cxx: could not read %s\n", argv[1]);
        return 1;
    }

    // The input is used up.  The decoder may still hold rows it can finish
    // only now that it knows nothing follows; BIFAX_MORE_INPUT from here on
    // means the stream ended early.
    if (code == BIFAX_MORE_INPUT) {
        do
            code = decoder.finish();
        while (code == BIFAX_INTERRUPTED);
    }

    if (code != BIFAX_OK) {
        fprintf(stderr, "decode_blocks_cxx: %s: %s (code 0x%02x, %lu rows decoded)\n", argv[1],
                bifax_strerror(code), (unsigned)code, (unsigned long)rows);
        if (code == BIFAX_NO_MEMORY)
            fprintf(stderr, "decode_blocks_cxx: images up to %lu pixels wide are accepted\n",
                    (unsigned long)decoder.max_width());
        return 1;
    }
    printf("%lux%lu %lu rows\n", (unsigned long)decoder.width(), (unsigned long)decoder.height(),
           (unsigned long)rows);
    return 0;
}
