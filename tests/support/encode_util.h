/* SPDX-License-Identifier: MIT */
/*
 * encode_util.h - driving the encoder from tests.
 *
 * EncoderHarness owns an encoder record and the rows passed to it, so each
 * row goes in with the two rows passed before it (as the encoder left them),
 * and it records every output call as one block:
 *
 *   EncoderHarness enc(10, 3);
 *   enc.options(-1, 2, -1);
 *   enc.row({0x80, 0x40});
 *   enc.set_height(2);
 *   std::vector<uint8_t> bie = enc.log.bytes();
 *
 * encode_image() does the same for a whole image in one call.
 */
#ifndef BIFAX_TESTS_ENCODE_UTIL_H
#define BIFAX_TESTS_ENCODE_UTIL_H

#include <stdint.h>

#include <deque>
#include <random>
#include <vector>

#include "bifax/bifax.h"

using Row = std::vector<uint8_t>;
using Image = std::vector<Row>;

inline uint32_t row_bytes(uint32_t width) { return (width + 7) / 8; }

/* Every call of an encoder's output callback, in order. */
struct OutputLog {
    std::vector<std::vector<uint8_t>> calls;

    std::vector<uint8_t> bytes() const; /* all calls joined */
    static void record(const uint8_t *bytes, uint32_t count, void *log);
};

class EncoderHarness {
public:
    EncoderHarness(uint32_t width, uint32_t height);
    EncoderHarness(const EncoderHarness &) = delete;
    EncoderHarness &operator=(const EncoderHarness &) = delete;

    void options(int options, uint32_t stripe_height, int max_at_offset)
    {
        bifax_encoder_options(&state, options, stripe_height, max_at_offset);
    }
    /* Sets the comment fields to a copy of `payload` that lives as long as
     * the harness. */
    void comment(const std::vector<uint8_t> &payload);
    /* Passes a copy of `row` with the two rows passed before it (null where
     * there are none); returns the copy as the encoder left it. */
    const Row &row(const Row &row);
    void rows(const Image &image)
    {
        for (const Row &r : image)
            row(r);
    }
    void set_height(uint32_t height) { bifax_encoder_set_height(&state, height); }
    void abort() { bifax_encoder_abort(&state); }

    bifax_encoder_state state;
    OutputLog log;

private:
    std::deque<Row> rows_;
    std::deque<std::vector<uint8_t>> comments_;
};

/* How encode_image() sets up the encoder; the defaults leave the
 * encoder's own defaults in place. */
struct EncodeSettings {
    int options = -1;           /* -1: default (TPBON | VLENGTH) */
    uint32_t stripe_height = 0; /* 0: default (128) */
    int max_at_offset = -1;     /* -1: default (127) */
    uint32_t height = 0;        /* height given at set-up; 0: the number of rows */
    bool has_comment = false;   /* comment set before the first row */
    std::vector<uint8_t> comment;
    uint32_t announce_after = 0; /* height announced after this many rows were passed */
    uint32_t announced_height = 0; /* 0: no announcement */
};

/* Encodes `image` (rows of `width` pixels) and returns the whole stream;
 * `log`, if given, receives the output calls. */
std::vector<uint8_t> encode_image(uint32_t width, const Image &image, const EncodeSettings &settings = {},
                                  OutputLog *log = nullptr);

/* A test image of mixed rows: white rows, repeats of the row above, sparse
 * and dense noise, and horizontally periodic rows (period 3 to 20, shifted
 * from row to row) that move the AT pixel; a third of the images are mostly
 * periodic.  Padding bits are left random. */
Image make_test_image(uint32_t width, uint32_t height, std::mt19937 &rng);

#endif /* BIFAX_TESTS_ENCODE_UTIL_H */
