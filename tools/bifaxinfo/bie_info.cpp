// SPDX-License-Identifier: MIT
/* bie_info.cpp - bifaxinfo's report: marker scanner beside the library decoder. */
#include "bifaxinfo/bie_info.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint64_t row_bytes(uint64_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

/* Names of the set option bits, most significant first. */
void write_options(FILE *out, uint8_t options)
{
    static const char *const names[8] = {"reserved", "LRLTWO", "VLENGTH", "TPDON",
                                         "TPBON",    "DPON",   "DPPRIV",  "DPLAST"};
    if (options == 0)
        fputs(" none", out);
    for (int bit = 0; bit < 8; bit++)
        if (options & (0x80 >> bit))
            fprintf(out, " %s", names[bit]);
    fprintf(out, " (0x%02x)", options);
}

const char *segment_name(uint8_t code)
{
    switch (code) {
    case BIFAX_NEWLEN:
        return "NEWLEN";
    case BIFAX_ATMOVE:
        return "ATMOVE";
    default:
        return "COMMENT";
    }
}

} // namespace

BieInfo::BieInfo(const bie_info_settings &settings, FILE *out) : settings_(settings), out_(out)
{
    bifax_decoder_init(&decoder_, nullptr, 0, on_row, this);
}

BieInfo::~BieInfo() { free(line_buffer_); }

int BieInfo::on_row(const bifax_decoder_state *, const uint8_t *, uint32_t row_bytes, uint32_t, void *context)
{
    BieInfo *info = static_cast<BieInfo *>(context);
    info->row_work_ += row_bytes;
    if (info->settings_.row_byte_budget != 0 && info->row_work_ >= info->settings_.row_byte_budget) {
        info->budget_spent_ = true;
        return 1;
    }
    return 0;
}

bool BieInfo::feed(const uint8_t *data, size_t length)
{
    size_t pos = 0;
    if (decoding_ && header_len_ < BIFAX_BIH_LEN) {
        /* The header is held back from the decoder until the width is known
         * and the line buffer can be sized for it. */
        const size_t take = length < BIFAX_BIH_LEN - header_len_ ? length : BIFAX_BIH_LEN - header_len_;
        if (take != 0) /* data may be null when length is 0 */
            memcpy(header_ + header_len_, data, take);
        header_len_ += static_cast<uint32_t>(take);
        consumed_ += take;
        offset_ += take;
        pos = take;
        if (header_len_ == BIFAX_BIH_LEN)
            start_decoder();
    }
    while (decoding_ && pos < length) {
        const size_t left = length - pos;
        const uint32_t block = left < 0x40000000u ? static_cast<uint32_t>(left) : 0x40000000u;
        uint32_t used = 0;
        const int r = decode(data + pos, block, &used);
        scan(data + pos, used);
        pos += used;
        if (r != BIFAX_MORE_INPUT)
            end(r);
    }
    unused_ += length - pos;
    return decoding_;
}

void BieInfo::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (decoding_) {
        int r = BIFAX_MORE_INPUT;
        if (header_len_ == BIFAX_BIH_LEN) {
            do
                r = bifax_decoder_finish(&decoder_);
            while (r == BIFAX_INTERRUPTED && !budget_spent_);
        }
        end(r);
    }
    if (out_of_memory_)
        return;

    /* What the input left open. */
    if (header_len_ == BIFAX_BIH_LEN) {
        if (state_ == ESC)
            fprintf(out_, "%llu marker incomplete\n", static_cast<unsigned long long>(marker_offset_));
        else if (state_ == SEGMENT)
            fprintf(out_, "%llu %s incomplete\n", static_cast<unsigned long long>(marker_offset_),
                    segment_name(segment_[1]));
        else if (state_ == PAYLOAD && !comment_shown_)
            comment_line();
        flush_stripe();
        uint64_t first, count;
        stripe_rows(stripes_, &first, &count);
        if (settings_.per_stripe && (coded_in_stripe_ != 0 || count != 0))
            stripe_line(stripes_, coded_in_stripe_, " unended");
    }

    fprintf(out_, "stripes %llu, coded bytes %llu\n", static_cast<unsigned long long>(stripes_),
            static_cast<unsigned long long>(coded_total_));
    fprintf(out_, "rows %lu, height %lu\n", static_cast<unsigned long>(rows()),
            static_cast<unsigned long>(bifax_decoder_height(&decoder_)));
    fprintf(out_, "bytes used %llu", static_cast<unsigned long long>(consumed_));
    if (result_ == BIFAX_OK)
        fprintf(out_, ", unused %llu", static_cast<unsigned long long>(unused_));
    fputc('\n', out_);
    if (budget_spent_)
        fprintf(out_, "result: stopped by the row budget\n");
    else
        fprintf(out_, "result: %s (0x%02x)\n", bifax_strerror(result_), static_cast<unsigned>(result_));
}

