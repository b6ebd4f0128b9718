// SPDX-License-Identifier: MIT
/*
 * bifax_dec.cpp - the decoder: an incremental stream parser (header checks,
 * marker segments, end of input) over a row decoder that rebuilds rows in a
 * ring of two or three slots inside the caller's line buffer.
 *
 * Input arrives in blocks of any size.  Everything unfinished (header,
 * marker segment, COMMENT payload, the arithmetic decoder's registers, a
 * partly decoded row) stays in the record between calls, so a call may stop
 * at any byte and the next one carries on.  Nothing is allocated, nothing
 * is copied in bulk: stripe data is decoded straight from the caller's
 * block, and rows are handed to the callback where they were decoded.
 */
#include <stddef.h>
#include <string.h>

#include "bifax/bifax.h"
#include "bifax/bifax_context.h"
#include "bifax/bifax_dec_internal.h"
#include "jbig_ar/jbig_ar_fast.h"
#include "jbig_ar/jbig_ar_inline.h"

namespace {

/* Internal outcomes of the parser's steps, never returned to the caller:
 * go on with the main loop, or act at once on the marker now held in
 * seg_bytes[0..1]. */
const int KEEP_GOING = -1;
const int ACT_AGAIN = -2;

/* Bytes assembled for each marker segment before acting on it. */
const int NEWLEN_LEN = 6;
const int ATMOVE_LEN = 8;
const int COMMENT_HEAD_LEN = 6;
/* A stripe end followed by a whole NEWLEN segment. */
const int STRIPE_END_NEWLEN_LEN = 2 + NEWLEN_LEN;

inline uint32_t be32(const uint8_t *b)
{
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

inline bool two_line(const bifax_decoder_state *s)
{
    return (s->options & BIFAX_LRLTWO) != 0;
}

inline int ring_slots(const bifax_decoder_state *s)
{
    return two_line(s) ? 2 : 3;
}

/* Smallest AT offset the template allows: smaller ones would fall on
 * pixels that the template already holds. */
inline int first_at_offset(const bifax_decoder_state *s)
{
    return two_line(s) ? 5 : 3;
}

inline uint8_t *slot_row(const bifax_decoder_state *s, int slot)
{
    return s->line_buffer + (size_t)slot * s->row_bytes;
}

inline bool rows_wanted(const bifax_decoder_state *s)
{
    return s->stripe_rows_decoded < s->stripe_height && s->rows_decoded < s->height;
}

void advance_ring(bifax_decoder_state *s)
{
    s->prev_prev_slot = s->prev_slot;
    s->prev_slot = s->line_slot;
    s->line_slot = s->line_slot + 1 == ring_slots(s) ? 0 : s->line_slot + 1;
}

void deliver(bifax_decoder_state *s, const uint8_t *row)
{
    s->interrupted =
        s->row_fn ? s->row_fn(s, row, s->row_bytes, s->rows_decoded, s->row_context) : 0;
}

template <bool TwoLine, int AtMode>
inline unsigned pixel_context(uint32_t cur, uint32_t up, uint32_t up2, unsigned at)
{
    if (TwoLine)
        return AtMode == 0 ? bifax_cx2(up, cur) : bifax_cx2_at(up, cur, at);
    return AtMode == 0 ? bifax_cx3(up2, up, cur) : bifax_cx3_at(up2, up, cur, at);
}

/* How many pixels from x on have an all-white template, given that pixel
 * x has one and the current row stays white: each further pixel only adds
 * the template's rightmost pixel of each row above (up(p+2), and up2(p+1)
 * in the three-line template), so the run ends just before the first
 * black pixel there.  The answer is only needed up to `limit`. */
template <bool TwoLine>
uint32_t white_template_run(const uint8_t *up, const uint8_t *up2, uint32_t row_bytes, uint32_t x,
                            uint32_t limit)
{
    uint32_t run = limit;
    if (up) {
        const uint32_t black = bifax_first_black(up, row_bytes, x, x + limit + 2);
        run = black - x - 2;
    }
    if (!TwoLine && up2) {
        const uint32_t black = bifax_first_black(up2, row_bytes, x, x + run + 1);
        run = black - x - 1;
    }
    return run;
}

/* Room (in pixels) that A must leave before a white run is looked for in
 * the rows above beyond the byte at hand: less is quicker a byte at a
 * time. */
const uint32_t WHITE_SCAN_ROOM = 16;

/* Decodes the pixels of the current row from `column` on into `row`.
 * AtMode: 0 AT pixel at its default place (in the up register), 1 offset
 * up to 32 (in the cur register), 2 larger offset (read from the bytes of
 * this row already stored, all at least one byte behind x).  Returns true
 * when the row is complete, false when the arithmetic decoder stopped; the
 * place inside the row is kept in the record either way. */
template <bool TwoLine, int AtMode>
bool decode_pixels(bifax_decoder_state *s, uint8_t *row, const uint8_t *up, const uint8_t *up2)
{
    qm_fast::Decoder ar(&s->arith);
    const uint32_t width = s->width;
    const uint32_t row_bytes = s->row_bytes;
    /* The first pixel of the last byte: bytes before it are stored as they
     * fill, the last one with its padding at the end of the row. */
    const uint32_t body_end = 8 * (row_bytes - 1);
    const uint32_t t = (uint32_t)s->at_offset;
    uint32_t x = s->column;
    uint32_t cur = s->line_bits, upr = s->prev_bits, up2r = s->prev_prev_bits;
    if (TwoLine)
        up2 = nullptr;
    /* Register bits that the contexts of a byte's eight pixels reach at the
     * byte's start (column x in bit 15 of the windows above): all 0 means
     * every one of those contexts is 0. */
    const uint32_t kCurMask = TwoLine ? 0xF : 0x3;
    const uint32_t kUpMask = TwoLine ? 0x7FFC0 : 0x3FFC0;
    const uint32_t kUp2Mask = TwoLine ? 0 : 0x1FF80;

    /* White in context 0, the common case of a page: while 0 is the more
     * probable value and each decision leaves A at 0x8000 or more with the
     * code value below it, a decision only lowers A by LSZ.  So a whole run
     * of such pixels is decided by one subtraction, as far as the rows
     * above stay white and A allows.  Called at the start of a byte (not
     * the last) whose eight contexts are 0; true when it decided a run of
     * at least those eight pixels and moved x past it. */
    auto white_run = [&]() -> bool {
        const unsigned b = ar.contexts[0];
        if (b >= 0x80 || ar.a < 0x8000)
            return false;
        const uint32_t lsz = qm_fast::lsz_of(b);
        const uint32_t chigh = ar.c >> 16;
        const uint32_t floor = chigh + 1 > 0x8000 ? chigh + 1 : 0x8000;
        if (ar.a < floor + 8 * lsz)
            return false;
        uint32_t k = 8;
        if (ar.a >= floor + WHITE_SCAN_ROOM * lsz) {
            /* Room for more than this byte: the rows above are looked at
             * as far as A has room, no further. */
            const uint32_t room = (ar.a - floor) / lsz;
            k = white_template_run<TwoLine>(up, up2, row_bytes, x, room < body_end - x ? room : body_end - x);
        }
        ar.a -= k * lsz;
        const uint32_t byte = x >> 3;
        memset(row + byte, 0, ((x + k) >> 3) - byte);
        cur = k < 32 ? cur << k : 0;
        x += k;
        if (k == 8) {
            upr <<= 8;
            up2r <<= 8;
        } else {
            upr = bifax_window_at(up, row_bytes, x);
            up2r = bifax_window_at(up2, row_bytes, x);
        }
        return true;
    };

    /* The AT pixel beyond the reach of cur: the current row's stored bytes
     * from x - t on, read once per byte (all at least one byte behind x,
     * and valid for the byte's pixels and one more). */
    uint64_t atw = 0;
    auto at_pixel = [&](uint32_t cur_now, unsigned k) -> unsigned {
        if (AtMode == 1)
            return (cur_now >> (t - 1)) & 1;
        if (AtMode == 2)
            return (unsigned)(atw >> (63 - k)) & 1;
        return 0;
    };

    /* At a byte's start: whether the AT pixel is white for every pixel of
     * a white run from x, i.e. the row's last `t` pixels before x are
     * white (the masks above do not cover it when it has moved). */
    auto at_white = [&]() -> bool {
        if (AtMode == 1)
            return (cur & (t < 32 ? (1u << t) - 1 : ~0u)) == 0;
        if (AtMode == 2)
            return bifax_first_black(row, row_bytes, x > t ? x - t : 0, x) == x;
        return true;
    };

    /* The place in the row, for the next call: the coder's registers, the
     * column and the three row registers. */
    auto keep_place = [&](uint32_t column) {
        ar.store();
        s->column = column;
        s->line_bits = cur;
        s->prev_bits = upr;
        s->prev_prev_bits = up2r;
    };

    /* One pixel: 0 decided, 1 the arithmetic decoder stopped.  k is the
     * pixel's place in the byte's run of steps. */
    auto step = [&](unsigned k) __attribute__((always_inline)) -> int {
        const int d = ar.decode(pixel_context<TwoLine, AtMode>(cur, upr, up2r, at_pixel(cur, k)));
        if (d < 0)
            return 1;
        cur = (cur << 1) | (uint32_t)d;
        upr <<= 1;
        if (!TwoLine)
            up2r <<= 1;
        ++x;
        return 0;
    };

    while (x < width) {
        const uint32_t byte = x >> 3;
        if (AtMode == 2)
            atw = bifax_bits64(row, row_bytes, (int64_t)x - t);
        const bool whole_byte = (x & 7) == 0 && x < body_end;
        if (whole_byte && up) {
            /* Keep the windows on the rows above one byte ahead of x.
             * OR-ing is harmless when a stop here makes it run twice. */
            upr |= up[byte + 1];
            if (up2)
                up2r |= up2[byte + 1];
        }
        if (whole_byte && (cur & kCurMask) == 0 && (upr & kUpMask) == 0 && (up2r & kUp2Mask) == 0 &&
            at_white() && white_run())
            continue;
        int r = 0;
        if (whole_byte) {
#pragma GCC unroll 8
            for (unsigned k = 0; k < 8; k++)
                if ((r = step(k)) != 0)
                    break;
        } else {
            /* Part of a byte: after a stop or a run, or the last byte. */
            const uint32_t end = x >= body_end ? width : (x | 7) + 1;
            for (unsigned k = 0; x < end; k++)
                if ((r = step(k)) != 0)
                    break;
        }
        if (r == 1) {
            keep_place(x);
            return false;
        }
        if (x <= body_end)
            row[byte] = (uint8_t)cur;
    }
    /* The last byte: pixels to the top, padding bits cleared. */
    row[row_bytes - 1] = (uint8_t)(cur << ((8 - (width & 7)) & 7));
    keep_place(0);
    return true;
}

typedef bool (*pixel_decoder)(bifax_decoder_state *, uint8_t *, const uint8_t *, const uint8_t *);

pixel_decoder choose_pixel_decoder(const bifax_decoder_state *s)
{
    const int at_mode = s->at_offset == 0 ? 0 : s->at_offset <= 32 ? 1 : 2;
    static const pixel_decoder decoders[2][3] = {
        {decode_pixels<false, 0>, decode_pixels<false, 1>, decode_pixels<false, 2>},
        {decode_pixels<true, 0>, decode_pixels<true, 1>, decode_pixels<true, 2>}};
    return decoders[two_line(s) ? 1 : 0][at_mode];
}

/* ---- stream parser -------------------------------------------------------- */

/* Stores the header fields, then runs the checks in their fixed order.
 * Returns BIFAX_OK or the first failure. */
int take_header(bifax_decoder_state *s)
{
    const uint8_t *h = s->seg_bytes;
    const unsigned dl = h[0], d = h[1], planes = h[2], fill = h[3];
    const unsigned mx = h[16], my = h[17], order = h[18], options = h[19];

    s->width = be32(h + 4);
    s->height = be32(h + 8);
    s->stripe_height = be32(h + 12);
    /* Not (width + 7) / 8: that overflows for widths near 2^32. */
    s->row_bytes = s->width / 8 + (s->width % 8 != 0);
    s->max_at_offset = (int)mx;
    s->options = (int)options;
    s->arith.report_marker = (int)(options & BIFAX_VLENGTH);

    if (d < dl)
        return BIFAX_INVALID_D_BELOW_DL;
    if (fill != 0)
        return BIFAX_INVALID_FILL;
    if (order & 0xF0)
        return BIFAX_INVALID_ORDER;
    if (options & 0x80)
        return BIFAX_INVALID_OPTIONS;
    if (planes == 0)
        return BIFAX_INVALID_P_ZERO;
    if (s->width == 0)
        return BIFAX_INVALID_XD_ZERO;
    if (s->height == 0)
        return BIFAX_INVALID_YD_ZERO;
    if (s->stripe_height == 0)
        return BIFAX_INVALID_L0_ZERO;
    if (mx > BIFAX_MAX_AT_OFFSET)
        return BIFAX_INVALID_MX;
    if (dl != 0)
        return BIFAX_UNSUPPORTED_DL;
    if (d != 0)
        return BIFAX_UNSUPPORTED_D;
    if (planes != 1)
        return BIFAX_UNSUPPORTED_P;
    if (my != 0)
        return BIFAX_UNSUPPORTED_MY;
    if (options & (BIFAX_TPDON | BIFAX_DPON | BIFAX_DPPRIV | BIFAX_DPLAST))
        return BIFAX_UNSUPPORTED_OPTIONS;
    /* 64-bit: eight times a buffer share can exceed 32 bits. */
    if ((uint64_t)s->width > 8 * (uint64_t)(s->line_buffer_len / (uint32_t)ring_slots(s)))
        return BIFAX_NO_MEMORY;
    return BIFAX_OK;
}

/* Copies input into seg_bytes until `need` bytes are held or the input is
 * used up; true when the segment is complete. */
bool assemble(bifax_decoder_state *s, const uint8_t *data, uint32_t length, uint32_t *p, int need)
{
    while (s->seg_len < need && *p < length)
        s->seg_bytes[s->seg_len++] = data[(*p)++];
    return s->seg_len >= need;
}

int check_atmove(bifax_decoder_state *s)
{
    if (s->atmove_count >= 1)
        return BIFAX_UNSUPPORTED_ATMOVE;
    const int tx = (int8_t)s->seg_bytes[6];
    const unsigned ty = s->seg_bytes[7];
    s->atmove_yat[s->atmove_count] = be32(s->seg_bytes + 2);
    s->atmove_tx[s->atmove_count] = tx;
    if (tx > s->max_at_offset || (tx != 0 && tx < first_at_offset(s)) || ty != 0)
        return BIFAX_INVALID_ATMOVE;
    s->atmove_count++;
    s->seg_len = 0;
    return KEEP_GOING;
}

/* Checks a NEWLEN's height (4 bytes at b) and applies it. */
int take_newlen(bifax_decoder_state *s, const uint8_t *b)
{
    const uint32_t n = be32(b);
    if (n > s->height)
        return BIFAX_INVALID_NEWLEN_HEIGHT;
    if (!(s->options & BIFAX_VLENGTH))
        return BIFAX_INVALID_NEWLEN;
    s->height = n;
    return KEEP_GOING;
}

/* SDNORM or SDRST in seg_bytes[0..1], with whatever look-ahead bytes are
 * already held behind it.  Without VLENGTH, or once the end of input is
 * known, the stripe ends at once.  With VLENGTH the bytes after the marker
 * are looked at first, since a NEWLEN right behind it must lower the
 * height before the stripe's missing rows are padded.  Every branch may be
 * entered again after the row callback interrupted the stripe end. */
int stripe_end(bifax_decoder_state *s, const uint8_t *data, uint32_t length, uint32_t *p)
{
    if (s->seg_len == 2 && (!(s->options & BIFAX_VLENGTH) || s->input_end != 0)) {
        if (bifax_end_stripe(s))
            return BIFAX_INTERRUPTED;
        if (s->rows_decoded >= s->height)
            return BIFAX_OK;
        s->seg_len = 0;
        return KEEP_GOING;
    }
    if (s->seg_len == 2) {
        if (!assemble(s, data, length, p, 3))
            return KEEP_GOING;
        if (s->seg_bytes[2] != BIFAX_ESC) {
            /* Stripe data of the next stripe: give the byte back. */
            --*p;
            s->seg_len = 2;
            if (bifax_end_stripe(s))
                return BIFAX_INTERRUPTED;
            s->seg_len = 0;
            return KEEP_GOING;
        }
    }
    if (!assemble(s, data, length, p, 4))
        return KEEP_GOING;
    if (s->seg_bytes[3] != BIFAX_NEWLEN) {
        if (bifax_end_stripe(s))
            return BIFAX_INTERRUPTED;
        /* The second marker is now the one in progress. */
        s->seg_bytes[0] = s->seg_bytes[2];
        s->seg_bytes[1] = s->seg_bytes[3];
        s->seg_len = 2;
        return ACT_AGAIN;
    }
    if (!assemble(s, data, length, p, STRIPE_END_NEWLEN_LEN))
        return KEEP_GOING;
    /* Repeating this after an interruption is harmless: the height is
     * then already the new one and VLENGTH is still set. */
    const int r = take_newlen(s, s->seg_bytes + 4);
    if (r != KEEP_GOING)
        return r;
    if (bifax_end_stripe(s))
        return BIFAX_INTERRUPTED;
    s->seg_len = 0;
    s->options &= ~BIFAX_VLENGTH;
    return KEEP_GOING;
}

/* True when the row decoder, had it run on unbroken, would have reached
 * the marker now at the start of the input before the parser: its last run
 * stopped inside the stripe's coded data for want of input (it has taken
 * bytes of this stripe and not met a marker) or because the callback asked
 * to stop, and the stripe still wants rows. */
bool row_decoder_runs_into_marker(const bifax_decoder_state *s)
{
    if (!rows_wanted(s))
        return false;
    if (s->interrupted)
        return true;
    const qm_decoder_state *a = &s->arith;
    const bool took_bytes = !(a->priming && a->ct == 0);
    return a->ct >= 0 && took_bytes;
}

/* Acts on the marker code in seg_bytes[1] (seg_len >= 2).  Returns a
 * result for the caller, or KEEP_GOING. */
int act_on_marker(bifax_decoder_state *s, const uint8_t *data, uint32_t length, uint32_t *p)
{
    for (;;) {
        /* In one unbroken run the row decoder reaches a marker inside
         * coded data before the parser does: the arithmetic decoder pads
         * the stripe from there, or reports the marker.  When a block
         * boundary or an interruption put the marker at the start of the
         * input instead, let the row decoder reach it first all the same,
         * so that the outcome never depends on how the input was split. */
        if (s->seg_len == 2 && s->seg_bytes[1] != BIFAX_STUFF && row_decoder_runs_into_marker(s)) {
            bifax_decode_rows(s, s->seg_bytes, 2);
            if (s->interrupted)
                return BIFAX_INTERRUPTED;
        }
        int r;
        switch (s->seg_bytes[1]) {
        case BIFAX_STUFF:
            /* The arithmetic decoder reads the pair as one data byte 0xFF;
             * it takes both bytes or, when no row needs them, neither. */
            if (bifax_decode_rows(s, s->seg_bytes, 2) != 0 || !s->interrupted)
                s->seg_len = 0;
            return s->interrupted ? BIFAX_INTERRUPTED : KEEP_GOING;
        case BIFAX_SDNORM:
        case BIFAX_SDRST:
            r = stripe_end(s, data, length, p);
            if (r == ACT_AGAIN)
                continue;
            return r;
        case BIFAX_ABORT:
            s->seg_len = 0;
            return BIFAX_ABORTED;
        case BIFAX_NEWLEN:
            if (!assemble(s, data, length, p, NEWLEN_LEN))
                return KEEP_GOING;
            r = take_newlen(s, s->seg_bytes + 2);
            if (r != KEEP_GOING)
                return r;
            s->options &= ~BIFAX_VLENGTH;
            s->seg_len = 0;
            return KEEP_GOING;
        case BIFAX_ATMOVE:
            if (!assemble(s, data, length, p, ATMOVE_LEN))
                return KEEP_GOING;
            return check_atmove(s);
        case BIFAX_COMMENT:
            if (!assemble(s, data, length, p, COMMENT_HEAD_LEN))
                return KEEP_GOING;
            s->comment_skip = be32(s->seg_bytes + 2);
            s->seg_len = 0;
            return KEEP_GOING;
        default:
            return BIFAX_BAD_MARKER;
        }
    }
}

/* True when the input may end here with the image complete: every row of
 * the current height has been delivered, the stripe holding the last of
 * them has been ended by its marker (rows delivered, none of them in the
 * stripe now open), and no marker segment or COMMENT payload is half read.
 * With VLENGTH a stripe end cannot complete the image at once, since a
 * NEWLEN may still follow; marker segments that other encoders place after
 * the last stripe end, such as COMMENT or ATMOVE, must not turn a finished
 * image into a cut-off one.  A last stripe whose rows are all decoded but
 * whose end marker is missing still ends early. */
bool ends_complete(const bifax_decoder_state *s)
{
    return s->seg_len == 0 && s->comment_skip == 0 && s->rows_decoded != 0 &&
           s->stripe_rows_decoded == 0 && s->rows_decoded >= s->height;
}

/* The body of bifax_decode(); *p counts the bytes used. */
int parse(bifax_decoder_state *s, const uint8_t *data, uint32_t length, uint32_t *p)
{
    *p = 0;
    if (s->bih_len < BIFAX_BIH_LEN) {
        if (length == 0)
            return BIFAX_MORE_INPUT;
        while (s->bih_len < BIFAX_BIH_LEN && *p < length)
            s->seg_bytes[s->bih_len++] = data[(*p)++];
        if (s->bih_len < BIFAX_BIH_LEN)
            return BIFAX_MORE_INPUT;
        const int r = take_header(s);
        if (r != BIFAX_OK)
            return r;
    }

    for (;;) {
        if (*p == length) {
            /* After the pass below, or after work it resumed that an
             * interruption had left pending. */
            if (s->input_end == 2 && ends_complete(s))
                return BIFAX_OK;
            if (s->input_end != 1)
                return BIFAX_MORE_INPUT;
            /* One pass with no input handles the end of input. */
            s->input_end = 2;
        }
        const uint32_t left = length - *p;

        if (s->comment_skip != 0) {
            const uint32_t n = s->comment_skip < left ? s->comment_skip : left;
            s->comment_skip -= n;
            *p += n;
            continue;
        }

        if (s->seg_len == 0) {
            /* An ESC at the start of the input still goes to the row
             * decoder first when an unbroken run would have reached it
             * there: decisions that need no further byte (and a stuffed
             * 0xFF) come before the marker however the input was cut. */
            const bool esc = left != 0 && data[*p] == BIFAX_ESC;
            if (!esc || row_decoder_runs_into_marker(s)) {
                *p += bifax_decode_rows(s, left != 0 ? data + *p : nullptr, left);
                if (s->interrupted)
                    return BIFAX_INTERRUPTED;
                if (*p == length)
                    continue;
                /* The row decoder leaves a byte other than ESC only when
                 * no row needs it. */
                if (data[*p] != BIFAX_ESC)
                    return BIFAX_INVALID_STRIPE_DATA;
            }
            s->seg_bytes[0] = BIFAX_ESC;
            s->seg_len = 1;
            ++*p;
            continue;
        }

        if (s->seg_len == 1) {
            if (left == 0)
                continue;
            s->seg_bytes[1] = data[(*p)++];
            s->seg_len = 2;
        }

        const int r = act_on_marker(s, data, length, p);
        if (r != KEEP_GOING)
            return r;
    }
}

} // namespace

/* ---- row decoding ---------------------------------------------------------- */

uint32_t bifax_decode_rows(bifax_decoder_state *s, const uint8_t *bytes, uint32_t count)
{
    s->arith.input_next = bytes;
    s->arith.input_limit = count != 0 ? bytes + count : bytes;
    s->interrupted = 0;
    if (!rows_wanted(s))
        return 0;

    const int tp_context = two_line(s) ? BIFAX_TP_CONTEXT_2LINE : BIFAX_TP_CONTEXT_3LINE;
    for (;;) {
        bool typical = false;
        if (s->row_start_pending) {
            /* At a row start (column 0): a pending move takes effect from
             * its row on. */
            for (int k = 0; k < s->atmove_count; k++)
                if (s->atmove_yat[k] == s->stripe_rows_decoded)
                    s->at_offset = s->atmove_tx[k];
            if (s->options & BIFAX_TPBON) {
                const int d = qm_decode_inline(&s->arith, tp_context);
                if (d < 0)
                    break;
                s->lntp = s->lntp == d;
                typical = s->lntp == 0;
            }
        }

        if (typical) {
            /* A copy of the row above: hand over its slot, which then also
             * serves as the row two above.  Without a row above it is
             * white. */
            if (s->prev_slot >= 0) {
                deliver(s, slot_row(s, s->prev_slot));
                s->prev_prev_slot = s->prev_slot;
            } else {
                uint8_t *row = slot_row(s, s->line_slot);
                memset(row, 0, s->row_bytes);
                deliver(s, row);
                advance_ring(s);
            }
        } else {
            s->row_start_pending = 0;
            const uint8_t *up = s->prev_slot >= 0 ? slot_row(s, s->prev_slot) : nullptr;
            const uint8_t *up2 =
                up && s->prev_prev_slot >= 0 ? slot_row(s, s->prev_prev_slot) : nullptr;
            if (s->column == 0) {
                s->line_bits = 0;
                s->prev_bits = up ? (uint32_t)up[0] << 8 : 0;
                s->prev_prev_bits = up2 ? (uint32_t)up2[0] << 8 : 0;
            }
            uint8_t *row = slot_row(s, s->line_slot);
            if (!choose_pixel_decoder(s)(s, row, up, up2))
                break;
            s->row_start_pending = 1;
            deliver(s, row);
            advance_ring(s);
        }

        s->stripe_rows_decoded++;
        s->rows_decoded++;
        if (!rows_wanted(s) || s->interrupted)
            break;
    }
    return (uint32_t)(s->arith.input_next - bytes);
}

int bifax_end_stripe(bifax_decoder_state *s)
{
    /* Pad the missing rows with zeros at the marker instead of stopping. */
    s->arith.report_marker = 0;
    bifax_decode_rows(s, s->seg_bytes, 2);
    if (s->interrupted)
        return 1;

    const bool restart = s->seg_bytes[1] == BIFAX_SDRST;
    qm_decoder_reset(&s->arith, restart ? 0 : 1);
    s->column = 0;
    s->arith.report_marker = s->options & BIFAX_VLENGTH;
    s->stripe_rows_decoded = 0;
    s->row_start_pending = 1;
    s->atmove_count = 0;
    if (restart) {
        s->at_offset = 0;
        s->lntp = 1;
        s->line_slot = 0;
        s->prev_slot = -1;
        s->prev_prev_slot = -1;
    }
    return 0;
}

/* ---- public interface ------------------------------------------------------ */

void bifax_decoder_init(bifax_decoder_state *state, uint8_t *line_buffer, uint32_t line_buffer_len,
                        bifax_row_fn row_fn, void *row_context)
{
    /* Fields first set by the header start at 0 too, so that a record is
     * never read uninitialised. */
    memset(state, 0, sizeof *state);
    state->line_buffer = line_buffer;
    state->line_buffer_len = line_buffer_len;
    state->row_fn = row_fn;
    state->row_context = row_context;
    state->prev_slot = -1;
    state->prev_prev_slot = -1;
    state->row_start_pending = 1;
    state->lntp = 1;
    state->final_result = -1;
    qm_decoder_reset(&state->arith, 0);
}

int bifax_decode(bifax_decoder_state *state, const uint8_t *data, uint32_t length,
                 uint32_t *consumed)
{
    uint32_t used = 0;
    int result = state->final_result;
    if (result == -1) {
        result = parse(state, data, length, &used);
        if (result != BIFAX_MORE_INPUT && result != BIFAX_INTERRUPTED)
            state->final_result = result;
    }
    if (consumed)
        *consumed = used;
    return result;
}

int bifax_decoder_finish(bifax_decoder_state *state)
{
    if (state->final_result != -1)
        return state->final_result;
    state->input_end = 1;
    return bifax_decode(state, nullptr, 0, nullptr);
}

const char *bifax_strerror(int code)
{
    static const char *const texts[8] = {
        "All OK",
        "Reached specified image size",
        "Unexpected end of input data stream",
        "Not enough memory available",
        "ABORT marker segment encountered",
        "Unknown marker segment encountered",
        "Input data stream contains invalid data",
        "Input data stream uses unimplemented JBIG features",
    };
    if (code < 0 || code > 0x7F)
        return "Unknown error code passed to bifax_strerror()";
    return texts[code >> 4];
}

uint32_t bifax_decoder_width(const bifax_decoder_state *state)
{
    return state->width;
}

uint32_t bifax_decoder_height(const bifax_decoder_state *state)
{
    return state->height;
}

uint32_t bifax_decoder_row_count(const bifax_decoder_state *state)
{
    return state->rows_decoded;
}
