// SPDX-License-Identifier: MIT
// The row callback stops the decoder: after any row, also inside a stripe
// end and inside bifax_decoder_finish(); decoding resumes with the rest of
// the block and delivers every row exactly once, as without the stop.

#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

struct ImageCase {
    const char *name;
    EncodeSettings settings;
};

// A small image in stripes of 3 rows, in the ways a stream can end.
std::vector<ImageCase> small_images()
{
    std::vector<ImageCase> cases(5);
    cases[0].name = "no VLENGTH";
    cases[0].settings.options = 0x08;
    cases[1].name = "VLENGTH, no NEWLEN: the last rows come in bifax_decoder_finish";
    cases[1].settings.options = 0x28;
    cases[2].name = "NEWLEN after a stripe, more stripes follow";
    cases[2].settings.options = 0x28;
    cases[2].settings.announce_after = 4;
    cases[2].settings.announced_height = 8;
    cases[3].name = "NEWLEN ending the image: SDNORM NEWLEN SDNORM";
    cases[3].settings.options = 0x28;
    cases[3].settings.announce_after = 5;
    cases[3].settings.announced_height = 5;
    cases[4].name = "two-line template, no typical prediction, comment";
    cases[4].settings.options = 0x40;
    cases[4].settings.has_comment = true;
    cases[4].settings.comment = {0xFF, 0x02, 0xFF};
    for (ImageCase &c : cases)
        c.settings.stripe_height = 3;
    return cases;
}

// A random image of 19 x 11 encoded as the case says; its whole decoding,
// which must complete, goes to `reference`.
Bytes encode_small(const ImageCase &c, std::mt19937 &rng, Decoded &reference)
{
    const Image image = make_test_image(19, 11, rng);
    const Bytes bie = encode_image(19, image, c.settings);
    reference = decode_whole(bie);
    EXPECT_EQ(reference.result, BIFAX_OK);
    return bie;
}

TEST(Interruption, AfterEveryRowOfASmallMultiStripeImage)
{
    std::mt19937 rng(31337);
    for (const ImageCase &c : small_images()) {
        SCOPED_TRACE(c.name);
        Decoded reference;
        const Bytes bie = encode_small(c, rng, reference);
        ASSERT_GT(reference.rows.size(), 4u);
        expect_interruptions_change_nothing(bie, rng);
    }
}

TEST(Interruption, SegmentsAfterTheLastStripeEndLeaveTheImageComplete)
{
    // Other encoders may follow the last SDNORM with marker segments.  With
    // VLENGTH and no NEWLEN the decoder reads them, and the image is
    // complete when the input ends after a whole one; cut inside one, the
    // input ended early.  Without VLENGTH, or once a NEWLEN applied, the
    // image is complete at its last SDNORM and they are never read.
    const Bytes trailers[] = {
        comment({'p', 'e', 'e', 'r'}),
        atmove(0, 5),
        comment({}) + atmove(2, 3) + comment({0xFF, 0x02, 0xFF}),
    };
    std::mt19937 rng(2718);
    for (const ImageCase &c : small_images()) {
        SCOPED_TRACE(c.name);
        Decoded reference;
        const Bytes bie = encode_small(c, rng, reference);
        const bool reads_trailer = (c.settings.options & BIFAX_VLENGTH) && c.settings.announced_height == 0;
        for (const Bytes &trailer : trailers) {
            const Bytes stream = bie + trailer;
            const Decoded d = decode_every_way(stream, rng);
            EXPECT_EQ(d.result, BIFAX_OK);
            EXPECT_EQ(d.consumed, reads_trailer ? stream.size() : bie.size());
            EXPECT_TRUE(d.rows == reference.rows);
            expect_interruptions_change_nothing(stream, rng);

            const Bytes cut(stream.begin(), stream.end() - 1);
            EXPECT_EQ(decode_every_way(cut, rng).result, reads_trailer ? BIFAX_MORE_INPUT : BIFAX_OK);
        }
    }
}

TEST(Interruption, InsideFinishIsResumedByCallingFinishAgain)
{
    // With VLENGTH and no NEWLEN the last stripe end waits for the end of
    // input, so its last row is delivered inside bifax_decoder_finish().
    std::mt19937 rng(4);
    const Image image = make_test_image(30, 7, rng);
    EncodeSettings settings;
    settings.stripe_height = 4;
    const Bytes bie = encode_image(30, image, settings);
    DecodeSetup setup;
    setup.stop_after = [](uint32_t row) { return row == 6; };
    const Decoded d = decode_whole(bie, setup);
    ASSERT_EQ(d.calls.size(), 3u);
    EXPECT_EQ(d.calls[0].result, BIFAX_MORE_INPUT);
    EXPECT_TRUE(d.calls[1].finish);
    EXPECT_EQ(d.calls[1].result, BIFAX_INTERRUPTED);
    EXPECT_TRUE(d.calls[2].finish);
    EXPECT_EQ(d.calls[2].result, BIFAX_OK);
    expect_same_outcome(decode_whole(bie), d);
}

