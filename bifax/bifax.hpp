// SPDX-License-Identifier: MIT
/*
 * bifax.hpp - C++17 interface to the bifax codec, header-only over bifax.h.
 *
 *   bifax::image page(1728, 2200);             // all white
 *   page.set_pixel(10, 20, true);
 *   std::vector<uint8_t> bie = bifax::encode(page);
 *   bifax::result<bifax::image> back = bifax::decode(bie);
 *   if (!back) fprintf(stderr, "%s\n", back.message());
 *
 * What it adds to the C interface: an image type that owns its rows,
 * encoder and decoder objects that own their record, row slots and line
 * buffer, callbacks as any callable (a lambda capturing what it needs), and
 * whole-image helpers.  Nothing here throws: every outcome of decoding is a
 * result code of bifax.h (BIFAX_OK, BIFAX_MORE_INPUT, ...), and
 * bifax_strerror() gives its text.  The standard containers used for images
 * and output bytes report exhausted memory as they always do; the decoder's
 * line buffer, whose size a stream chooses, is obtained without exceptions
 * and within a limit set by the caller.
 *
 * Rows are bit-packed as in bifax.h: 8 pixels per byte, leftmost pixel in the
 * most significant bit, 1 = black, row_bytes(width) bytes per row.
 *
 * Encoder and decoder objects hold a pointer to themselves inside the C
 * record, so they can be neither copied nor moved; create them where they
 * are used (C++17 lets `auto d = bifax::decoder(...)` construct in place).
 */
#ifndef BIFAX_HPP
#define BIFAX_HPP

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "bifax/bifax.h"

namespace bifax {

/* Bytes of one bit-packed row of `width` pixels: ceil(width / 8), without
 * overflow for any width. */
constexpr size_t row_bytes(uint32_t width)
{
    return width / 8 + (width % 8 != 0);
}

/* ---- images ------------------------------------------------------------- */

/* A bi-level image: width x height pixels in bit-packed rows, stored one
 * after the other, row_bytes(width) bytes each.  New images are white. */
class image {
public:
    image() = default;
    image(uint32_t width, uint32_t height)
        : width_(width), height_(height), data_((size_t)height * row_bytes(width))
    {
    }
    /* Takes `data` as the rows, resized to height * row_bytes(width) bytes
     * (cut, or extended with white rows). */
    image(uint32_t width, uint32_t height, std::vector<uint8_t> data)
        : width_(width), height_(height), data_(std::move(data))
    {
        data_.resize((size_t)height * row_bytes(width));
    }

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    /* Bytes per row. */
    size_t stride() const { return row_bytes(width_); }
    bool empty() const { return width_ == 0 || height_ == 0; }

    /* Row y (below height()). */
    uint8_t *row(uint32_t y) { return data_.data() + (size_t)y * stride(); }
    const uint8_t *row(uint32_t y) const { return data_.data() + (size_t)y * stride(); }

    /* Pixel at column x of row y, true = black (x below width(), y below
     * height()). */
    bool pixel(uint32_t x, uint32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set_pixel(uint32_t x, uint32_t y, bool black)
    {
        uint8_t &b = row(y)[x >> 3];
        const uint8_t bit = (uint8_t)(0x80u >> (x & 7));
        b = black ? (uint8_t)(b | bit) : (uint8_t)(b & ~bit);
    }

    /* All rows, height() * stride() bytes from data(). */
    const std::vector<uint8_t> &bytes() const { return data_; }
    uint8_t *data() { return data_.data(); }
    const uint8_t *data() const { return data_.data(); }

private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> data_;
};

/* ---- results ------------------------------------------------------------ */

/* A result code of bifax.h with a value.  The value is always there: what
 * was produced before a failure, or a default-made T. */
template <class T>
class result {
public:
    result(int code, T value) : code_(code), value_(std::move(value)) {}

    /* BIFAX_OK, BIFAX_MORE_INPUT, BIFAX_INVALID_FILL, ... */
    int code() const { return code_; }
    bool ok() const { return code_ == BIFAX_OK; }
    explicit operator bool() const { return ok(); }
    /* The code's text, from bifax_strerror(). */
    const char *message() const { return bifax_strerror(code_); }

