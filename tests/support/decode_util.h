/* SPDX-License-Identifier: MIT */
/*
 * decode_util.h - drives the decoder the way a careful caller does and
 * records everything it shows: each row callback (index, bytes, height at
 * the time), every call's result and consumed count, and the outcome.
 * Also small builders for hand-made streams (header, marker segments).
 *
 *   Bytes bie = bih(10, 3) + Bytes{0xDC, 0x1B, 0xB0} + sdnorm();
 *   Decoded d = decode_whole(bie);
 *   EXPECT_EQ(d.result, BIFAX_OK);
 *   EXPECT_EQ(d.rows.size(), 3u);
 */
#ifndef BIFAX_TESTS_DECODE_UTIL_H
#define BIFAX_TESTS_DECODE_UTIL_H

#include <stdint.h>

#include <functional>
#include <random>
#include <vector>

#include "bifax/bifax.h"

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b);

/* ---- hand-made streams ---------------------------------------------------- */

struct Header {
    uint32_t width = 8;
    uint32_t height = 1;
    uint32_t stripe_height = 128;
    uint8_t options = 0x28; /* TPBON | VLENGTH, as the encoder's defaults */
    uint8_t mx = 127;
    uint8_t dl = 0, d = 0, planes = 1, fill = 0, my = 0, order = 0;
};

Bytes bih(const Header &h);
Bytes bih(uint32_t width, uint32_t height, uint8_t options = 0x28, uint32_t stripe_height = 128);
Bytes be32_bytes(uint32_t v);
Bytes sdnorm();
Bytes sdrst();
Bytes newlen(uint32_t height);
Bytes atmove(uint32_t yat, uint8_t tx, uint8_t ty = 0);
Bytes comment(const Bytes &payload);
Bytes comment_head(uint32_t length);

/* ---- driving the decoder -------------------------------------------------- */

struct DeliveredRow {
    uint32_t index;
    Bytes bytes;
    uint32_t height; /* bifax_decoder_height() during the callback */
    bool operator==(const DeliveredRow &o) const
    {
        return index == o.index && bytes == o.bytes && height == o.height;
    }
};

struct Call {
    bool finish;       /* bifax_decoder_finish() rather than bifax_decode() */
    uint32_t offered;  /* bytes passed */
    uint32_t consumed; /* bytes used */
    int result;
};

struct Decoded {
    int result = -1;         /* the last call's result */
    uint32_t consumed = 0;   /* bytes of the stream used in total */
    std::vector<DeliveredRow> rows;
    std::vector<Call> calls;
    uint32_t interruptions = 0;
    uint32_t width = 0, height = 0;
};

struct DecodeSetup {
    uint32_t line_buffer_len = 3 * 4096;
    /* Asked after each row (by index): nonzero stops the decoder there. */
    std::function<int(uint32_t)> stop_after;
    /* Call bifax_decoder_finish() once the input is used up. */
    bool finish = true;
};

/* A decoder record with its line buffer and the recording callback.  Each
 * block goes through bifax_decode(); after BIFAX_INTERRUPTED the rest of the
 * block is passed again (an empty rest included, which must answer
 * BIFAX_MORE_INPUT); BIFAX_MORE_INPUT must have used the whole block. */
class RecordingDecoder {
public:
    explicit RecordingDecoder(const DecodeSetup &setup = DecodeSetup());
    RecordingDecoder(const RecordingDecoder &) = delete;
    RecordingDecoder &operator=(const RecordingDecoder &) = delete;

    /* Feeds one block; returns the result of the last call on it. */
    int feed(const uint8_t *data, uint32_t length);
    int feed(const Bytes &block) { return feed(block.data(), (uint32_t)block.size()); }
    /* bifax_decoder_finish(), repeated while it returns BIFAX_INTERRUPTED. */
    int finish();
    /* The outcome so far. */
    const Decoded &outcome() const { return out_; }

    bifax_decoder_state state;
    std::vector<uint8_t> line_buffer;

private:
    static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                      uint32_t row_index, void *context);
    DecodeSetup setup_;
    Decoded out_;
};

/* Decodes `bie` cut at the given offsets (ascending, within the stream),
 * stopping at the first result other than BIFAX_MORE_INPUT and
 * BIFAX_INTERRUPTED, and then calls finish if the setup asks for it and no
 * such result came. */
Decoded decode_split(const Bytes &bie, const std::vector<size_t> &cuts,
                     const DecodeSetup &setup = DecodeSetup());
Decoded decode_whole(const Bytes &bie, const DecodeSetup &setup = DecodeSetup());
Decoded decode_bytewise(const Bytes &bie, const DecodeSetup &setup = DecodeSetup());

/* Expects two decodings of one stream to agree: final result, bytes used,
 * and the same rows in the same callbacks. */
void expect_same_outcome(const Decoded &expected, const Decoded &actual);

/* Decodes `bie` whole, one byte per call and at `random_splits` random
 * splits, expects all of them to agree, and returns the whole decoding. */
Decoded decode_every_way(const Bytes &bie, std::mt19937 &rng, int random_splits = 3,
                         const DecodeSetup &setup = DecodeSetup());

/* Expects a callback that stops after row k, for every k, and one that
 * stops after every row, to change nothing but the number of
 * interruptions: fed whole, one byte per call and at random splits. */
void expect_interruptions_change_nothing(const Bytes &bie, std::mt19937 &rng,
                                         const DecodeSetup &setup = DecodeSetup());

/* Random ascending cut offsets for a stream of `size` bytes: short and long
 * pieces alike, so that every kind of item gets split somewhere. */
std::vector<size_t> random_cuts(size_t size, std::mt19937 &rng);

#endif /* BIFAX_TESTS_DECODE_UTIL_H */
