/* SPDX-License-Identifier: MIT */
/*
 * bie_info.h - what bifaxinfo reports about a bi-level image entity, built
 * from its bytes as they arrive, in memory that does not grow with the
 * stream: the header with named fields, every marker segment in stream
 * order with its byte offset, optionally one line per stripe, and a summary
 * with the decoder's result.
 *
 * The bytes are fed to the library decoder, whose row callback only
 * counts, for the rows and the result, and to the library's marker scanner
 * for the header and the marker segments.  Only the bytes the decoder
 * consumed are scanned, so a damaged stream is reported up to its fault and
 * no further.
 *
 *   BieInfo info(settings, stdout);
 *   while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
 *       if (!info.feed(buffer, n) && info.result() != BIFAX_OK)
 *           break;
 *   info.finish();
 *
 * Output lines (numbers in decimal unless shown as 0x..):
 *   header: XD <w> YD <h> L0 <l0> MX <mx> options <names|none> (0x..) order 0x.. DL <n> D <n> P <n> fill <n> MY <n>
 *   <offset> SDNORM | SDRST | ABORT
 *   <offset> NEWLEN height <h>
 *   <offset> ATMOVE row <yat> offset <tx>[ vertical <ty>]
 *   <offset> COMMENT length <lc> "<first 64 bytes, escaped>"[...]
 *   <offset> unknown marker 0x..
 *   <offset> <name> incomplete                  (the input ended inside it)
 *   stripe <k> first row <y> rows <n> coded bytes <b> bits/pixel <x.xxxx|->[ unended]   (per_stripe)
 *   stripes <n>, coded bytes <b>
 *   rows <n>, height <h>
 *   bytes used <n>[, unused <m>]
 *   result: <text> (0x..)
 * A stripe line follows the marker that ends its stripe, or the NEWLEN
 * right behind that marker, which the decoder applies before it completes
 * the stripe.
 */
#ifndef BIFAX_TOOLS_BIE_INFO_H
#define BIFAX_TOOLS_BIE_INFO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "bifax/bifax.h"
#include "bifax/bifax_scan.h"

struct bie_info_settings {
    bool per_stripe = false;      /* a line per stripe */
    int32_t max_width = 8192;     /* widest image decoded (wider: BIFAX_NO_MEMORY), as bifaxdec's -x */
    uint64_t row_byte_budget = 0; /* stop once the rows delivered add up to this many bytes; 0: no limit */
};

class BieInfo : private bifax::ScanSink {
public:
    BieInfo(const bie_info_settings &settings, FILE *out);
    ~BieInfo() override;
    BieInfo(const BieInfo &) = delete;
    BieInfo &operator=(const BieInfo &) = delete;

    /* Takes the next bytes of the stream.  Returns true while decoding goes
     * on; bytes given after its end are only counted as unused. */
    bool feed(const uint8_t *data, size_t length);
    /* The end of the input: finishes decoding if it is still going on and
     * writes the summary.  Once only. */
    void finish();

    /* The decoder's final result (BIFAX_MORE_INPUT while it goes on). */
    int result() const { return result_; }
    /* Bytes the decoder consumed, and the rows it delivered. */
    uint64_t consumed() const { return consumed_; }
    uint32_t rows() const { return have_header_ ? bifax_decoder_row_count(&decoder_) : 0; }
    /* The line buffer could not be allocated: nothing was decoded. */
    bool out_of_memory() const { return out_of_memory_; }
    /* The row budget stopped the decoder: result() is BIFAX_INTERRUPTED. */
    bool budget_spent() const { return budget_spent_; }

private:
    static constexpr uint32_t kPreview = 64; /* COMMENT bytes shown */

    /* What the scanner finds; the header starts the decoder. */
    void header(const uint8_t *bih) override;
    void coded(uint64_t bytes) override;
    void marker(uint64_t offset, uint8_t code) override;
    void segment_start(uint64_t offset, uint8_t code) override;
    void newlen(uint64_t offset, uint32_t height) override;
    void atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty) override;
    void comment(uint64_t offset, uint32_t length) override;
    void comment_data(const uint8_t *bytes, uint32_t count) override;
    void comment_end() override;

    int decode(const uint8_t *data, uint32_t length, uint32_t *used);
    void end(int result);
    void flush_stripe();
    void stripe_rows(uint64_t index, uint64_t *first, uint64_t *count) const;
    void stripe_line(uint64_t index, uint64_t coded, const char *tail);
    void comment_line();
    static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes,
                      uint32_t row_index, void *context);

    bie_info_settings settings_;
    FILE *out_;

    bifax::MarkerScanner scanner_{*this};
    bool have_header_ = false;
    uint32_t stripe_height_ = 0;
    uint8_t *line_buffer_ = nullptr;
    bifax_decoder_state decoder_;
    int result_ = BIFAX_MORE_INPUT;
    bool decoding_ = true;
    bool finished_ = false;
    bool out_of_memory_ = false;
    bool budget_spent_ = false;
    uint64_t row_work_ = 0;
    uint64_t consumed_ = 0;
    uint64_t unused_ = 0;

    /* The COMMENT being read. */
    uint64_t comment_offset_ = 0;
    uint32_t comment_len_ = 0;
    uint8_t preview_[kPreview];
    uint32_t preview_len_ = 0;
    bool comment_shown_ = false;

    uint64_t stripes_ = 0;       /* stripes ended by SDNORM or SDRST */
    uint64_t coded_total_ = 0;
    uint64_t coded_in_stripe_ = 0; /* since the last stripe end */
    bool stripe_pending_ = false;  /* the last stripe's line waits for its completion */
    uint64_t pending_coded_ = 0;
};

#endif /* BIFAX_TOOLS_BIE_INFO_H */
