// SPDX-License-Identifier: MIT
// Streams no encoder writes: marker segments dropped into the middle of
// stripe data, and random bytes after a valid header.  Every one ends in a
// result code, and the outcome (result, bytes used, rows) is the same for
// every way of splitting the input and after any interruption.

#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

const int kResults[] = {BIFAX_OK, BIFAX_MORE_INPUT, BIFAX_ABORTED, BIFAX_BAD_MARKER};

bool is_final_result(int r)
{
    for (int k : kResults)
        if (r == k)
            return true;
    return (r > 0x60 && r <= 0x6F) || (r > 0x70 && r <= 0x7F);
}

Bytes random_segment(std::mt19937 &rng)
{
    switch (rng() % 9) {
    case 0: return comment({(uint8_t)rng(), 0xFF, 0x02});
    case 1: return comment({});
    case 2: return atmove(rng() % 4, (uint8_t)(3 + rng() % 10));
    case 3: return newlen(1 + rng() % 20);
    case 4: return sdnorm();
    case 5: return sdrst();
    case 6: return Bytes{0xFF, 0x04};
    case 7: return Bytes{0xFF, (uint8_t)(0x08 + rng() % 0xF7)};
    default: return atmove(0, 2); // invalid TX
    }
}

// An encoded image with a marker segment inserted at a random byte of the
// data after the header, never between the two bytes of a marker or of a
// stuffed 0xFF.
Bytes with_inserted_marker(const Bytes &bie, std::mt19937 &rng)
{
    for (;;) {
        const size_t at = 20 + rng() % (bie.size() - 20 + 1);
        if (at > 20 && bie[at - 1] == 0xFF)
            continue;
        Bytes out(bie.begin(), bie.begin() + (long)at);
        out = out + random_segment(rng);
        out.insert(out.end(), bie.begin() + (long)at, bie.end());
        return out;
    }
}

void expect_split_invariant(const Bytes &stream, std::mt19937 &rng)
{
    const Decoded d = decode_every_way(stream, rng, 2);
    EXPECT_TRUE(is_final_result(d.result)) << std::hex << d.result;
    EXPECT_LE(d.consumed, stream.size());
    expect_interruptions_change_nothing(stream, rng);
}

TEST(HostileStreams, MarkersInsideStripeDataGiveTheSameOutcomeHoweverSplit)
{
    std::mt19937 rng(777);
    for (int n = 0; n < 60; n++) {
        SCOPED_TRACE("stream " + std::to_string(n));
        const uint32_t width = 1 + rng() % 40, height = 1 + rng() % 12;
        EncodeSettings settings;
        settings.options = (int)(rng() % 2 ? 0x08 : 0x28) | (int)(rng() % 2 ? 0x40 : 0);
        settings.stripe_height = 1 + rng() % 5;
        const Bytes bie = encode_image(width, make_test_image(width, height, rng), settings);
        expect_split_invariant(with_inserted_marker(bie, rng), rng);
    }
}

TEST(HostileStreams, AnAbortInsideStripeDataGivesTheSameRowsHoweverSplit)
{
    // As the encoder writes it when aborted inside a stripe.
    std::mt19937 rng(3);
    for (int options : {0x08, 0x28}) {
        const Image image = make_test_image(40, 10, rng);
        EncoderHarness enc(40, 10);
        enc.options(options, 0, -1);
        for (uint32_t y = 0; y < 6; y++)
            enc.row(image[y]);
        enc.abort();
        const Bytes bie = enc.log.bytes();
        const Decoded d = decode_every_way(bie, rng);
        EXPECT_EQ(d.result, BIFAX_ABORTED);
        expect_interruptions_change_nothing(bie, rng);
    }
}

TEST(HostileStreams, RandomBytesAfterAValidHeaderEndInAResultCode)
{
    std::mt19937 rng(2718);
    // Bytes that matter to the parser come often.
    const uint8_t alphabet[] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x03, 0x05, 0x06, 0x07, 0x01, 0x04, 0x80};
    for (int n = 0; n < 150; n++) {
        SCOPED_TRACE("stream " + std::to_string(n));
        Header h;
        h.width = 1 + rng() % 30;
        h.height = 1 + rng() % 10;
        h.stripe_height = 1 + rng() % 4;
        h.options = (uint8_t)((rng() % 2 ? 0x08 : 0) | (rng() % 2 ? 0x20 : 0) | (rng() % 2 ? 0x40 : 0));
        h.mx = (uint8_t)(rng() % 128);
        Bytes s = bih(h);
        const size_t n_bytes = rng() % 60;
        for (size_t i = 0; i < n_bytes; i++)
            s.push_back(rng() % 2 ? alphabet[rng() % sizeof alphabet] : (uint8_t)rng());
        expect_split_invariant(s, rng);
    }
}

} // namespace
