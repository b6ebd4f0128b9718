// SPDX-License-Identifier: MIT
// bifax_session.cpp - the bindings' decoder session; see bifax_session.h.
#include "bifax/bifax_session.h"

#include <string.h>

namespace bifax {

namespace {

/* The decoder's length argument is 32-bit: larger inputs go in blocks. */
constexpr size_t kBlock = size_t{1} << 30;

uint64_t row_bytes_of(uint64_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

} // namespace

Session::Session(SessionSink &sink, uint64_t max_width, uint64_t max_pixels, bool refuse_announced)
    : sink_(sink), line_limit_(3 * row_bytes_of(max_width)), max_pixels_(max_pixels),
      refuse_announced_(refuse_announced)
{
    bifax_decoder_init(&dec_, nullptr, 0, on_row, this);
}

uint32_t Session::width() const { return header_known() ? bifax_decoder_width(&dec_) : 0; }

uint32_t Session::height() const { return header_known() ? bifax_decoder_height(&dec_) : 0; }

void Session::feed(const uint8_t *data, size_t length)
{
    if (done_)
        return;
    size_t pos = 0;
    if (header_len_ < BIFAX_BIH_LEN) {
        const size_t take = length < BIFAX_BIH_LEN - header_len_ ? length : BIFAX_BIH_LEN - header_len_;
        if (take != 0)
            memcpy(header_ + header_len_, data, take);
        header_len_ += static_cast<uint32_t>(take);
        consumed_ += take;
        pos = take;
        if (scanner_ != nullptr)
            scanner_->scan(data, static_cast<uint32_t>(take));
        if (header_len_ == BIFAX_BIH_LEN)
            start();
    }
    while (!done_ && pos < length) {
        const size_t left = length - pos;
        const uint32_t block = static_cast<uint32_t>(left < kBlock ? left : kBlock);
        uint32_t used = 0;
        const int r = bifax_decode(&dec_, data + pos, block, &used);
        if (scanner_ != nullptr)
            scanner_->scan(data + pos, used);
        pos += used;
        consumed_ += used;
        if (r != BIFAX_MORE_INPUT)
            stop(r);
    }
}

void Session::finish()
{
    if (done_)
        return;
    stop(header_known() ? bifax_decoder_finish(&dec_) : BIFAX_MORE_INPUT);
}

/* The header is held back until whole, so that the line buffer can be sized
 * for its width before the decoder sees it. */
void Session::start()
{
    const uint64_t need = ((header_[19] & BIFAX_LRLTWO) ? 2 : 3) * row_bytes_of(be32(header_ + 4));
    uint8_t *buffer = nullptr;
    /* No buffer at all when the width is refused: the decoder then reports
     * BIFAX_NO_MEMORY after the header's other checks. */
    if (need != 0 && need <= line_limit_) {
        buffer = sink_.line_buffer(static_cast<uint32_t>(need));
        if (buffer == nullptr) {
            stop(BIFAX_NO_MEMORY);
            return;
        }
    }
    bifax_decoder_init(&dec_, buffer, buffer != nullptr ? static_cast<uint32_t>(need) : 0, on_row, this);
    uint32_t used = 0;
    const int r = bifax_decode(&dec_, header_, BIFAX_BIH_LEN, &used);
    if (r != BIFAX_MORE_INPUT) {
        stop(r);
        return;
    }
    /* A fixed height is known now; a variable one may still be lowered and
     * is judged by the rows that come. */
    if (refuse_announced_ && max_pixels_ != 0 && !(header_[19] & BIFAX_VLENGTH) &&
        static_cast<uint64_t>(dec_.width) * dec_.height > max_pixels_)
        stop(LIMIT);
}

void Session::stop(int result)
{
    if (result == BIFAX_INTERRUPTED) /* only this session's callback interrupts */
        result = limit_hit_ ? LIMIT : BIFAX_NO_MEMORY;
    result_ = result;
    done_ = true;
}

int Session::on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes, uint32_t, void *context)
{
    Session *s = static_cast<Session *>(context);
    if (s->max_pixels_ != 0 && (static_cast<uint64_t>(s->rows_) + 1) * state->width > s->max_pixels_) {
        s->limit_hit_ = true;
        return 1;
    }
    if (!s->sink_.row(row, row_bytes))
        return 1;
    s->rows_++;
    return 0;
}

} // namespace bifax
