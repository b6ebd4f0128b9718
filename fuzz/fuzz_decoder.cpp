// SPDX-License-Identifier: MIT
// fuzz_decoder: arbitrary bytes as a stream.  The first four bytes choose the
// line buffer (none, too small for the header's width, exact, larger), how
// the stream is cut into blocks and at which rows the callback asks to stop.
// Checks the decoder's calling contract after every call (decode_harness.h),
// and that the chosen feed ends exactly as the whole stream fed at once:
// same result, same rows, same bytes consumed.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "decode_harness.h"

namespace {

constexpr uint32_t kMaxLineBuffer = 8 * 1024;

uint32_t line_buffer_size(uint8_t choice, const uint8_t *stream, size_t size) {
    uint64_t need = 0;
    if (size >= BIFAX_BIH_LEN) {
        uint64_t slots = (stream[19] & BIFAX_LRLTWO) ? 2 : 3;
        need = slots * ((fuzz::be32(stream + 4) + 7ull) / 8);
    }
    uint32_t adjust = choice >> 2;
    uint64_t len;
    switch (choice & 3) {
    case 0: len = 0; break;
    case 1: len = need > 1 + adjust % 16 ? need - 1 - adjust % 16 : adjust; break;
    case 2: len = need; break;
    default: len = need + adjust; break;
    }
    return (uint32_t)(len < kMaxLineBuffer ? len : kMaxLineBuffer);
}

fuzz::Outcome decode(const uint8_t *stream, size_t size, uint32_t buf_len, const fuzz::FeedPlan &plan) {
    std::unique_ptr<uint8_t[]> buf(buf_len ? new uint8_t[buf_len] : nullptr);
    if (buf_len) memset(buf.get(), 0xA5, buf_len);
    return fuzz::checked_decode(stream, size, buf.get(), buf_len, plan);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint8_t *stream = data + 4;
    size_t stream_size = size - 4;
    uint32_t buf_len = line_buffer_size(data[0], stream, stream_size);

    fuzz::FeedPlan plan;
    plan.split_mode = data[1] & 3;
    plan.zero_calls = (data[1] & 4) != 0;
    plan.seed = data[2] | (uint32_t)data[1] << 8;
    plan.interrupt_mask = data[3];
    fuzz::Outcome split = decode(stream, stream_size, buf_len, plan);
    fuzz::Outcome whole = decode(stream, stream_size, buf_len, fuzz::FeedPlan());

    if (!split.capped && !whole.capped) {
        fuzz::require(split.result == whole.result, "split feed ends with another result");
        fuzz::require(split.rows == whole.rows && split.hash == whole.hash, "split feed gives other rows");
        fuzz::require(split.consumed == whole.consumed, "split feed consumes another count");
    }
    return 0;
}
