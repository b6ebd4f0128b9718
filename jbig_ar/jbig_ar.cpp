// SPDX-License-Identifier: MIT
/*
 * jbig_ar.cpp - probability tables and the out-of-line parts of the QM coder.
 */
#include "jbig_ar/jbig_ar.h"
#include "jbig_ar/jbig_ar_inline.h"
#include "jbig_ar/jbig_ar_tables.h"

#include <string.h>

extern "C" {

const uint16_t qm_lsz_table[QM_STATES] = {QM_LSZ_VALUES};

const uint8_t qm_nmps_table[QM_STATES] = {QM_NMPS_VALUES};

/* NLPS in bits 0..6, SWITCH (invert the MPS) in bit 7. */
const uint8_t qm_nlps_table[QM_STATES] = {QM_NLPS_VALUES};

/* ---- encoder ---------------------------------------------------------- */

void qm_encoder_reset(qm_encoder_state *s, int keep_statistics)
{
    if (!keep_statistics)
        memset(s->contexts, 0, sizeof s->contexts);
    s->c = 0;
    s->a = 0x10000;
    s->sc = 0;
    s->ct = 11;
    s->buffer = -1;
}

static inline void emit(qm_encoder_state *s, int byte)
{
    s->byte_sink(byte, s->sink_context);
}

/* Emits a data byte with its stuffing byte where needed. */
static inline void emit_stuffed(qm_encoder_state *s, int byte)
{
    emit(s, byte);
    if (byte == 0xFF)
        emit(s, 0x00);
}

/* Takes the byte in bits 19..26 of C; bit 27 is a carry into `buffer`.  A
 * 0xFF is held back in `sc` because a later carry may still turn it (and all
 * pending ones) into 0x00. */
static void byte_out(qm_encoder_state *s)
{
    uint32_t t = s->c >> 19;
    if (t > 0xFF) {
        if (s->buffer >= 0)
            emit_stuffed(s, s->buffer + 1);
        for (; s->sc > 0; s->sc--)
            emit(s, 0x00);
        s->buffer = (int32_t)(t & 0xFF);
    } else if (t == 0xFF) {
        s->sc++;
    } else {
        if (s->buffer >= 0)
            emit(s, s->buffer);
        for (; s->sc > 0; s->sc--) {
            emit(s, 0xFF);
            emit(s, 0x00);
        }
        s->buffer = (int32_t)t;
    }
}

void qm_encode_renormalise(qm_encoder_state *s, int cx, int pixel, uint32_t lsz)
{
    unsigned b = s->contexts[cx];
    unsigned ss = b & 0x7F;
    if ((unsigned)pixel != (b >> 7)) {
        if (s->a >= lsz) {
            s->c += s->a;
            s->a = lsz;
        }
        s->contexts[cx] = (uint8_t)((b & 0x80) ^ qm_nlps_table[ss]);
    } else {
        if (s->a < lsz) {
            s->c += s->a;
            s->a = lsz;
        }
        s->contexts[cx] = (uint8_t)((b & 0x80) | qm_nmps_table[ss]);
    }
    qm_encoder_shift(s);
}

void qm_encoder_shift(qm_encoder_state *s)
{
    /* As many shifts as bring A to 0x8000 or more, taken a byte's worth at
     * a time: a byte comes out whenever ct of them have been made. */
    int32_t shifts = __builtin_clz(s->a) - 16;
    while (shifts >= s->ct) {
        s->a <<= s->ct;
        s->c <<= s->ct;
        shifts -= s->ct;
        byte_out(s);
        s->c &= 0x7FFFF;
        s->ct = 8;
    }
    s->a <<= shifts;
    s->c <<= shifts;
    s->ct -= shifts;
}

void qm_encode(qm_encoder_state *s, int cx, int pixel)
{
    qm_encode_inline(s, cx, pixel);
}

void qm_encoder_flush(qm_encoder_state *s)
{
    /* The value in [C, C + A) with the most trailing zero bits, aligned as
     * if ct more renormalisation shifts had run. */
    uint32_t t = (s->c + s->a - 1) & 0xFFFF0000u;
    if (t < s->c)
        t += 0x8000;
    s->c = t << s->ct;

    if (s->c & 0xF8000000u) {
        if (s->buffer >= 0)
            emit_stuffed(s, s->buffer + 1);
        if ((s->c & 0x07FFF800u) == 0)
            return; /* pending bytes and the rest are zeros: left out */
        for (; s->sc > 0; s->sc--)
            emit(s, 0x00);
    } else {
        if (s->buffer >= 0)
            emit(s, s->buffer);
        for (; s->sc > 0; s->sc--) {
            emit(s, 0xFF);
            emit(s, 0x00);
        }
    }
    if ((s->c & 0x07FFF800u) == 0)
        return;
    emit_stuffed(s, (int)((s->c >> 19) & 0xFF));
    if ((s->c & 0x0007F800u) == 0)
        return;
    emit_stuffed(s, (int)((s->c >> 11) & 0xFF));
}

/* ---- decoder ---------------------------------------------------------- */

void qm_decoder_reset(qm_decoder_state *s, int keep_statistics)
{
    if (!keep_statistics)
        memset(s->contexts, 0, sizeof s->contexts);
    s->c = 0;
    s->a = 1;
    s->ct = 0;
    s->priming = 1;
    s->report_marker = 0;
}

int qm_decode_full(qm_decoder_state *s, int cx)
{
    /* Phase 1: finish the previous decision's renormalisation (or the
     * start-up), reading input as needed.  Nothing is decided until all the
     * input the decision needs is at hand, so -1 and -2 are repeatable. */
    while (s->a < 0x8000 || s->priming) {
        while (s->ct >= 0 && s->ct <= 8) {
            const uint8_t *p = s->input_next;
            if (p == s->input_limit)
                return -1;
            if (p[0] != 0xFF) {
                s->c |= (uint32_t)p[0] << (8 - s->ct);
                s->input_next = p + 1;
                s->ct += 8;
            } else if (p + 1 == s->input_limit) {
                return -1; /* an ESC needs the byte after it */
            } else if (p[1] == 0x00) {
                s->c |= (uint32_t)0xFF << (8 - s->ct);
                s->input_next = p + 2;
                s->ct += 8;
            } else {
                s->ct = -1; /* marker: zero feed from now on */
                if (s->report_marker) {
                    s->report_marker = 0;
                    return -2;
                }
            }
        }
        s->a <<= 1;
        s->c <<= 1;
        if (s->ct >= 0)
            s->ct--;
        if (s->a == 0x10000)
            s->priming = 0;
    }

    /* Phase 2: decide. */
    unsigned b = s->contexts[cx];
    unsigned ss = b & 0x7F;
    int mps = (int)(b >> 7);
    uint32_t lsz = qm_lsz_table[ss];
    s->a -= lsz;
    if ((s->c >> 16) < s->a) {
        if (s->a >= 0x8000)
            return mps;
        if (s->a < lsz) {
            s->contexts[cx] = (uint8_t)((b & 0x80) ^ qm_nlps_table[ss]);
            return 1 - mps;
        }
        s->contexts[cx] = (uint8_t)((b & 0x80) | qm_nmps_table[ss]);
        return mps;
    }
    s->c -= s->a << 16;
    if (s->a < lsz) {
        s->a = lsz;
        s->contexts[cx] = (uint8_t)((b & 0x80) | qm_nmps_table[ss]);
        return mps;
    }
    s->a = lsz;
    s->contexts[cx] = (uint8_t)((b & 0x80) ^ qm_nlps_table[ss]);
    return 1 - mps;
}

int qm_decode(qm_decoder_state *s, int cx)
{
    return qm_decode_inline(s, cx);
}

} /* extern "C" */
