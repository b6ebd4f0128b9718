/* SPDX-License-Identifier: MIT */
// decode_harness.h - feeds a stream to the decoder as a careful caller does
// (blocks of chosen sizes, a row callback that stops it at chosen rows,
// bifax_decoder_finish at the end) and aborts on any breach of the decoder's
// contract: counts out of range, unknown result codes, rows outside the line
// buffer or beyond the height, rows after a stop request, or a finished
// record that still consumes, delivers or changes anything.
#ifndef BIFAX_FUZZ_DECODE_HARNESS_H
#define BIFAX_FUZZ_DECODE_HARNESS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bifax/bifax.h"

namespace fuzz {

// A tiny stream of 2^32 could pad billions of rows at a stripe end; the
// callback stops the decoder once either budget is spent (by default these,
// which keep every run within milliseconds).
constexpr uint32_t kMaxRows = 2048;
constexpr uint64_t kMaxRowBytes = 8 * 1024;

[[noreturn]] inline void fail(const char *what) {
    fprintf(stderr, "decoder contract broken: %s\n", what);
    abort();
}

inline void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

inline uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline bool known_result(int r) {
    switch (r) {
    case BIFAX_OK: case BIFAX_INTERRUPTED: case BIFAX_MORE_INPUT: case BIFAX_NO_MEMORY:
    case BIFAX_ABORTED: case BIFAX_BAD_MARKER:
    case BIFAX_INVALID_D_BELOW_DL: case BIFAX_INVALID_FILL: case BIFAX_INVALID_ORDER:
    case BIFAX_INVALID_OPTIONS: case BIFAX_INVALID_P_ZERO: case BIFAX_INVALID_XD_ZERO:
    case BIFAX_INVALID_YD_ZERO: case BIFAX_INVALID_L0_ZERO: case BIFAX_INVALID_MX:
    case BIFAX_INVALID_ATMOVE: case BIFAX_INVALID_NEWLEN_HEIGHT: case BIFAX_INVALID_NEWLEN:
    case BIFAX_INVALID_STRIPE_DATA: case BIFAX_UNSUPPORTED_DL: case BIFAX_UNSUPPORTED_D:
    case BIFAX_UNSUPPORTED_P: case BIFAX_UNSUPPORTED_MY: case BIFAX_UNSUPPORTED_OPTIONS:
    case BIFAX_UNSUPPORTED_ATMOVE:
        return true;
    default:
        return false;
    }
}

// How the stream reaches the decoder.
struct FeedPlan {
    int split_mode = 0;        // 0 whole, 1 one byte per call, 2 blocks of 1..8, 3 blocks of 1..300
    uint32_t seed = 1;         // block sizes
    uint8_t interrupt_mask = 0; // bit (row_index mod 8) set: the callback asks to stop there
    bool zero_calls = false;   // an empty call before every block
    uint32_t max_rows = kMaxRows;
    uint64_t max_row_bytes = kMaxRowBytes;
};

struct Outcome {
    int result = -1;
    uint64_t consumed = 0;
    uint32_t rows = 0;
    uint64_t hash = 1469598103934665603ull; // over every delivered row
    bool capped = false;                     // stopped by the work budget, result not final
    std::vector<uint8_t> image;              // the rows, when asked for
};

class Harness {
public:
    Harness(const uint8_t *data, size_t size, uint8_t *buf, uint32_t buf_len, const FeedPlan &plan,
            bool keep_rows)
        : data_(data), size_(size), buf_(buf), buf_len_(buf_len), plan_(plan), keep_rows_(keep_rows) {
        if (size >= BIFAX_BIH_LEN) {
            header_width_ = be32(data + 4);
            header_height_ = be32(data + 8);
        }
    }

    Outcome run() {
        bifax_decoder_init(&st_, buf_, buf_len_, on_row, this);
        uint32_t rng = plan_.seed | 1;
        size_t pos = 0;
        while (pos < size_) {
            if (plan_.zero_calls) require(call(data_ + pos, 0) == BIFAX_MORE_INPUT, "empty call");
            const uint8_t *block = data_ + pos;
            uint32_t left = next_block(rng, size_ - pos);
            int r;
            for (;;) {
                uint32_t used = 0;
                r = call(block, left, &used);
                block += used;
                left -= used;
                pos += used;
                if (r != BIFAX_INTERRUPTED || out_.capped) break;
            }
            if (out_.capped) return out_;
            if (r != BIFAX_MORE_INPUT) return finished(r, block, left);
        }
        int r;
        do {
            r = call(nullptr, 0, nullptr, true);
        } while (r == BIFAX_INTERRUPTED && !out_.capped);
        if (out_.capped || r == BIFAX_MORE_INPUT) {
            out_.result = r;
            return out_;
        }
        return finished(r, nullptr, 0);
    }

private:
    uint32_t next_block(uint32_t &rng, size_t rest) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        size_t n = rest;
        switch (plan_.split_mode & 3) {
        case 1: n = 1; break;
        case 2: n = 1 + rng % 8; break;
        case 3: n = 1 + rng % 300; break;
        }
        return (uint32_t)(n < rest ? n : rest);
    }

