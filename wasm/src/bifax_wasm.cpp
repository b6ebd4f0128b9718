// SPDX-License-Identifier: MIT
/*
 * bifax_wasm.cpp - the C entry points of the WebAssembly module under the
 * JavaScript package (wasm/src/bifax.js calls them; nothing else should).
 *
 * Hostile streams reach the decoding side, so its memory comes from
 * malloc/realloc with every failure checked and reported as
 * BIFAX_NO_MEMORY: the module is built without exceptions, where a failed
 * std::vector allocation would abort the whole instance.  Decoded rows
 * collect in a buffer that grows with the rows actually delivered, never
 * with the height a stream announces, and JavaScript takes them out after
 * each call.
 */
#include <emscripten/emscripten.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "bifax/bifax.h"
#include "bifax/bifax.hpp"
#include "bifax/bifax_scan.h"
#include "bifax/bifax_session.h"

namespace {

/* A growable byte buffer; a failed growth is remembered, never thrown. */
struct Bytes {
    uint8_t *data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;

    Bytes() = default;
    Bytes(const Bytes &) = delete;
    Bytes &operator=(const Bytes &) = delete;
    ~Bytes() { free(data); }

    bool reserve(size_t need)
    {
        if (need <= capacity)
            return true;
        size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown < need)
            grown = grown > SIZE_MAX / 2 ? need : grown * 2;
        uint8_t *moved = static_cast<uint8_t *>(realloc(data, grown));
        if (moved == nullptr) {
            failed = true;
            return false;
        }
        data = moved;
        capacity = grown;
        return true;
    }

    bool append(const void *bytes, size_t count)
    {
        if (failed || count > SIZE_MAX - length || !reserve(length + count)) {
            failed = true;
            return false;
        }
        if (count != 0)
            memcpy(data + length, bytes, count);
        length += count;
        return true;
    }

    template <typename T>
    bool put(T value) { return append(&value, sizeof value); }
};

/* ---- decoding ------------------------------------------------------------ */

/* Owns a session's memory: the line buffer and the rows not yet taken. */
class RowStore : public bifax::SessionSink {
public:
    explicit RowStore(bool keep_rows) : keep_rows_(keep_rows) {}

    uint8_t *line_buffer(uint32_t bytes) override
    {
        line_.length = 0;
        return line_.reserve(bytes) ? line_.data : nullptr;
    }

    bool row(const uint8_t *row, uint32_t row_bytes) override { return !keep_rows_ || rows_.append(row, row_bytes); }

    Bytes &rows() { return rows_; }

private:
    const bool keep_rows_;
    Bytes line_;
    Bytes rows_;
};

/* Limits come from JavaScript numbers: a maximum width of 0 .. 2^32-1, and
 * a pixel limit where 0 (Infinity there) means none. */
struct Decoder {
    Decoder(double max_width, double max_pixels, bool keep_rows)
        : store(keep_rows),
          session(store, static_cast<uint64_t>(max_width), static_cast<uint64_t>(max_pixels), keep_rows)
    {
    }
    RowStore store;
    bifax::Session session;
};

/* One marker as info() reads it from memory (little-endian, 24 bytes). */
struct MarkerRecord {
    double offset;
    uint32_t code;
    uint32_t value; /* NEWLEN height, ATMOVE row, COMMENT payload length */
    int32_t tx;
    uint32_t ty;
};
static_assert(sizeof(MarkerRecord) == 24, "bifax.js reads records of 24 bytes");

/* Records what the marker scanner finds for info(): a MarkerRecord per
 * marker in `records`; each COMMENT's payload goes to `comments` in marker
 * order, its length in the marker's value. */
