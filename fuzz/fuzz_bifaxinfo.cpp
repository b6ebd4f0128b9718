// SPDX-License-Identifier: MIT
// fuzz_bifaxinfo: bifaxinfo's report on arbitrary bytes as a stream.  The
// first two bytes choose the per-stripe lines, the widest width decoded and
// how the stream is cut into blocks.  Checks that the report ends with its
// summary and result line, that its result, bytes used and rows are the
// decoder's, and that the chosen feed gives the same report, byte for byte,
// as the whole stream fed at once.  A row budget keeps padded stripes of
// huge images within milliseconds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bifaxinfo/bie_info.h"
#include "decode_harness.h"

namespace {

constexpr uint64_t kRowByteBudget = 8 * 1024;

void require(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "bifaxinfo report: %s\n", what);
        abort();
    }
}

struct Run {
    std::string text;
    int result;
    uint64_t consumed;
    uint32_t rows;
    bool budget_spent;
};

Run report(const uint8_t *data, size_t size, const bie_info_settings &settings, int split_mode, uint32_t seed) {
    char *buffer = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&buffer, &length);
    require(out != nullptr, "no memory stream");
    Run r;
    {
        BieInfo info(settings, out);
        uint32_t rng = seed | 1;
        size_t pos = 0;
        while (pos < size) {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            size_t n = size - pos;
            if (split_mode == 1) n = 1;
            if (split_mode == 2) n = 1 + rng % 8;
            if (split_mode == 3) n = 1 + rng % 300;
            if (n > size - pos) n = size - pos;
            info.feed(data + pos, n);
            pos += n;
        }
        info.finish();
        r.result = info.result();
        r.consumed = info.consumed();
        r.rows = info.rows();
        r.budget_spent = info.budget_spent();
        require(!info.out_of_memory(), "line buffer refused");
    }
    fclose(out);
    r.text.assign(buffer, length);
    free(buffer);
    return r;
}

// The decoder alone, through the checked harness, over a line buffer of
// what the header needs when the width is accepted.
fuzz::Outcome decode_directly(const uint8_t *data, size_t size, int32_t max_width) {
    uint64_t need = 0;
    if (size >= BIFAX_BIH_LEN) {
        const uint64_t width = fuzz::be32(data + 4);
        need = ((data[19] & BIFAX_LRLTWO) ? 2 : 3) * ((width + 7) / 8);
    }
    const uint64_t limit = 3 * (((uint32_t)max_width + 7ull) / 8);
    std::vector<uint8_t> line(need <= limit ? need : 0);
    fuzz::FeedPlan plan;
    plan.max_row_bytes = kRowByteBudget;
    return fuzz::checked_decode(data, size, line.data(), (uint32_t)line.size(), plan);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t *stream = data + 2;
    const size_t stream_size = size - 2;
    bie_info_settings settings;
    settings.per_stripe = data[0] & 1;
    settings.max_width = (data[0] & 2) ? 8192 : 8 * (data[0] >> 2);
    settings.row_byte_budget = kRowByteBudget;

    const Run whole = report(stream, stream_size, settings, 0, 0);
    const Run split = report(stream, stream_size, settings, data[1] & 3, data[1] >> 2 | 0x100);
    require(whole.consumed <= stream_size, "consumed more than given");
    require(whole.text.size() >= 2 && whole.text.back() == '\n', "report does not end with a line");
    const size_t last = whole.text.rfind('\n', whole.text.size() - 2);
    require(whole.text.compare(last == std::string::npos ? 0 : last + 1, 8, "result: ") == 0,
            "report does not end with its result");
    require(whole.text.find("\nstripes ") != std::string::npos || whole.text.compare(0, 8, "stripes ") == 0,
            "report has no summary");
    if (whole.budget_spent || split.budget_spent) return 0;
    require(split.text == whole.text, "split feed gives another report");

    const fuzz::Outcome direct = decode_directly(stream, stream_size, settings.max_width);
    if (direct.capped) return 0;
    require(whole.result == direct.result, "result is not the decoder's");
    require(whole.consumed == direct.consumed, "bytes used are not the decoder's");
    require(whole.rows == direct.rows, "rows are not the decoder's");
    return 0;
}