void BieInfo::start_decoder()
{
    const uint8_t *h = header_;
    fprintf(out_, "header: XD %lu YD %lu L0 %lu MX %u options", static_cast<unsigned long>(be32(h + 4)),
            static_cast<unsigned long>(be32(h + 8)), static_cast<unsigned long>(be32(h + 12)), h[16]);
    write_options(out_, h[19]);
    fprintf(out_, " order 0x%02x DL %u D %u P %u fill %u MY %u\n", h[18], h[0], h[1], h[2], h[3], h[17]);
    stripe_height_ = be32(h + 12);

    /* A line buffer just large enough for this width, when bifaxdec with the
     * same maximum width would accept it; none otherwise, so the decoder
     * refuses the width as it would there. */
    const uint32_t max_width = static_cast<uint32_t>(settings_.max_width);
    const uint64_t limit = 3 * row_bytes(max_width);
    const uint64_t need = ((h[19] & BIFAX_LRLTWO) ? 2 : 3) * row_bytes(be32(h + 4));
    uint32_t length = 0;
    if (need != 0 && need <= limit) {
        line_buffer_ = static_cast<uint8_t *>(malloc(need));
        if (line_buffer_ == nullptr) {
            out_of_memory_ = true;
            decoding_ = false;
            return;
        }
        length = static_cast<uint32_t>(need);
    }
    bifax_decoder_init(&decoder_, line_buffer_, length, on_row, this);
    uint32_t used = 0;
    const int r = decode(header_, BIFAX_BIH_LEN, &used);
    consumed_ -= used; /* counted as they arrived */
    if (r != BIFAX_MORE_INPUT)
        end(r);
}

int BieInfo::decode(const uint8_t *data, uint32_t length, uint32_t *used)
{
    uint32_t total = 0;
    int r;
    for (;;) {
        uint32_t step = 0;
        r = bifax_decode(&decoder_, data + total, length - total, &step);
        total += step;
        if (r != BIFAX_INTERRUPTED || budget_spent_)
            break;
    }
    consumed_ += total;
    *used = total;
    return r;
}

void BieInfo::end(int result)
{
    result_ = result;
    decoding_ = false;
}

void BieInfo::scan(const uint8_t *data, uint32_t length)
{
    const uint8_t *p = data;
    const uint8_t *const limit = data + length;
    while (p < limit) {
        switch (state_) {
        case DATA: {
            const uint8_t *esc = static_cast<const uint8_t *>(memchr(p, BIFAX_ESC, static_cast<size_t>(limit - p)));
            const uint8_t *stop = esc != nullptr ? esc : limit;
            if (stop != p) {
                /* Stripe data: the last stripe's end is behind us. */
                flush_stripe();
                coded_in_stripe_ += static_cast<uint64_t>(stop - p);
                coded_total_ += static_cast<uint64_t>(stop - p);
                offset_ += static_cast<uint64_t>(stop - p);
                p = stop;
            }
            if (esc != nullptr) {
                marker_offset_ = offset_++;
                p++;
                state_ = ESC;
            }
            break;
        }
        case ESC:
            offset_++;
            marker(*p++);
            break;
        case SEGMENT:
            offset_++;
            segment_[segment_len_++] = *p++;
            if (segment_len_ == segment_need_)
                segment_complete();
            break;
        case PAYLOAD: {
            const uint64_t avail = static_cast<uint64_t>(limit - p);
            uint32_t take = payload_left_ < avail ? payload_left_ : static_cast<uint32_t>(avail);
            if (preview_len_ < kPreview) {
                const uint32_t room = kPreview - preview_len_;
                const uint32_t copy = take < room ? take : room;
                memcpy(preview_ + preview_len_, p, copy);
                preview_len_ += copy;
            }
            p += take;
            offset_ += take;
            payload_left_ -= take;
            if (!comment_shown_ && (preview_len_ == kPreview || payload_left_ == 0))
                comment_line();
            if (payload_left_ == 0)
                state_ = DATA;
            break;
        }
        }
    }
}

