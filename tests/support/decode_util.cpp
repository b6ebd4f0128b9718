// SPDX-License-Identifier: MIT
#include "support/decode_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Takes the left operand by value and appends to that copy, so a chain such as bih(...) + sdnorm()
// + comment(...) builds a new stream and leaves every operand unchanged.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes be32_bytes(uint32_t v)
{
    // Most significant byte first: 0x01020304 gives {0x01, 0x02, 0x03, 0x04}; each cast keeps only
    // the low eight bits of its shift.
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

Bytes bih(const Header &h)
{
    // Lays out the 20 header bytes in order: DL, D, planes, fill byte, then width, height and
    // stripe height as big-endian words, then MX, MY, order and options; bih(10, 3) with the
    // defaults gives 00 00 01 00, 00 00 00 0A, 00 00 00 03, 00 00 00 80, 7F 00 00 28.
    return Bytes{h.dl, h.d, h.planes, h.fill} + be32_bytes(h.width) + be32_bytes(h.height) +
           be32_bytes(h.stripe_height) + Bytes{h.mx, h.my, h.order, h.options};
}

Bytes bih(uint32_t width, uint32_t height, uint8_t options, uint32_t stripe_height)
{
    // Starts from Header's defaults, so every other field keeps its default value.
    Header h;
    h.width = width;
    h.height = height;
    h.options = options;
    h.stripe_height = stripe_height;
    return bih(h);
}

Bytes sdnorm()
{
    // A bare two-byte marker, ESC then its code, with no fields after it.
    return {0xFF, 0x02};
}

Bytes sdrst()
{
    return {0xFF, 0x03};
}

Bytes newlen(uint32_t height)
{
    // Six bytes: ESC, code, then the new height as a big-endian word.
    return Bytes{0xFF, 0x05} + be32_bytes(height);
}

Bytes atmove(uint32_t yat, uint8_t tx, uint8_t ty)
{
    // Eight bytes: ESC, code, the row as a big-endian word, then tx and ty; the scanner reads tx
    // as signed, so atmove(3, 0xFE, 2) is reported as tx -2.
    return Bytes{0xFF, 0x06} + be32_bytes(yat) + Bytes{tx, ty};
}

Bytes comment_head(uint32_t length)
{
    // Only the six-byte head, with no payload, so a test can announce a length its bytes never
    // reach, such as 0xFFFFFFFF followed by three bytes.
    return Bytes{0xFF, 0x07} + be32_bytes(length);
}

Bytes comment(const Bytes &payload)
{
    // The length comes from the payload itself, so the announced length always matches the bytes
    // appended.
    return comment_head((uint32_t)payload.size()) + payload;
}

RecordingDecoder::RecordingDecoder(const DecodeSetup &setup)
    : line_buffer(setup.line_buffer_len), setup_(setup)
{
    // Hands the decoder the line buffer and this object as the context; on_row casts the context
    // back to reach the record, and copying is deleted.
    bifax_decoder_init(&state, line_buffer.data(), (uint32_t)line_buffer.size(), on_row, this);
}

int RecordingDecoder::on_row(const bifax_decoder_state *state, const uint8_t *row,
                             uint32_t row_bytes, uint32_t row_index, void *context)
{
    RecordingDecoder *self = static_cast<RecordingDecoder *>(context);
    // The callback must report the very state this record holds.
    EXPECT_EQ(state, &self->state);
    // Width rounded up to whole bytes: a width of 10 gives 2.
    EXPECT_EQ(row_bytes, (bifax_decoder_width(state) + 7) / 8);
    // The index handed over must equal the decoder's row count at that moment.
    EXPECT_EQ(bifax_decoder_row_count(state), row_index);
    /* The row lies inside the caller's line buffer. */
    EXPECT_GE(row, self->line_buffer.data());
    EXPECT_LE(row + row_bytes, self->line_buffer.data() + self->line_buffer.size());
    // Copies the bytes out of the line buffer, so the record does not depend on what the buffer
    // holds later; the height is stored as it stands now, so an announced height shows from the
    // rows after it.
    self->out_.rows.push_back({row_index, Bytes(row, row + row_bytes), bifax_decoder_height(state)});
    // With no stop_after set this returns 0 and decoding goes on; a nonzero answer stops the
    // decoder after this row, and feed() and finish() count the BIFAX_INTERRUPTED that follows.
    return self->setup_.stop_after ? self->setup_.stop_after(row_index) : 0;
}

int RecordingDecoder::feed(const uint8_t *data, uint32_t length)
{
    uint32_t offset = 0;
    for (;;) {
        // Starts far above any block length, so a call that leaves the count unset fails the check
        // below.
        uint32_t used = 0xDEADBEEF;
        // A null block stays null on repeat calls instead of becoming an offset from null.
        const int r = bifax_decode(&state, data ? data + offset : nullptr, length - offset, &used);
        // Logged before clamping, so the record keeps the count exactly as the decoder reported
        // it.
        out_.calls.push_back({false, length - offset, used, r});
        EXPECT_LE(used, length - offset);
        // Clamping keeps offset inside the block, so length - offset cannot wrap on the next pass.
        if (used > length - offset)
            used = length - offset;
        offset += used;
        out_.consumed += used;
        out_.result = r;
        out_.width = bifax_decoder_width(&state);
        out_.height = bifax_decoder_height(&state);
        // Bytes left over after BIFAX_MORE_INPUT would be lost, because the caller moves on to the
        // next block.
        if (r == BIFAX_MORE_INPUT) {
            EXPECT_EQ(offset, length) << "BIFAX_MORE_INPUT must use the whole block";
        }
        // Any result but an interruption ends the block; after an interruption the loop passes the
        // rest of the block again.
        if (r != BIFAX_INTERRUPTED)
            return r;
        out_.interruptions++;
        /* A call that brings no bytes must not do the pending work. */
        if (offset == length) {
            const size_t rows_before = out_.rows.size();
            const int again = bifax_decode(&state, nullptr, 0, &used);
            out_.calls.push_back({false, 0, used, again});
            EXPECT_EQ(again, BIFAX_MORE_INPUT);
            EXPECT_EQ(used, 0u);
            EXPECT_EQ(out_.rows.size(), rows_before);
            out_.result = again;
            return again;
        }
    }
}

int RecordingDecoder::finish()
{
    int r;
    // Calls finish again after each interruption, so the rows it delivers past a stop are still
    // recorded.
    do {
        r = bifax_decoder_finish(&state);
        out_.calls.push_back({true, 0, 0, r});
        out_.result = r;
        if (r == BIFAX_INTERRUPTED)
            out_.interruptions++;
    } while (r == BIFAX_INTERRUPTED);
    out_.width = bifax_decoder_width(&state);
    out_.height = bifax_decoder_height(&state);
    return r;
}

Decoded decode_split(const Bytes &bie, const std::vector<size_t> &cuts, const DecodeSetup &setup)
{
    RecordingDecoder dec(setup);
    size_t start = 0;
    // The stream's end becomes the last cut: cuts {5, 9} on 12 bytes feed [0,5), [5,9) and [9,12);
    // no cuts feeds the whole stream once.
    std::vector<size_t> ends(cuts);
    ends.push_back(bie.size());
    for (size_t end : ends) {
        // A descending or out-of-range cut fails the test and stops feeding; finish still runs
        // afterwards if the setup asks for it.
        if (end < start || end > bie.size()) {
            ADD_FAILURE() << "bad cut " << end;
            break;
        }
        const int r = dec.feed(bie.data() + start, (uint32_t)(end - start));
        start = end;
        // feed() has already dealt with interruptions, so any result here other than
        // BIFAX_MORE_INPUT is final and skips finish.
        if (r != BIFAX_MORE_INPUT)
            return dec.outcome();
    }
    if (setup.finish)
        dec.finish();
    return dec.outcome();
}

Decoded decode_whole(const Bytes &bie, const DecodeSetup &setup)
{
    return decode_split(bie, {}, setup);
}

Decoded decode_bytewise(const Bytes &bie, const DecodeSetup &setup)
{
    std::vector<size_t> cuts;
    // Cuts at 1 to size - 1; a stream of zero or one byte gets no cuts and goes in as a single
    // block.
    for (size_t i = 1; i < bie.size(); i++)
        cuts.push_back(i);
    return decode_split(bie, cuts, setup);
}

std::vector<size_t> random_cuts(size_t size, std::mt19937 &rng)
{
    std::vector<size_t> cuts;
    size_t at = 0;
    for (;;) {
        /* Mostly short pieces, now and then a long one. */
        const size_t step = (rng() % 4 == 0) ? 1 + rng() % 64 : 1 + rng() % 5;
        at += step;
        // A cut at or past the end is dropped, so the offsets stay strictly ascending and inside
        // the stream; decode_split adds the end itself.
        if (at >= size)
            break;
        cuts.push_back(at);
    }
    return cuts;
}

void expect_same_outcome(const Decoded &expected, const Decoded &actual)
{
    // Calls, interruptions, width and height are left out, because they depend on how the input
    // was cut.
    EXPECT_EQ(actual.result, expected.result);
    EXPECT_EQ(actual.consumed, expected.consumed);
    EXPECT_EQ(actual.rows.size(), expected.rows.size());
    // The counts are compared on their own first, so a mismatch prints both numbers before the
    // full comparison.
    EXPECT_TRUE(actual.rows == expected.rows) << "rows differ";
}

Decoded decode_every_way(const Bytes &bie, std::mt19937 &rng, int random_splits, const DecodeSetup &setup)
{
    const Decoded whole = decode_whole(bie, setup);
    {
        SCOPED_TRACE("one byte per call");
        expect_same_outcome(whole, decode_bytewise(bie, setup));
    }
    for (int i = 0; i < random_splits; i++) {
        SCOPED_TRACE("random splits");
        // Each pass draws fresh cuts from the shared generator, so which splits get tried depends
        // on its seed and on earlier draws.
        expect_same_outcome(whole, decode_split(bie, random_cuts(bie.size(), rng), setup));
    }
    return whole;
}

void expect_interruptions_change_nothing(const Bytes &bie, std::mt19937 &rng, const DecodeSetup &setup)
{
    const Decoded reference = decode_whole(bie, setup);
    // For each row k, a callback that stops only after k; every way of feeding must match the
    // reference and see exactly one interruption.
    for (uint32_t k = 0; k < reference.rows.size(); k++) {
        SCOPED_TRACE("stop after row " + std::to_string(k));
        DecodeSetup stopping = setup;
        stopping.stop_after = [k](uint32_t row) { return row == k; };
        for (const Decoded &d : {decode_whole(bie, stopping), decode_bytewise(bie, stopping),
                                 decode_split(bie, random_cuts(bie.size(), rng), stopping)}) {
            expect_same_outcome(reference, d);
            EXPECT_EQ(d.interruptions, 1u);
        }
    }
    SCOPED_TRACE("stop after every row");
    DecodeSetup every_row = setup;
    // Stopping after every row must give exactly one interruption per delivered row.
    every_row.stop_after = [](uint32_t) { return 1; };
    for (const Decoded &d : {decode_whole(bie, every_row), decode_bytewise(bie, every_row),
                             decode_split(bie, random_cuts(bie.size(), rng), every_row)}) {
        expect_same_outcome(reference, d);
        EXPECT_EQ(d.interruptions, reference.rows.size());
    }
}