    // One bifax_decode (or bifax_decoder_finish) with the checks that hold
    // after every call.
    int call(const uint8_t *data, uint32_t length, uint32_t *consumed = nullptr, bool finish = false) {
        stop_requested_ = false;
        uint32_t rows_before = out_.rows;
        uint32_t used = 0xDEADBEEF;
        int r = finish ? bifax_decoder_finish(&st_) : bifax_decode(&st_, data, length, &used);
        if (finish) used = 0;
        require(known_result(r), "unknown result code");
        require(used <= length, "consumed more than given");
        if (r == BIFAX_MORE_INPUT) require(used == length, "MORE_INPUT with bytes left");
        if (length == 0 && !finish) require(out_.rows == rows_before, "rows from an empty call");
        require(stop_requested_ == (r == BIFAX_INTERRUPTED), "stop request and INTERRUPTED disagree");
        require(bifax_decoder_row_count(&st_) == out_.rows, "row count differs from callbacks");
        if (header_height_ != 0) require(out_.rows <= header_height_, "more rows than the header's height");
        if (r == BIFAX_OK) require(out_.rows >= bifax_decoder_height(&st_), "OK with rows missing");
        out_.consumed += used;
        if (consumed) *consumed = used;
        return r;
    }

    // After OK or a failure every call repeats the result and changes nothing.
    Outcome finished(int r, const uint8_t *rest, uint32_t rest_len) {
        out_.result = r;
        std::vector<uint8_t> state_before(sizeof st_), buf_before(buf_, buf_ + buf_len_);
        memcpy(state_before.data(), &st_, sizeof st_);
        uint64_t consumed_before = out_.consumed;
        uint32_t used = 0;
        static const uint8_t more[4] = {0xFF, 0x02, 0x00, 0x01};
        require(call(rest, rest_len, &used) == r && used == 0, "finished record took its rest");
        require(call(more, sizeof more, &used) == r && used == 0, "finished record took more input");
        require(call(nullptr, 0, nullptr, true) == r, "finish after the end changed the result");
        require(memcmp(state_before.data(), &st_, sizeof st_) == 0, "finished record changed");
        require(buf_len_ == 0 || memcmp(buf_before.data(), buf_, buf_len_) == 0, "line buffer changed");
        require(out_.consumed == consumed_before, "consumed after the end");
        return out_;
    }

    static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                      uint32_t row_index, void *context) {
        Harness &h = *static_cast<Harness *>(context);
        require(state == &h.st_, "callback for another record");
        require(!h.stop_requested_, "row delivered after a stop request");
        require(row_index == h.out_.rows, "row index skips or repeats");
        require(bifax_decoder_row_count(state) == row_index, "row count is not the row index");
        require(state->width == h.header_width_ && state->width != 0, "width is not the header's");
        require(row_index < state->height, "row beyond the current height");
        require(row_bytes == (uint32_t)((state->width + 7ull) / 8), "row_bytes is not ceil(width/8)");
        uint64_t slots = (state->options & BIFAX_LRLTWO) ? 2 : 3;
        require(row_bytes * slots <= h.buf_len_, "ring larger than the line buffer");
        require(row >= h.buf_ && (uint64_t)(row - h.buf_) + row_bytes <= h.buf_len_,
                "row outside the line buffer");
        require((uint64_t)(row - h.buf_) % row_bytes == 0, "row not at a slot");
        if (state->width % 8) require((row[row_bytes - 1] & (0xFF >> (state->width % 8))) == 0, "padding set");

        for (uint32_t i = 0; i < row_bytes; i++) h.out_.hash = (h.out_.hash ^ row[i]) * 1099511628211ull;
        if (h.keep_rows_) h.out_.image.insert(h.out_.image.end(), row, row + row_bytes);
        h.out_.rows++;
        h.row_work_ += row_bytes;
        int stop = (h.plan_.interrupt_mask >> (row_index & 7)) & 1;
        if (h.out_.rows >= h.plan_.max_rows || h.row_work_ >= h.plan_.max_row_bytes) {
            h.out_.capped = true;
            stop = 1;
        }
        h.stop_requested_ = stop != 0;
        return stop;
    }

    const uint8_t *data_;
    size_t size_;
    uint8_t *buf_;
    uint32_t buf_len_;
    FeedPlan plan_;
    bool keep_rows_;
    uint32_t header_width_ = 0;
    uint32_t header_height_ = 0;
    bifax_decoder_state st_;
    Outcome out_;
    uint64_t row_work_ = 0;
    bool stop_requested_ = false;
};

inline Outcome checked_decode(const uint8_t *data, size_t size, uint8_t *buf, uint32_t buf_len,
                              const FeedPlan &plan, bool keep_rows = false) {
    return Harness(data, size, buf, buf_len, plan, keep_rows).run();
}

} // namespace fuzz

#endif
