// SPDX-License-Identifier: MIT
// fuzz_roundtrip: an image (1..300 x 1..300) and every encoder setting from
// the fuzzer: options 0, 8, 64, 72 with or without VLENGTH, stripe height,
// maximum AT offset, comments before any row and a lowered height announced
// after any row.  The stream is decoded in fuzzer-chosen blocks with
// fuzzer-chosen stops; it must end in BIFAX_OK with every byte used and give
// back the image's rows up to its final height, padding cleared.
#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "decode_harness.h"

namespace {

struct Settings {
    uint32_t width, height, stripe_height;
    int options, max_at_offset;
    std::string comment;
    uint32_t comment_row;    // set before this row; > height: no comment
    int32_t announce_after;  // row after which the height is announced; -1 before the first, -2 never
    uint32_t announced_height;
};

// Rows mix raw bytes, copies of the row above (typical rows) and rows of a
// short horizontal period (which move the AT pixel).
std::vector<uint8_t> make_image(const Settings &s, const std::vector<uint8_t> &pix) {
    const uint32_t bpr = (s.width + 7) / 8;
    std::vector<uint8_t> image((size_t)bpr * s.height, 0);
    if (pix.empty()) return image;
    size_t k = 0;
    auto next = [&]() { return pix[k++ % pix.size()]; };
    for (uint32_t y = 0; y < s.height; y++) {
        uint8_t *row = &image[(size_t)y * bpr];
        uint8_t kind = next();
        if ((kind & 3) == 1 && y > 0) {
            memcpy(row, row - bpr, bpr);
        } else if ((kind & 3) == 2) {
            uint32_t period = 3 + (kind >> 2) % 14;
            uint32_t bits = (uint32_t)next() << 8 | next();
            for (uint32_t x = 0; x < s.width; x++)
                if ((bits >> (x % period)) & 1) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        } else if ((kind & 3) == 3) {
            continue; // white
        } else {
            for (uint32_t i = 0; i < bpr; i++) row[i] = next();
        }
    }
    return image;
}

void collect(const uint8_t *bytes, uint32_t count, void *context) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), bytes, bytes + count);
}

uint32_t final_height(const Settings &s) {
    if (!(s.options & BIFAX_VLENGTH) || s.announce_after == -2) return s.height;
    if (s.announced_height == 0 || s.announced_height >= s.height) return s.height;
    uint32_t coded = (uint32_t)(s.announce_after + 1);
    return s.announced_height > coded ? s.announced_height : coded;
}

std::vector<uint8_t> encode(const Settings &s, std::vector<uint8_t> image) {
    std::vector<uint8_t> stream;
    const uint32_t bpr = (s.width + 7) / 8;
    bifax_encoder_state enc;
    bifax_encoder_init(&enc, s.width, s.height, collect, &stream);
    bifax_encoder_options(&enc, s.options, s.stripe_height, s.max_at_offset);
    for (uint32_t y = 0; y < s.height; y++) {
        if (y == s.comment_row) {
            enc.comment = reinterpret_cast<const uint8_t *>(s.comment.data());
            enc.comment_len = (uint32_t)s.comment.size();
        }
        if (y == 0 && s.announce_after == -1) bifax_encoder_set_height(&enc, s.announced_height);
        // The rows above are the ones the encoder coded before (padding cleared).
        uint8_t *row = &image[(size_t)y * bpr];
        bifax_encode_line(&enc, row, y > 0 ? row - bpr : nullptr, y > 1 ? row - 2 * bpr : nullptr);
        if ((int32_t)y == s.announce_after) bifax_encoder_set_height(&enc, s.announced_height);
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    Settings s;
    s.width = fdp.ConsumeIntegralInRange<uint32_t>(1, 300);
    s.height = fdp.ConsumeIntegralInRange<uint32_t>(1, 300);
    static const int kOptions[] = {0, BIFAX_TPBON, BIFAX_LRLTWO, BIFAX_LRLTWO | BIFAX_TPBON};
    s.options = kOptions[fdp.ConsumeIntegralInRange(0, 3)] | (fdp.ConsumeBool() ? BIFAX_VLENGTH : 0);
    s.stripe_height = fdp.ConsumeIntegralInRange<uint32_t>(0, 320); // 0: the default
    if (s.stripe_height == 320) s.stripe_height = 0xFFFFFFFF;
    s.max_at_offset = fdp.ConsumeIntegralInRange(-1, 128); // -1 and 128: the default
    s.comment_row = fdp.ConsumeIntegralInRange<uint32_t>(0, 2 * s.height);
    s.comment = fdp.ConsumeRandomLengthString(64);
    s.announce_after = fdp.ConsumeIntegralInRange<int32_t>(-2, (int32_t)s.height - 1);
    s.announced_height = fdp.ConsumeIntegralInRange<uint32_t>(0, s.height);
    fuzz::FeedPlan plan;
    plan.split_mode = fdp.ConsumeIntegralInRange(0, 3);
    plan.seed = fdp.ConsumeIntegral<uint32_t>();
    plan.interrupt_mask = fdp.ConsumeIntegral<uint8_t>();
    plan.zero_calls = fdp.ConsumeBool();
    plan.max_rows = UINT32_MAX; // the image is small: decode all of it
    plan.max_row_bytes = UINT64_MAX;

    std::vector<uint8_t> image = make_image(s, fdp.ConsumeRemainingBytes<uint8_t>());
    std::vector<uint8_t> stream = encode(s, image); // padding bits still set in `image`
    const uint32_t bpr = (s.width + 7) / 8;
    if (s.width % 8)
        for (uint32_t y = 0; y < s.height; y++) image[(size_t)y * bpr + bpr - 1] &= (uint8_t)(0xFF << (8 - s.width % 8));

    fuzz::require(stream.size() >= BIFAX_BIH_LEN, "stream without a header");
    fuzz::require(fuzz::be32(&stream[4]) == s.width, "header width");
    fuzz::require(stream[19] == s.options, "header options");

    const uint32_t slots = (s.options & BIFAX_LRLTWO) ? 2 : 3;
    std::vector<uint8_t> line_buffer(slots * bpr);
    fuzz::Outcome got = fuzz::checked_decode(stream.data(), stream.size(), line_buffer.data(),
                                             (uint32_t)line_buffer.size(), plan, true);
    const uint32_t h = final_height(s);
    fuzz::require(!got.capped, "row budget spent on a small image");
    fuzz::require(got.result == BIFAX_OK, "encoder stream does not decode to OK");
    fuzz::require(got.consumed == stream.size(), "encoder stream not consumed whole");
    fuzz::require(got.rows == h, "rows delivered differ from the final height");
    fuzz::require(got.image.size() == (size_t)h * bpr && memcmp(got.image.data(), image.data(), got.image.size()) == 0,
                  "decoded rows differ from the image");
    return 0;
}
