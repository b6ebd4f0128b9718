// SPDX-License-Identifier: MIT
#include "support/encode_util.h"

std::vector<uint8_t> OutputLog::bytes() const
{
    // Joins the blocks in call order, giving the whole stream as one byte vector.
    std::vector<uint8_t> all;
    for (const auto &c : calls)
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

void OutputLog::record(const uint8_t *bytes, uint32_t count, void *log)
{
    // Each callback becomes a block of its own, so the call boundaries stay visible; an empty call
    // is stored as an empty block.
    static_cast<OutputLog *>(log)->calls.emplace_back(bytes, bytes + count);
}

EncoderHarness::EncoderHarness(uint32_t width, uint32_t height)
{
    // The log's address is the callback context, and the harness cannot be copied, so that address
    // stays fixed.
    bifax_encoder_init(&state, width, height, OutputLog::record, &log);
}

void EncoderHarness::comment(const std::vector<uint8_t> &payload)
{
    /* One spare byte, so an empty payload still has an address: a null
     * comment means none. */
    comments_.push_back(payload);
    // comment_len below leaves out this spare byte; because comments_ is a deque, earlier copies
    // keep their addresses when a later one is added.
    comments_.back().push_back(0);
    state.comment = comments_.back().data();
    state.comment_len = (uint32_t)payload.size();
}

const Row &EncoderHarness::row(const Row &row)
{
    const size_t n = rows_.size();
    // Both pointers are taken before the push; a deque's push_back keeps the addresses of existing
    // elements, so they still point at the stored rows.
    const uint8_t *prev = n >= 1 ? rows_[n - 1].data() : nullptr;
    const uint8_t *prev_prev = n >= 2 ? rows_[n - 2].data() : nullptr;
    rows_.push_back(row);
    // The encoder gets the stored copy, so the row returned shows any change it made.
    bifax_encode_line(&state, rows_.back().data(), prev, prev_prev);
    return rows_.back();
}

std::vector<uint8_t> encode_image(uint32_t width, const Image &image, const EncodeSettings &settings,
                                  OutputLog *log)
{
    // A height of 0 in the settings means the number of rows in the image.
    EncoderHarness enc(width, settings.height ? settings.height : (uint32_t)image.size());
    enc.options(settings.options, settings.stripe_height, settings.max_at_offset);
    if (settings.has_comment)
        enc.comment(settings.comment);
    // Runs one step past the last row, so with 3 rows and announce_after 3 the height is announced
    // after all of them.
    for (size_t y = 0; y <= image.size(); y++) {
        if (settings.announced_height && y == settings.announce_after)
            enc.set_height(settings.announced_height);
        if (y < image.size())
            enc.row(image[y]);
    }
    if (log)
        *log = enc.log;
    return enc.log.bytes();
}

Image make_test_image(uint32_t width, uint32_t height, std::mt19937 &rng)
{
    const uint32_t nbytes = row_bytes(width);
    Image image;
    std::uniform_int_distribution<int> kind_of(0, 9);
    // Period 3 to 20 and phase step 1 to 7, drawn once per image.
    uint32_t period = 3 + rng() % 18, phase = 0, step = 1 + rng() % 7;
    /* A third of the images are mostly periodic, like a screened halftone. */
    const bool halftone = rng() % 3 == 0;
    for (uint32_t y = 0; y < height; y++) {
        Row row(nbytes, 0);
        int kind = kind_of(rng);
        // In a halftone image every row except kind 1 becomes periodic; kind 1 repeats the row
        // above, but on the first row it falls through to dense noise.
        if (halftone && kind != 1)
            kind = 5;
        if (kind == 0) {
            /* white */
        } else if (kind <= 2 && !image.empty()) {
            row = image.back();
        } else if (kind <= 4) {
            const uint32_t density = kind == 3 ? 40 : 2; /* one in `density` black */
            for (uint32_t x = 0; x < width; x++)
                if (rng() % density == 0)
                    row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        } else {
            // Moving the phase by step on each periodic row shifts the pattern sideways from one
            // such row to the next.
            phase = (phase + step) % period;
            for (uint32_t x = 0; x < width; x++)
                if ((x + phase) % period < period / 2 || rng() % 50 == 0)
                    row[x / 8] ^= (uint8_t)(0x80 >> (x % 8));
        }
        if (width % 8)
            row[nbytes - 1] |= (uint8_t)(rng() & (0xFF >> (width % 8)));
        image.push_back(row);
    }
    return image;
}
