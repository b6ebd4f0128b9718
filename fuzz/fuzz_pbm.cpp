// SPDX-License-Identifier: MIT
// fuzz_pbm: the PBM reader on arbitrary bytes (through fmemopen): the header,
// then rows into a buffer of exactly one row, until the height or the first
// failure.  Checks that results are known codes, that a header's dimensions
// are positive, that P4 rows are the file's bytes as they stand and P1 rows
// the lowest bits of the pixel numbers with the padding clear.  Rows wider
// than 1 MiB are not read, so a header alone never makes it allocate much.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "imageio/pbm_reader.h"

namespace {

constexpr size_t kMaxRowBytes = 1 << 20;

void require(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "PBM reader: %s\n", what);
        abort();
    }
}

// The pixels of a plain row as the format defines them, from the raw bytes:
// anything but digits is skipped ('#' to the end of the line), each run of
// digits is one pixel, its lowest bit the colour.
class PlainPixels {
public:
    PlainPixels(const uint8_t *data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

    // -1 when the input ends before the next number.
    int next() {
        while (pos_ < size_ && (data_[pos_] < '0' || data_[pos_] > '9')) {
            if (data_[pos_++] == '#')
                while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') pos_++;
        }
        if (pos_ == size_) return -1;
        int last = 0;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') last = data_[pos_++] - '0';
        return last & 1;
    }

private:
    const uint8_t *data_;
    size_t size_, pos_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> copy(data, data + size); // fmemopen wants a writable buffer
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in) return 0;

    pbm_header h;
    int r = pbm_read_header(in, &h);
    require(r == PBM_OK || r == PBM_NOT_PBM || r == PBM_ZERO_DIMENSION || r == PBM_TOO_LARGE,
            "unknown header result");
    const size_t row_bytes = pbm_row_bytes(h.width);
    require(row_bytes == (h.width + 7ull) / 8, "row bytes");
    if (r != PBM_OK || row_bytes > kMaxRowBytes) {
        fclose(in);
        return 0;
    }
    require(h.width != 0 && h.height != 0, "header accepted with a zero dimension");
    require(h.type == '1' || h.type == '4', "header accepted with another type");

    long start = ftell(in);
    require(start >= 2 && (size_t)start <= size, "header end outside the input");
    PlainPixels plain(data, size, (size_t)start);
    std::unique_ptr<uint8_t[]> row(new uint8_t[row_bytes]);
    for (uint32_t y = 0; y < h.height; y++) {
        r = pbm_read_row(in, &h, row.get());
        require(r == PBM_OK || r == PBM_READ_ERROR || r == PBM_UNEXPECTED_END, "unknown row result");
        require(r != PBM_READ_ERROR, "read error from memory");
        if (h.type == '4') {
            size_t at = (size_t)start + (size_t)y * row_bytes;
            require((r == PBM_OK) == (at + row_bytes <= size), "raw row end misjudged");
            if (r == PBM_OK) require(memcmp(row.get(), data + at, row_bytes) == 0, "raw row differs from the input");
        } else {
            bool complete = true;
            for (uint32_t x = 0; x < h.width; x++) {
                int pixel = plain.next();
                if (pixel < 0) {
                    complete = false;
                    break;
                }
                if (r == PBM_OK)
                    require(((row[x / 8] >> (7 - x % 8)) & 1) == pixel, "plain pixel differs from its number");
            }
            require((r == PBM_OK) == complete, "plain row end misjudged");
            if (r == PBM_OK && h.width % 8)
                require((row[row_bytes - 1] & (0xFF >> (h.width % 8))) == 0, "plain row padding set");
        }
        if (r != PBM_OK) break;
    }
    fclose(in);
    return 0;
}