void BieInfo::marker(uint8_t code)
{
    state_ = DATA;
    /* The decoder completes a stripe held for its look-ahead on the next
     * marker, unless that marker is a NEWLEN, which applies first. */
    if (code != BIFAX_NEWLEN)
        flush_stripe();
    switch (code) {
    case BIFAX_STUFF:
        coded_in_stripe_ += 2;
        coded_total_ += 2;
        return;
    case BIFAX_SDNORM:
        stripe_end("SDNORM");
        return;
    case BIFAX_SDRST:
        stripe_end("SDRST");
        return;
    case BIFAX_ABORT:
        fprintf(out_, "%llu ABORT\n", static_cast<unsigned long long>(marker_offset_));
        return;
    case BIFAX_NEWLEN:
        segment_need_ = 6;
        break;
    case BIFAX_ATMOVE:
        segment_need_ = 8;
        break;
    case BIFAX_COMMENT:
        segment_need_ = 6;
        break;
    default:
        fprintf(out_, "%llu unknown marker 0x%02x\n", static_cast<unsigned long long>(marker_offset_), code);
        return;
    }
    segment_[0] = BIFAX_ESC;
    segment_[1] = code;
    segment_len_ = 2;
    state_ = SEGMENT;
}

void BieInfo::segment_complete()
{
    const unsigned long long at = marker_offset_;
    state_ = DATA;
    switch (segment_[1]) {
    case BIFAX_NEWLEN:
        fprintf(out_, "%llu NEWLEN height %lu\n", at, static_cast<unsigned long>(be32(segment_ + 2)));
        flush_stripe();
        return;
    case BIFAX_ATMOVE:
        fprintf(out_, "%llu ATMOVE row %lu offset %d", at, static_cast<unsigned long>(be32(segment_ + 2)),
                static_cast<int>(static_cast<int8_t>(segment_[6])));
        if (segment_[7] != 0)
            fprintf(out_, " vertical %u", segment_[7]);
        fputc('\n', out_);
        return;
    default:
        comment_len_ = be32(segment_ + 2);
        payload_left_ = comment_len_;
        preview_len_ = 0;
        comment_shown_ = false;
        if (comment_len_ == 0)
            comment_line();
        else
            state_ = PAYLOAD;
        return;
    }
}

void BieInfo::comment_line()
{
    comment_shown_ = true;
    fprintf(out_, "%llu COMMENT length %lu \"", static_cast<unsigned long long>(marker_offset_),
            static_cast<unsigned long>(comment_len_));
    for (uint32_t i = 0; i < preview_len_; i++) {
        const uint8_t c = preview_[i];
        if (c == '"' || c == '\\')
            fprintf(out_, "\\%c", c);
        else if (c >= 0x20 && c < 0x7F)
            fputc(c, out_);
        else
            fprintf(out_, "\\x%02x", c);
    }
    fputs(preview_len_ < comment_len_ ? "\"...\n" : "\"\n", out_);
}

void BieInfo::stripe_end(const char *name)
{
    fprintf(out_, "%llu %s\n", static_cast<unsigned long long>(marker_offset_), name);
    stripe_pending_ = true;
    pending_coded_ = coded_in_stripe_;
    coded_in_stripe_ = 0;
    stripes_++;
}

void BieInfo::flush_stripe()
{
    if (!stripe_pending_)
        return;
    stripe_pending_ = false;
    if (settings_.per_stripe)
        stripe_line(stripes_ - 1, pending_coded_, "");
}

/* Every stripe before the one in which the rows run out holds L0 rows (a
 * stripe ends short only when the image's height is reached, and the
 * height never grows), so a stripe's rows follow from the rows delivered
 * once the decoder has completed it. */
void BieInfo::stripe_rows(uint64_t index, uint64_t *first, uint64_t *count) const
{
    const uint64_t delivered = rows();
    uint64_t start = index * stripe_height_;
    if (index != 0 && start / index != stripe_height_)
        start = UINT64_MAX; /* beyond any row count */
    *first = start < delivered ? start : delivered;
    *count = delivered - *first < stripe_height_ ? delivered - *first : stripe_height_;
}

void BieInfo::stripe_line(uint64_t index, uint64_t coded, const char *tail)
{
    uint64_t first, count;
    stripe_rows(index, &first, &count);
    fprintf(out_, "stripe %llu first row %llu rows %llu coded bytes %llu bits/pixel ",
            static_cast<unsigned long long>(index), static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(count), static_cast<unsigned long long>(coded));
    const double pixels = static_cast<double>(count) * bifax_decoder_width(&decoder_);
    if (pixels > 0)
        fprintf(out_, "%.4f%s\n", static_cast<double>(coded) * 8 / pixels, tail);
    else
        fprintf(out_, "-%s\n", tail);
}