class MarkerRecords : public bifax::ScanSink {
public:
    void header(const uint8_t *bih) override { memcpy(header_, bih, BIFAX_BIH_LEN), has_header_ = true; }
    void coded(uint64_t bytes) override { coded_ += bytes; }
    void marker(uint64_t offset, uint8_t code) override { add(offset, code, 0, 0, 0); }
    void newlen(uint64_t offset, uint32_t height) override { add(offset, BIFAX_NEWLEN, height, 0, 0); }
    void atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty) override
    {
        add(offset, BIFAX_ATMOVE, row, tx, ty);
    }
    void comment(uint64_t offset, uint32_t) override
    {
        comment_value_at_ = records.length + offsetof(MarkerRecord, value);
        add(offset, BIFAX_COMMENT, 0, 0, 0);
    }
    void comment_data(const uint8_t *bytes, uint32_t count) override
    {
        if (!comments.append(bytes, count) || records.failed)
            return;
        uint32_t length;
        memcpy(&length, records.data + comment_value_at_, sizeof length);
        length += count;
        memcpy(records.data + comment_value_at_, &length, sizeof length);
    }
    void comment_end() override {}

    bool failed() const { return records.failed || comments.failed; }
    const uint8_t *header() const { return has_header_ ? header_ : nullptr; }
    double coded_bytes() const { return static_cast<double>(coded_); }

    Bytes records;
    Bytes comments;

private:
    void add(uint64_t offset, uint32_t code, uint32_t value, int32_t tx, uint32_t ty)
    {
        records.put(MarkerRecord{static_cast<double>(offset), code, value, tx, ty});
    }

    uint8_t header_[BIFAX_BIH_LEN];
    bool has_header_ = false;
    uint64_t coded_ = 0;
    size_t comment_value_at_ = 0;
};

struct Info {
    Info(double max_width, double max_pixels) : decoder(max_width, max_pixels, false), scanner(records)
    {
        decoder.session.watch(&scanner);
    }
    Decoder decoder;
    MarkerRecords records;
    bifax::MarkerScanner scanner;
};

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *bw_strerror(int code) { return bifax_strerror(code); }
EMSCRIPTEN_KEEPALIVE const char *bw_version(void) { return bifax_version(); }
EMSCRIPTEN_KEEPALIVE int bw_limit_code(void) { return bifax::Session::LIMIT; }

EMSCRIPTEN_KEEPALIVE void *bw_malloc(size_t bytes) { return malloc(bytes); }
EMSCRIPTEN_KEEPALIVE void bw_free(void *p) { free(p); }

/* Decoder: keep_rows 0 counts rows without keeping them. */
EMSCRIPTEN_KEEPALIVE Decoder *bw_decoder_new(double max_width, double max_pixels, int keep_rows)
{
    void *memory = malloc(sizeof(Decoder));
    return memory == nullptr ? nullptr : new (memory) Decoder(max_width, max_pixels, keep_rows != 0);
}

EMSCRIPTEN_KEEPALIVE void bw_decoder_free(Decoder *d)
{
    if (d != nullptr) {
        d->~Decoder();
        free(d);
    }
}

EMSCRIPTEN_KEEPALIVE void bw_decoder_feed(Decoder *d, const uint8_t *data, size_t length)
{
    d->session.feed(data, length);
}
EMSCRIPTEN_KEEPALIVE void bw_decoder_finish(Decoder *d) { d->session.finish(); }
EMSCRIPTEN_KEEPALIVE int bw_decoder_done(const Decoder *d) { return d->session.done(); }
EMSCRIPTEN_KEEPALIVE int bw_decoder_result(const Decoder *d) { return d->session.result(); }
EMSCRIPTEN_KEEPALIVE double bw_decoder_consumed(const Decoder *d) { return static_cast<double>(d->session.consumed()); }
EMSCRIPTEN_KEEPALIVE uint32_t bw_decoder_rows(const Decoder *d) { return d->session.rows(); }
EMSCRIPTEN_KEEPALIVE uint32_t bw_decoder_width(const Decoder *d) { return d->session.width(); }
EMSCRIPTEN_KEEPALIVE uint32_t bw_decoder_height(const Decoder *d) { return d->session.height(); }
/* The rows delivered and not yet taken: bytes and address. */
EMSCRIPTEN_KEEPALIVE size_t bw_decoder_pending(Decoder *d) { return d->store.rows().length; }
EMSCRIPTEN_KEEPALIVE const uint8_t *bw_decoder_pending_data(Decoder *d) { return d->store.rows().data; }
EMSCRIPTEN_KEEPALIVE void bw_decoder_take(Decoder *d) { d->store.rows().length = 0; }

