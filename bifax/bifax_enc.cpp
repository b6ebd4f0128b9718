// SPDX-License-Identifier: MIT
/*
 * bifax_enc.cpp - the encoder: stream framing (header, stripes, COMMENT,
 * ATMOVE, NEWLEN, SDNORM, ABORT) and line coding (typical prediction, the
 * two templates, the statistics that move the AT pixel).
 *
 * Everything lives in the caller's record; nothing is allocated.  Marker
 * segments go out in one output call each, coded data one byte per call.
 */
#include <string.h>

#include "bifax/bifax.h"
#include "bifax/bifax_context.h"
#include "bifax/bifax_enc_internal.h"
#include "jbig_ar/jbig_ar_fast.h"
#include "jbig_ar/jbig_ar_inline.h"

namespace {

/* More samples than this in a stripe and the AT offset for the next stripe
 * is decided at the end of the row. */
const uint32_t AT_DECISION_SAMPLES = 2048;

/* Smallest AT offset a template allows: the AT pixel must not fall on a
 * pixel the template already holds. */
inline uint32_t first_at_candidate(const bifax_encoder_state *s)
{
    return (s->options & BIFAX_LRLTWO) ? 5 : 3;
}

inline uint32_t row_bytes(uint32_t width)
{
    return (width >> 3) + ((width & 7) != 0);
}

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

inline void emit(const bifax_encoder_state *s, const uint8_t *bytes, uint32_t count)
{
    s->output(bytes, count, s->output_context);
}

void write_marker(const bifax_encoder_state *s, uint8_t code)
{
    const uint8_t m[2] = {BIFAX_ESC, code};
    emit(s, m, 2);
}

void write_header(const bifax_encoder_state *s)
{
    uint8_t h[BIFAX_BIH_LEN] = {0, 0, 1, 0};
    put32(h + 4, s->width);
    put32(h + 8, s->height);
    put32(h + 12, s->stripe_height);
    h[16] = (uint8_t)s->max_at_offset;
    h[17] = 0;
    h[18] = 0;
    /* Only the options this encoder implements reach the header. */
    h[19] = (uint8_t)(s->options & (BIFAX_LRLTWO | BIFAX_VLENGTH | BIFAX_TPBON));
    emit(s, h, sizeof h);
}

void start_stripe(bifax_encoder_state *s)
{
    bifax_encoder_write_newlen(s);

    if (s->comment) {
        uint8_t head[6] = {BIFAX_ESC, BIFAX_COMMENT};
        put32(head + 2, s->comment_len);
        emit(s, head, sizeof head);
        emit(s, s->comment, s->comment_len);
        s->comment = nullptr;
    }

    if (s->at_next != -1 && (uint32_t)s->at_next != s->at_offset) {
        s->at_offset = (uint32_t)s->at_next;
        uint8_t m[8] = {BIFAX_ESC, BIFAX_ATMOVE};
        put32(m + 2, 0); /* applies from the stripe's first row */
        m[6] = (uint8_t)s->at_offset;
        m[7] = 0;
        emit(s, m, sizeof m);
    }

    if (s->max_at_offset != 0) {
        s->at_samples = 0;
        memset(s->at_hits, 0, (s->max_at_offset + 1) * sizeof s->at_hits[0]);
        s->at_next = -1;
    } else {
        s->at_next = 0; /* the AT pixel never moves */
    }

    /* Fresh registers; the statistics carry over for the whole image. */
    qm_encoder_reset(&s->arith, 1);
}

void end_stripe(bifax_encoder_state *s)
{
    qm_encoder_flush(&s->arith);
    write_marker(s, BIFAX_SDNORM);
    s->stripe_rows_coded = 0;
}

/* ---- line coding -------------------------------------------------------- */

/* Bits set in v, without a library call where the target has no
 * instruction for it. */
inline uint32_t popcount64(uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (uint32_t)((v * 0x0101010101010101ull) >> 56);
}

/* Counts, over the sampled pixels of one row, how often each AT position
 * would have predicted the pixel.  The row's pixels are compared 64 at a time
 * with the row itself shifted by each candidate offset, which gives the same
 * counts as comparing pixel by pixel. */
void sample_row(bifax_encoder_state *s, const uint8_t *line, const uint8_t *up_row)
{
    const uint32_t width = s->width;
    const uint32_t mx = s->max_at_offset;
    /* Pixels x with mx <= x and x + 2 < width. */
    if (width < 3 || mx >= width - 2)
        return;
    const uint32_t lo = mx, hi = width - 2;
    const uint32_t nbytes = row_bytes(width);
    const uint32_t first = first_at_candidate(s);

    s->at_samples += hi - lo;
    for (uint32_t x = lo; x < hi; x += 64) {
        const uint32_t n = hi - x < 64 ? hi - x : 64;
        const uint64_t mask = n == 64 ? ~(uint64_t)0 : ~(~(uint64_t)0 >> n);
        const uint64_t p = bifax_bits64(line, nbytes, x);
        const uint64_t above = up_row ? bifax_bits64(up_row, nbytes, x + 2) : 0;
        s->at_hits[0] += n - (uint32_t)popcount64((p ^ above) & mask);
        for (uint32_t t = first; t <= mx; t++) {
            const uint64_t q = bifax_bits64(line, nbytes, x - t);
            s->at_hits[t] += n - (uint32_t)popcount64((p ^ q) & mask);
        }
    }
}

/* Codes the pixels of one row.  Registers (see bifax_context.h): `cur` holds
 * the row's pixels already coded, cur(x-1) in bit 0; `up` and `up2` are
 * windows on the rows above with column x in bit 15, loaded one byte ahead.
 * A null row above reads as white. */
template <bool TwoLine, bool AtDefault>
void code_pixels(bifax_encoder_state *s, const uint8_t *line, const uint8_t *up_row,
                 const uint8_t *up2_row)
{
    const uint32_t width = s->width;
    const uint32_t nbytes = row_bytes(width);
    const uint32_t at = s->at_offset;
    qm_fast::Encoder ar(&s->arith);
    if (TwoLine)
        up2_row = nullptr;

    /* Byte i is all white in context 0 when these register bits, at the
     * byte's start, are all 0: the current-row pixels left of it and the
     * pixels above that its eight templates reach (bit 15 is column 8i). */
    const uint32_t cur_mask = TwoLine ? 0xF : 0x3;
    const uint32_t up_mask = TwoLine ? (AtDefault ? 0x7FFC0 : 0x7FF80) : (AtDefault ? 0x3FFC0 : 0x3FF80);
    const uint32_t up2_mask = TwoLine ? 0 : 0x1FF80;
    /* How far right of x the template reaches in the row above. */
    const uint32_t up_reach = AtDefault ? 2 : 1;

    uint32_t cur = 0, up = 0, up2 = 0;
    if (nbytes > 0) {
        if (up_row)
            up = ((uint32_t)up_row[0] << 8) | (nbytes > 1 ? up_row[1] : 0u);
        if (up2_row)
            up2 = ((uint32_t)up2_row[0] << 8) | (nbytes > 1 ? up2_row[1] : 0u);
    }
    /* One past the last black pixel coded so far: the AT pixels of a byte
     * are all white when it lies at least `at` columns left of the byte. */
    uint32_t black_end = 0;

    for (uint32_t i = 0; i < nbytes; i++) {
        if (i > 0 && i + 1 < nbytes) {
            if (up_row)
                up |= up_row[i + 1];
            if (up2_row)
                up2 |= up2_row[i + 1];
        }
        const unsigned byte = line[i];
        const uint32_t x0 = i << 3;
        const unsigned n = i + 1 < nbytes ? 8 : width - x0;

        if (byte == 0 && n == 8 && (cur & cur_mask) == 0 && (up & up_mask) == 0 &&
            (up2 & up2_mask) == 0 && (AtDefault || black_end + at <= x0) && ar.contexts[0] < 0x80) {
            /* White in context 0 with 0 the more probable value: while A
             * stays at 0x8000 or more each such pixel only lowers A by LSZ,
             * so the whole run of them (whole bytes before the last one, as
             * far as this row and the rows above stay white) is one
             * subtraction. */
            const uint32_t lsz = qm_fast::lsz_of(ar.contexts[0]);
            const uint32_t room = ar.a >= 0x8000 ? (ar.a - 0x8000) / (8 * lsz) : 0;
            if (room != 0) {
                uint32_t end = bifax_first_black(line, nbytes, x0, 8 * (nbytes - 1));
                if (up_row)
                    end = bifax_first_black(up_row, nbytes, x0, end + up_reach) - up_reach;
                if (up2_row)
                    end = bifax_first_black(up2_row, nbytes, x0, end + 1) - 1;
                uint32_t run = (end - x0) / 8;
                run = run < room ? run : room;
                if (run != 0) {
                    ar.a -= run * 8 * lsz;
                    i += run - 1;
                    cur = 0;
                    /* As after coding byte i, at the next byte's start. */
                    up = bifax_window_at(up_row, nbytes, 8 * (i + 1));
                    up2 = bifax_window_at(up2_row, nbytes, 8 * (i + 1));
                    continue;
                }
            }
        }

        /* The AT pixels of this byte's pixels: the row's own pixels `at`
         * columns to the left (white left of the row). */
        const unsigned at_byte = AtDefault ? 0 : (unsigned)(bifax_bits64(line, nbytes, (int64_t)x0 - at) >> 56);
        auto code_pixel = [&](unsigned k) __attribute__((always_inline)) {
            const unsigned p = (byte >> (7 - k)) & 1;
            unsigned cx;
            if (AtDefault) {
                cx = TwoLine ? bifax_cx2(up, cur) : bifax_cx3(up2, up, cur);
            } else {
                const unsigned a = (at_byte >> (7 - k)) & 1;
                cx = TwoLine ? bifax_cx2_at(up, cur, a) : bifax_cx3_at(up2, up, cur, a);
            }
            ar.encode(cx, p);
            cur = (cur << 1) | p;
            up <<= 1;
            up2 <<= 1;
        };
        if (n == 8) {
#pragma GCC unroll 8
            for (unsigned k = 0; k < 8; k++)
                code_pixel(k);
        } else {
            for (unsigned k = 0; k < n; k++)
                code_pixel(k);
        }
        if (byte)
            black_end = x0 + 8 - (uint32_t)__builtin_ctz(byte);
    }
    ar.store();
}

/* Codes one row: padding, typical prediction, pixels, AT statistics.  Rows
 * above are null where absent.  From the third row on a caller may pass no
 * row above yet a row two above; the missing row is then simply white, as
 * an absent row always is. */
void code_row(bifax_encoder_state *s, uint8_t *line, const uint8_t *up_row, const uint8_t *up2_row)
{
    const uint32_t nbytes = row_bytes(s->width);
    const unsigned r = s->width & 7;
    if (r)
        line[nbytes - 1] &= (uint8_t)(0xFF << (8 - r));

    const bool two_line = (s->options & BIFAX_LRLTWO) != 0;
    if (s->options & BIFAX_TPBON) {
        int typical;
        if (up_row) {
            typical = memcmp(line, up_row, nbytes) == 0;
        } else {
            typical = 1;
            for (uint32_t i = 0; i < nbytes && typical; i++)
                typical = line[i] == 0;
        }
        qm_encode_inline(&s->arith, two_line ? BIFAX_TP_CONTEXT_2LINE : BIFAX_TP_CONTEXT_3LINE,
                         typical == s->prev_typical);
        s->prev_typical = typical;
        if (typical)
            return;
    }

    const bool at_default = s->at_offset == 0;
    if (two_line) {
        if (at_default)
            code_pixels<true, true>(s, line, up_row, up2_row);
        else
            code_pixels<true, false>(s, line, up_row, up2_row);
    } else {
        if (at_default)
            code_pixels<false, true>(s, line, up_row, up2_row);
        else
            code_pixels<false, false>(s, line, up_row, up2_row);
    }

    if (s->at_next == -1)
        sample_row(s, line, up_row);
}

} // namespace

