/*
 * Encoder: whole streams, framing at the level of output calls, line coding,
 * and a pixel-by-pixel model that the encoder must match byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/encode_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes header(uint32_t width, uint32_t height, uint8_t options = 0x28, uint32_t stripe_height = 128,
             uint8_t mx = 127)
{
    Bytes h = {0, 0, 1, 0};
    for (uint32_t v : {width, height, stripe_height})
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back((uint8_t)(v >> shift));
    h.insert(h.end(), {mx, 0, 0, options});
    return h;
}

/* ---- whole streams ------------------------------------------------------ */

struct StreamCase {
    const char *name;
    uint32_t width;
    Image rows;
    int options;
    Bytes expected;
};

TEST(EncoderStreams, KnownImagesGiveKnownBytes)
{
    const StreamCase cases[] = {
        {"one white row: the typical first row leaves nothing to flush", 8, {{0x00}}, -1,
         cat(header(8, 1), {0xFF, 0x02})},
        {"one black row", 8, {{0xFF}}, -1, cat(header(8, 1), {0xF8, 0xFF, 0x02})},
        {"three rows of width 10", 10, {{0x80, 0x40}, {0x80, 0x40}, {0x00, 0x00}}, -1,
         cat(header(10, 3), {0xDC, 0x1B, 0xB0, 0xFF, 0x02})},
        {"two white rows without typical prediction", 8, {{0x00}, {0x00}}, 0,
         cat(header(8, 2, 0x00), {0x60, 0xFF, 0x02})},
    };
    for (const StreamCase &c : cases) {
        EncodeSettings settings;
        settings.options = c.options;
        EXPECT_EQ(encode_image(c.width, c.rows, settings), c.expected) << c.name;
    }
}

TEST(EncoderStreams, DefaultHeaderOfATenByFiveImage)
{
    const Bytes bie = encode_image(10, Image(5, Row{0x12, 0x40}));
    const Bytes expected = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
                            0x00, 0x05, 0x00, 0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x28};
    ASSERT_GE(bie.size(), expected.size());
    EXPECT_EQ(Bytes(bie.begin(), bie.begin() + 20), expected);
}

} // namespace