TEST(Interruption, OfAStripeEndHoldingASecondMarkerKeepsThatMarker)
{
    // The look-ahead after the first SDNORM holds the next SDNORM when the
    // callback stops; the end of input must still see that second marker.
    const Bytes bie = bih(8, 1) + sdnorm() + sdnorm();
    DecodeSetup setup;
    setup.stop_after = [](uint32_t) { return 1; };
    const Decoded d = decode_whole(bie, setup);
    EXPECT_EQ(d.result, BIFAX_OK);
    EXPECT_EQ(d.rows.size(), 1u);
    ASSERT_EQ(d.calls.size(), 3u);
    EXPECT_EQ(d.calls[0].result, BIFAX_INTERRUPTED);
    EXPECT_EQ(d.calls[0].consumed, 24u);
    EXPECT_EQ(d.calls[1].result, BIFAX_MORE_INPUT); // the empty rest does no pending work
    EXPECT_EQ(d.calls[2].result, BIFAX_OK);         // finish completes the stripe end
}

TEST(Interruption, OfAStripeEndGivesBackTheByteAfterTheMarker)
{
    // VLENGTH: the byte after SDNORM is stripe data of the next stripe.
    // Stopping while the first stripe is completed leaves it unused.
    const Bytes bie = bih(8, 2, 0x28, 1) + sdnorm() + Bytes{0x00, 0x00, 0x00} + sdnorm();
    DecodeSetup setup;
    setup.stop_after = [](uint32_t row) { return row == 0; };
    const Decoded d = decode_whole(bie, setup);
    ASSERT_GE(d.calls.size(), 2u);
    EXPECT_EQ(d.calls[0].result, BIFAX_INTERRUPTED);
    EXPECT_EQ(d.calls[0].consumed, 22u);
    EXPECT_EQ(d.result, BIFAX_OK);
    EXPECT_EQ(d.rows.size(), 2u);
}

TEST(Interruption, BeforeAnEscAtTheEndOfTheInputChangesNoRow)
{
    // Found by fuzzing: the stream ends in an ESC while the arithmetic
    // decoder still holds bits that complete row 3 without another byte.
    // A stop after row 2, just before that ESC, must not keep row 3 back.
    const Bytes bie = {
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x30,
        0x00, 0x00, 0x00, 0x10, 0x10, 0x00, 0x00, 0x08, 0xE8, 0xAC, 0x50, 0xAF,
        0xBB, 0xC1, 0x79, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x85, 0x8A, 0x03,
        0x2B, 0xFE, 0x1F, 0x41, 0x41, 0x07, 0xA1, 0x05, 0xB1, 0xD9, 0x04, 0x33,
        0x6D, 0x7D, 0xBA, 0x31, 0x38, 0x0C, 0x60, 0x7F, 0x89, 0xD8, 0x0A, 0x01,
        0x61, 0x0A, 0xBC, 0x08, 0xF8, 0xB6, 0x2E, 0x08, 0x00, 0x00, 0xEF, 0x28,
        0x00, 0x00, 0x05, 0x00, 0x00, 0xED, 0x22, 0x80, 0x00, 0xFF,
    };
    const Decoded whole = decode_whole(bie);
    EXPECT_EQ(whole.result, BIFAX_MORE_INPUT);
    EXPECT_EQ(whole.rows.size(), 4u);
    std::mt19937 rng(77);
    expect_interruptions_change_nothing(bie, rng);
}

TEST(Interruption, WithHugeHeightsPadsRowAfterRowWithoutEnd)
{
    // YD and L0 of 2^32 - 1 and an empty stripe: the stripe end pads rows
    // for as long as the caller lets it.  Each call delivers one row.
    const Bytes bie = bih(8, 0xFFFFFFFF, 0x08, 0xFFFFFFFF) + sdnorm();
    std::vector<uint8_t> buffer(3);
    uint32_t rows = 0;
    bifax_decoder_state s;
    bifax_decoder_init(
        &s, buffer.data(), 3,
        [](const bifax_decoder_state *, const uint8_t *, uint32_t, uint32_t index, void *ctx) {
            uint32_t *n = static_cast<uint32_t *>(ctx);
            EXPECT_EQ(index, *n);
            ++*n;
            return 1;
        },
        &rows);
    uint32_t used = 0;
    EXPECT_EQ(bifax_decode(&s, bie.data(), (uint32_t)bie.size(), &used), BIFAX_INTERRUPTED);
    EXPECT_EQ(used, bie.size());
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(bifax_decoder_finish(&s), BIFAX_INTERRUPTED);
    EXPECT_EQ(rows, 51u);
    EXPECT_EQ(bifax_decoder_row_count(&s), 51u);
}

} // namespace