    T &value() & { return value_; }
    const T &value() const & { return value_; }
    T &&value() && { return std::move(value_); }
    T &operator*() & { return value_; }
    const T &operator*() const & { return value_; }
    T *operator->() { return &value_; }
    const T *operator->() const { return &value_; }

private:
    int code_;
    T value_;
};

/* ---- encoder ------------------------------------------------------------ */

/* The settings of bifax_encoder_options(), with the encoder's defaults.
 * Values the encoder cannot use are ignored there (see bifax.h). */
struct encoder_options {
    int options = BIFAX_TPBON | BIFAX_VLENGTH; /* also BIFAX_LRLTWO; 0 for none */
    uint32_t stripe_height = BIFAX_DEFAULT_STRIPE_HEIGHT;
    int max_at_offset = BIFAX_MAX_AT_OFFSET; /* 0 keeps the AT pixel in place */
};

/* Encodes one image row by row.  Every byte produced goes to `sink`, called
 * as sink(const uint8_t *bytes, size_t count) from inside the call that
 * produced it: the header and each marker segment in one call, coded data a
 * byte at a time.  The rows passed are copied; the encoder keeps the two
 * before the current one itself. */
template <class Sink>
class encoder {
public:
    encoder(uint32_t width, uint32_t height, Sink sink, const encoder_options &options = {})
        : sink_(std::move(sink)), slots_(3 * row_bytes(width))
    {
        bifax_encoder_init(&state_, width, height, &encoder::output, this);
        bifax_encoder_options(&state_, options.options, options.stripe_height, options.max_at_offset);
    }
    encoder(const encoder &) = delete;
    encoder &operator=(const encoder &) = delete;

    /* Codes the next row (row_bytes(width) bytes; padding bits may be set).
     * The first row writes the header; rows past the height are ignored. */
    void encode_row(const uint8_t *row)
    {
        const size_t n = row_bytes(state_.width);
        const size_t k = rows_passed_ % 3;
        uint8_t *line = slots_.data() + k * n;
        const uint8_t *prev = rows_passed_ >= 1 ? slots_.data() + (k + 2) % 3 * n : nullptr;
        const uint8_t *prev_prev = rows_passed_ >= 2 ? slots_.data() + (k + 1) % 3 * n : nullptr;
        std::copy(row, row + n, line);
        bifax_encode_line(&state_, line, prev, prev_prev);
        ++rows_passed_;
    }

    /* A COMMENT written at the next stripe start (copied; replaces one not
     * yet written). */
    void set_comment(const uint8_t *bytes, size_t count)
    {
        /* One spare byte, so that an empty comment has an address: a null
         * one means none. */
        comment_.assign(bytes, bytes + count);
        comment_.push_back(0);
        state_.comment = comment_.data();
        state_.comment_len = (uint32_t)count;
    }

    /* Lowers the height: bifax_encoder_set_height(). */
    void set_height(uint32_t height) { bifax_encoder_set_height(&state_, height); }
    /* Ends the image with ABORT: bifax_encoder_abort(). */
    void abort() { bifax_encoder_abort(&state_); }

    uint32_t width() const { return state_.width; }
    uint32_t height() const { return state_.height; }
    uint32_t rows_encoded() const { return state_.rows_coded; }
    /* The C record, for reading. */
    const bifax_encoder_state &state() const { return state_; }

private:
    static void output(const uint8_t *bytes, uint32_t count, void *context)
    {
        static_cast<encoder *>(context)->sink_(bytes, (size_t)count);
    }

    Sink sink_;
    std::vector<uint8_t> slots_; /* the row and the two before it */
    std::vector<uint8_t> comment_;
    size_t rows_passed_ = 0;
    bifax_encoder_state state_;
};

/* Encodes a whole image into one BIE.  An empty image (width or height 0)
 * gives no bytes: a BIE needs at least one pixel. */
inline std::vector<uint8_t> encode(const image &img, const encoder_options &options = {})
{
    std::vector<uint8_t> out;
    if (img.empty())
        return out;
    auto append = [&out](const uint8_t *bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); };
    encoder<decltype(append)> enc(img.width(), img.height(), append, options);
    for (uint32_t y = 0; y < img.height(); y++)
        enc.encode_row(img.row(y));
    return out;
}

/* ---- decoder ------------------------------------------------------------ */

/* The widest image a decoder accepts unless told otherwise, as bifaxdec. */
constexpr uint32_t default_max_width = 8192;

/* One decoded row, valid during the row callback only. */
struct row_view {
    const uint8_t *data; /* row_bytes(width) bytes, padding bits clear */
    uint32_t size;       /* row_bytes(width) */
    uint32_t index;      /* 0-based row number in the image */
    uint32_t width;      /* pixels */

