// SPDX-License-Identifier: MIT
/* bie_info.cpp - bifaxinfo's report: the library's marker scanner beside its decoder. */
#include "bifaxinfo/bie_info.h"

#include <stdlib.h>
#include <string.h>

namespace {

using bifax::be32;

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
    if (decoding_ && !have_header_) {
        /* The header is held back from the decoder until the width is known
         * and the line buffer can be sized for it: the scanner hands it to
         * header() once complete. */
        const uint64_t missing = BIFAX_BIH_LEN - scanner_.offset();
        const size_t take = length < missing ? length : static_cast<size_t>(missing);
        consumed_ += take;
        scanner_.scan(data, static_cast<uint32_t>(take));
        pos = take;
    }
    while (decoding_ && pos < length) {
        const size_t left = length - pos;
        const uint32_t block = left < 0x40000000u ? static_cast<uint32_t>(left) : 0x40000000u;
        uint32_t used = 0;
        const int r = decode(data + pos, block, &used);
        scanner_.scan(data + pos, used);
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
        if (have_header_) {
            do
                r = bifax_decoder_finish(&decoder_);
            while (r == BIFAX_INTERRUPTED && !budget_spent_);
        }
        end(r);
    }
    if (out_of_memory_)
        return;

    /* What the input left open. */
    if (have_header_) {
        const bifax::MarkerScanner::Open open = scanner_.open();
        const unsigned long long at = scanner_.open_offset();
        if (open == bifax::MarkerScanner::MARKER)
            fprintf(out_, "%llu marker incomplete\n", at);
        else if (open == bifax::MarkerScanner::SEGMENT)
            fprintf(out_, "%llu %s incomplete\n", at, bifax::MarkerScanner::name(scanner_.open_code()));
        else if (open == bifax::MarkerScanner::PAYLOAD && !comment_shown_)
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

void BieInfo::header(const uint8_t *h)
{
    have_header_ = true;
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
    const int r = decode(h, BIFAX_BIH_LEN, &used);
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

/* Stripe data: the last stripe's end is behind us. */
void BieInfo::coded(uint64_t bytes)
{
    flush_stripe();
    coded_in_stripe_ += bytes;
    coded_total_ += bytes;
}

/* The decoder completes a stripe held for its look-ahead on the next
 * marker, unless that marker is a NEWLEN, which applies first. */
void BieInfo::marker(uint64_t offset, uint8_t code)
{
    flush_stripe();
    const char *name = bifax::MarkerScanner::name(code);
    if (name == nullptr) {
        fprintf(out_, "%llu unknown marker 0x%02x\n", static_cast<unsigned long long>(offset), code);
        return;
    }
    fprintf(out_, "%llu %s\n", static_cast<unsigned long long>(offset), name);
    if (code != BIFAX_ABORT) { /* SDNORM, SDRST */
        stripe_pending_ = true;
        pending_coded_ = coded_in_stripe_;
        coded_in_stripe_ = 0;
        stripes_++;
    }
}

void BieInfo::segment_start(uint64_t, uint8_t code)
{
    if (code != BIFAX_NEWLEN)
        flush_stripe();
}

void BieInfo::newlen(uint64_t offset, uint32_t height)
{
    fprintf(out_, "%llu NEWLEN height %lu\n", static_cast<unsigned long long>(offset),
            static_cast<unsigned long>(height));
    flush_stripe();
}

void BieInfo::atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty)
{
    fprintf(out_, "%llu ATMOVE row %lu offset %d", static_cast<unsigned long long>(offset),
            static_cast<unsigned long>(row), tx);
    if (ty != 0)
        fprintf(out_, " vertical %u", ty);
    fputc('\n', out_);
}

void BieInfo::comment(uint64_t offset, uint32_t length)
{
    comment_offset_ = offset;
    comment_len_ = length;
    preview_len_ = 0;
    comment_shown_ = false;
}

/* The line goes out once the preview is full or the payload complete. */
void BieInfo::comment_data(const uint8_t *bytes, uint32_t count)
{
    const uint32_t room = kPreview - preview_len_;
    const uint32_t copy = count < room ? count : room;
    memcpy(preview_ + preview_len_, bytes, copy);
    preview_len_ += copy;
    if (!comment_shown_ && preview_len_ == kPreview)
        comment_line();
}

void BieInfo::comment_end()
{
    if (!comment_shown_)
        comment_line();
}

void BieInfo::comment_line()
{
    comment_shown_ = true;
    fprintf(out_, "%llu COMMENT length %lu \"", static_cast<unsigned long long>(comment_offset_),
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