/* info(): a counting decoder watched by the marker scanner. */
EMSCRIPTEN_KEEPALIVE Info *bw_info_new(double max_width, double max_pixels)
{
    void *memory = malloc(sizeof(Info));
    return memory == nullptr ? nullptr : new (memory) Info(max_width, max_pixels);
}
EMSCRIPTEN_KEEPALIVE void bw_info_free(Info *info)
{
    if (info != nullptr) {
        info->~Info();
        free(info);
    }
}
EMSCRIPTEN_KEEPALIVE Decoder *bw_info_decoder(Info *info) { return &info->decoder; }
EMSCRIPTEN_KEEPALIVE int bw_info_failed(const Info *info) { return info->records.failed(); }
EMSCRIPTEN_KEEPALIVE const uint8_t *bw_info_header(const Info *info) { return info->records.header(); }
EMSCRIPTEN_KEEPALIVE double bw_info_coded(const Info *info) { return info->records.coded_bytes(); }
EMSCRIPTEN_KEEPALIVE size_t bw_info_records(const Info *info) { return info->records.records.length; }
EMSCRIPTEN_KEEPALIVE const uint8_t *bw_info_records_data(const Info *info) { return info->records.records.data; }
EMSCRIPTEN_KEEPALIVE const uint8_t *bw_info_comments_data(const Info *info) { return info->records.comments.data; }
/* What the input ended inside: 0 nothing, 1 a marker, 2 a COMMENT
 * payload, 3 a segment (code from bw_info_open_code). */
EMSCRIPTEN_KEEPALIVE int bw_info_open(const Info *info)
{
    switch (info->scanner.open()) {
    case bifax::MarkerScanner::MARKER:
        return 1;
    case bifax::MarkerScanner::PAYLOAD:
        return 2;
    case bifax::MarkerScanner::SEGMENT:
        return 3;
    default:
        return 0;
    }
}
EMSCRIPTEN_KEEPALIVE double bw_info_open_offset(const Info *info)
{
    return static_cast<double>(info->scanner.open_offset());
}
EMSCRIPTEN_KEEPALIVE int bw_info_open_code(const Info *info) { return info->scanner.open_code(); }
EMSCRIPTEN_KEEPALIVE const char *bw_marker_name(int code) { return bifax::MarkerScanner::name(static_cast<uint8_t>(code)); }

/* Encodes height packed rows (ceil(width/8) bytes each, 1 = black) into a
 * buffer that bw_bytes_data/bw_bytes_length read and bw_bytes_free frees;
 * null when memory ran out.  comment may be null (none). */
EMSCRIPTEN_KEEPALIVE Bytes *bw_encode(const uint8_t *rows, uint32_t width, uint32_t height, uint32_t stripe_rows,
                                      int options, int max_at, const uint8_t *comment, uint32_t comment_len)
{
    void *memory = malloc(sizeof(Bytes));
    if (memory == nullptr)
        return nullptr;
    Bytes *out = new (memory) Bytes();
    auto append = [out](const uint8_t *bytes, size_t count) { out->append(bytes, count); };
    bifax::encoder_options settings;
    settings.options = options;
    settings.stripe_height = stripe_rows;
    settings.max_at_offset = max_at;
    {
        bifax::encoder<decltype(append)> enc(width, height, append, settings);
        if (comment != nullptr)
            enc.set_comment(comment, comment_len);
        const size_t row_bytes = bifax::row_bytes(width);
        for (uint32_t y = 0; y < height && !out->failed; y++)
            enc.encode_row(rows + y * row_bytes);
    }
    if (out->failed) {
        out->~Bytes();
        free(out);
        return nullptr;
    }
    return out;
}
EMSCRIPTEN_KEEPALIVE const uint8_t *bw_bytes_data(const Bytes *b) { return b->data; }
EMSCRIPTEN_KEEPALIVE size_t bw_bytes_length(const Bytes *b) { return b->length; }
EMSCRIPTEN_KEEPALIVE void bw_bytes_free(Bytes *b)
{
    if (b != nullptr) {
        b->~Bytes();
        free(b);
    }
}

} // extern "C"