    bool pixel(uint32_t x) const { return (data[x >> 3] >> (7 - (x & 7))) & 1; }
};

/* What a row callback may return instead of nothing: `stop` makes the
 * decoder return BIFAX_INTERRUPTED after this row. */
enum class row_action { next, stop };

/* What one decoder::decode() call did: its result code and how many of the
 * bytes given it used. */
struct feed_result {
    int code;
    size_t consumed;
};

/* Decodes one BIE fed in blocks of any size, handing each row to `on_row`,
 * called as on_row(bifax::row_view) and returning void or row_action.
 *
 * The line buffer is sized from the header, once it is complete: 3 rows, 2
 * with the two-line template.  A header wider than `max_width` pixels, or
 * a buffer that cannot be had, gives BIFAX_NO_MEMORY (after the header's
 * other checks, as in bifax_decode()), so no stream can make the decoder
 * take more than 3 * row_bytes(max_width) bytes.
 *
 * Calling order, as with the C decoder: decode() each block while it
 * returns BIFAX_MORE_INPUT; after BIFAX_INTERRUPTED call decode() again
 * with the unused rest of that block (data + consumed) before the next
 * block; at the end of input call finish(), again while it returns
 * BIFAX_INTERRUPTED.  BIFAX_OK: the image is complete.  Anything else is a
 * failure, returned again by every later call; reset() starts a new image. */
template <class RowFn>
class decoder {
public:
    explicit decoder(RowFn on_row, uint32_t max_width = default_max_width)
        : on_row_(std::move(on_row)), max_width_(max_width)
    {
        reset();
    }
    decoder(const decoder &) = delete;
    decoder &operator=(const decoder &) = delete;

    /* Feeds `length` bytes at `data` (null when length is 0).  Results as
     * bifax_decode(): BIFAX_MORE_INPUT (every byte used), BIFAX_INTERRUPTED,
     * BIFAX_OK (consumed counts up to the completing marker), or a failure. */
    feed_result decode(const uint8_t *data, size_t length)
    {
        size_t used = 0;
        if (header_len_ < BIFAX_BIH_LEN) {
            while (header_len_ < BIFAX_BIH_LEN && used < length)
                header_[header_len_++] = data[used++];
            if (header_len_ < BIFAX_BIH_LEN)
                return {BIFAX_MORE_INPUT, used};
            const int r = start();
            if (r != BIFAX_MORE_INPUT || used == length)
                return {r, used};
        }
        /* The C decoder counts in 32 bits: larger blocks go in pieces. */
        for (;;) {
            const size_t left = length - used;
            const uint32_t piece = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
            uint32_t taken = 0;
            const int r = bifax_decode(&state_, left ? data + used : nullptr, piece, &taken);
            used += taken;
            if (r != BIFAX_MORE_INPUT || used == length)
                return {r, used};
        }
    }

    /* Any contiguous container of bytes (std::vector<uint8_t>, std::string,
     * std::array, ...). */
    template <class Bytes>
    feed_result decode(const Bytes &bytes)
    {
        static_assert(sizeof *bytes.data() == 1, "a container of bytes");
        return decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }

    /* The end of input: bifax_decoder_finish().  BIFAX_MORE_INPUT here means
     * the stream ended early. */
    int finish() { return bifax_decoder_finish(&state_); }

    /* Starts a new image; the row callback and the width limit stay. */
    void reset()
    {
        header_len_ = 0;
        bifax_decoder_init(&state_, nullptr, 0, &decoder::row, this);
    }