/* ---- public operations -------------------------------------------------- */

extern "C" {

void bifax_encoder_byte_sink(int byte, void *sink_context)
{
    const bifax_encoder_state *s = static_cast<const bifax_encoder_state *>(sink_context);
    const uint8_t b = (uint8_t)byte;
    emit(s, &b, 1);
}

/* Decides where the AT pixel goes in the next stripe.  The arithmetic is
 * unsigned 32-bit throughout: a difference that would be negative wraps and
 * then counts as very large. */
void bifax_encoder_decide_at(bifax_encoder_state *s)
{
    const uint32_t n = s->at_samples;
    const uint32_t *hits = s->at_hits;
    const uint32_t cur_hits = hits[s->at_offset];
    uint32_t cmax = 0, cmin = 0xFFFFFFFFu, best = 0;
    for (uint32_t t = first_at_candidate(s); t <= s->max_at_offset; t++) {
        if (hits[t] > cmax)
            cmax = hits[t];
        if (hits[t] < cmin)
            cmin = hits[t];
        if (hits[t] > hits[best])
            best = t;
    }
    const uint32_t gain = cmax - (n - cur_hits);
    const uint32_t hi0 = cmax > hits[0] ? cmax : hits[0];
    const uint32_t lo0 = cmin < hits[0] ? cmin : hits[0];
    const bool move = n - cmax < (n >> 3) && cmax - cur_hits > n - cmax && cmax - cur_hits > (n >> 4) &&
                      gain > n - cmax && gain > (n >> 4) && cmax - cmin > (n >> 2) &&
                      (s->at_offset != 0 || hi0 - lo0 > (n >> 3));
    s->at_next = move ? (int)best : (int)s->at_offset;
}

void bifax_encoder_write_newlen(bifax_encoder_state *s)
{
    if (s->newlen_state != 1)
        return;
    uint8_t m[6] = {BIFAX_ESC, BIFAX_NEWLEN};
    put32(m + 2, s->height);
    emit(s, m, sizeof m);
    s->newlen_state = 2;
    if (s->rows_coded == s->height)
        write_marker(s, BIFAX_SDNORM);
}

void bifax_encoder_init(bifax_encoder_state *s, uint32_t width, uint32_t height, bifax_output_fn output,
                        void *output_context)
{
    s->width = width;
    s->height = height;
    s->stripe_height = BIFAX_DEFAULT_STRIPE_HEIGHT;
    s->options = BIFAX_TPBON | BIFAX_VLENGTH;
    s->newlen_state = 0;
    s->max_at_offset = BIFAX_MAX_AT_OFFSET;
    s->rows_coded = 0;
    s->stripe_rows_coded = 0;
    s->at_offset = 0;
    s->at_next = -1;
    s->prev_typical = 0;
    s->arith.byte_sink = bifax_encoder_byte_sink;
    s->arith.sink_context = s;
    qm_encoder_reset(&s->arith, 0);
    s->output = output;
    s->output_context = output_context;
    s->comment = nullptr;
    s->aborted = 0;
    /* at_samples and at_hits are cleared by the first stripe start. */
}

void bifax_encoder_options(bifax_encoder_state *s, int options, uint32_t stripe_height, int max_at_offset)
{
    if (s->rows_coded != 0)
        return;
    if (options >= 0)
        s->options = options;
    if (stripe_height != 0)
        s->stripe_height = stripe_height;
    if ((unsigned)max_at_offset <= BIFAX_MAX_AT_OFFSET)
        s->max_at_offset = (uint32_t)max_at_offset;
}

void bifax_encode_line(bifax_encoder_state *s, uint8_t *line, const uint8_t *prev_line,
                       const uint8_t *prev_prev_line)
{
    if (s->rows_coded >= s->height)
        return;
    if (s->rows_coded == 0) {
        write_header(s);
        prev_line = nullptr;
        prev_prev_line = nullptr;
    } else if (s->rows_coded == 1) {
        prev_prev_line = nullptr;
    }

    if (s->stripe_rows_coded == 0)
        start_stripe(s);

    code_row(s, line, prev_line, prev_prev_line);

    s->stripe_rows_coded++;
    s->rows_coded++;
    if (s->stripe_rows_coded == s->stripe_height || s->rows_coded == s->height) {
        end_stripe(s);
        bifax_encoder_write_newlen(s);
    }

    /* After the stripe end, so a stripe's last row still counts; the result
     * applies from the next stripe start. */
    if (s->at_next == -1 && s->at_samples > AT_DECISION_SAMPLES)
        bifax_encoder_decide_at(s);
}

void bifax_encoder_set_height(bifax_encoder_state *s, uint32_t new_height)
{
    /* After an abort the stream has ended: ending the aborted stripe here
     * would put coded data and markers after the ABORT. */
    if (s->aborted || s->newlen_state == 2 || new_height >= s->height || new_height == 0 ||
        !(s->options & BIFAX_VLENGTH))
        return;
    if (new_height < s->rows_coded)
        new_height = s->rows_coded;
    if (s->rows_coded != 0 && new_height != s->height)
        s->newlen_state = 1;
    s->height = new_height;
    if (s->rows_coded != s->height)
        return; /* written at the next stripe end or start */

    if (s->stripe_rows_coded != 0)
        end_stripe(s);
    bifax_encoder_write_newlen(s);
}

void bifax_encoder_abort(bifax_encoder_state *s)
{
    if (s->aborted)
        return;
    write_marker(s, BIFAX_ABORT);
    s->rows_coded = s->height;
    s->aborted = 1;
}

} // extern "C"