    /* Header values (0 before the header) and rows delivered so far. */
    uint32_t width() const { return bifax_decoder_width(&state_); }
    uint32_t height() const { return bifax_decoder_height(&state_); }
    uint32_t row_count() const { return bifax_decoder_row_count(&state_); }
    uint32_t max_width() const { return max_width_; }
    /* Bytes of the line buffer now held (0 until a header was accepted). */
    size_t line_buffer_size() const { return line_size_; }
    /* The C record, for reading. */
    const bifax_decoder_state &state() const { return state_; }

private:
    static int row(const bifax_decoder_state *state, const uint8_t *data, uint32_t size, uint32_t index,
                   void *context)
    {
        decoder *self = static_cast<decoder *>(context);
        const row_view view = {data, size, index, state->width};
        using returned = decltype(self->on_row_(view));
        if constexpr (std::is_void<returned>::value) {
            self->on_row_(view);
            return 0;
        } else {
            static_assert(std::is_same<returned, row_action>::value,
                          "a row callback returns void or bifax::row_action");
            return self->on_row_(view) == row_action::stop;
        }
    }

    /* The header is complete: size the line buffer for it, within the
     * limit, and let the C decoder check the header. */
    int start()
    {
        const uint32_t width = (uint32_t)header_[4] << 24 | (uint32_t)header_[5] << 16 |
                               (uint32_t)header_[6] << 8 | header_[7];
        const size_t slots = (header_[19] & BIFAX_LRLTWO) ? 2 : 3;
        const size_t need = width <= max_width_ ? slots * row_bytes(width) : 0;
        if (need > line_size_) {
            line_.reset(new (std::nothrow) uint8_t[need]);
            line_size_ = line_ ? need : 0;
        }
        /* Too wide or no memory: an empty buffer makes the header checks
         * end in BIFAX_NO_MEMORY, unless an earlier check fails. */
        const uint32_t len = need <= line_size_ ? (uint32_t)need : 0;
        bifax_decoder_init(&state_, line_.get(), len, &decoder::row, this);
        return bifax_decode(&state_, header_, BIFAX_BIH_LEN, nullptr);
    }

    RowFn on_row_;
    uint32_t max_width_;
    std::unique_ptr<uint8_t[]> line_;
    size_t line_size_ = 0;
    uint8_t header_[BIFAX_BIH_LEN];
    uint32_t header_len_ = 0;
    bifax_decoder_state state_;
};

/* Limits for decoding a whole image: its memory grows with both. */
struct decode_limits {
    uint32_t max_width = default_max_width;
    /* Rows kept.  A stream may announce up to 2^32 - 1 rows and have most of
     * them padded from a few bytes, so there is a limit here too. */
    uint32_t max_height = 65536;
};

/* Decodes a whole BIE held in memory.  On BIFAX_OK the image has the final
 * height (after a NEWLEN).  Otherwise the image holds the rows delivered
 * before the failure, and the code tells what happened: BIFAX_MORE_INPUT
 * when the stream ended early, BIFAX_NO_MEMORY also when the image would
 * exceed the limits. */
inline result<image> decode(const uint8_t *data, size_t length, const decode_limits &limits = {})
{
    std::vector<uint8_t> rows;
    uint32_t count = 0;
    bool too_high = false;
    auto keep = [&](const row_view &r) {
        if (r.index >= limits.max_height) {
            too_high = true;
            return row_action::stop;
        }
        rows.insert(rows.end(), r.data, r.data + r.size);
        ++count;
        return row_action::next;
    };
    decoder<decltype(keep)> dec(keep, limits.max_width);
    /* The callback stops the decoder only when the image is too high. */
    int code = dec.decode(data, length).code;
    if (code == BIFAX_MORE_INPUT)
        code = dec.finish();
    if (too_high)
        code = BIFAX_NO_MEMORY;
    /* A NEWLEN may have lowered the height below the rows delivered. */
    if (code == BIFAX_OK && count > dec.height())
        count = dec.height();
    return result<image>(code, image(dec.width(), count, std::move(rows)));
}

/* The same for any contiguous container of bytes. */
template <class Bytes>
result<image> decode(const Bytes &bytes, const decode_limits &limits = {})
{
    static_assert(sizeof *bytes.data() == 1, "a container of bytes");
    return decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), limits);
}

} // namespace bifax

#endif /* BIFAX_HPP */
