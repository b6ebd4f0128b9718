/*
 * jbig_ar.cpp - probability tables and the out-of-line parts of the QM coder.
 */
#include "jbig_ar/jbig_ar.h"
#include "jbig_ar/jbig_ar_inline.h"

#include <string.h>

extern "C" {

const uint16_t qm_lsz_table[QM_STATES] = {
    0x5A1D, 0x2586, 0x1114, 0x080B, 0x03D8, 0x01DA, 0x00E5, 0x006F,
    0x0036, 0x001A, 0x000D, 0x0006, 0x0003, 0x0001, 0x5A7F, 0x3F25,
    0x2CF2, 0x207C, 0x17B9, 0x1182, 0x0CEF, 0x09A1, 0x072F, 0x055C,
    0x0406, 0x0303, 0x0240, 0x01B1, 0x0144, 0x00F5, 0x00B7, 0x008A,
    0x0068, 0x004E, 0x003B, 0x002C, 0x5AE1, 0x484C, 0x3A0D, 0x2EF1,
    0x261F, 0x1F33, 0x19A8, 0x1518, 0x1177, 0x0E74, 0x0BFB, 0x09F8,
    0x0861, 0x0706, 0x05CD, 0x04DE, 0x040F, 0x0363, 0x02D4, 0x025C,
    0x01F8, 0x01A4, 0x0160, 0x0125, 0x00F6, 0x00CB, 0x00AB, 0x008F,
    0x5B12, 0x4D04, 0x412C, 0x37D8, 0x2FE8, 0x293C, 0x2379, 0x1EDF,
    0x1AA9, 0x174E, 0x1424, 0x119C, 0x0F6B, 0x0D51, 0x0BB6, 0x0A40,
    0x5832, 0x4D1C, 0x438E, 0x3BDD, 0x34EE, 0x2EAE, 0x299A, 0x2516,
    0x5570, 0x4CA9, 0x44D9, 0x3E22, 0x3824, 0x32B4, 0x2E17, 0x56A8,
    0x4F46, 0x47E5, 0x41CF, 0x3C3D, 0x375E, 0x5231, 0x4C0F, 0x4639,
    0x415E, 0x5627, 0x50E7, 0x4B85, 0x5597, 0x504F, 0x5A10, 0x5522,
    0x59EB,
};

const uint8_t qm_nmps_table[QM_STATES] = {
    1, 2, 3, 4, 5, 6, 7, 8,
    9, 10, 11, 12, 13, 13, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 9, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 56,
    57, 58, 59, 60, 61, 62, 63, 32,
    65, 66, 67, 68, 69, 70, 71, 72,
    73, 74, 75, 76, 77, 78, 79, 48,
    81, 82, 83, 84, 85, 86, 87, 71,
    89, 90, 91, 92, 93, 94, 86, 96,
    97, 98, 99, 100, 93, 102, 103, 104,
    99, 106, 107, 103, 109, 107, 111, 109,
    111,
};

/* NLPS in bits 0..6, SWITCH (invert the MPS) in bit 7. */
const uint8_t qm_nlps_table[QM_STATES] = {
    0x81, 0x0E, 0x10, 0x12, 0x14, 0x17, 0x19, 0x1C,
    0x1E, 0x21, 0x23, 0x09, 0x0A, 0x0C, 0x8F, 0x24,
    0x26, 0x27, 0x28, 0x2A, 0x2B, 0x2D, 0x2E, 0x30,
    0x31, 0x33, 0x34, 0x36, 0x38, 0x39, 0x3B, 0x3C,
    0x3E, 0x3F, 0x20, 0x21, 0xA5, 0x40, 0x41, 0x43,
    0x44, 0x45, 0x46, 0x48, 0x49, 0x4A, 0x4B, 0x4D,
    0x4E, 0x4F, 0x30, 0x32, 0x32, 0x33, 0x34, 0x35,
    0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3D,
    0xC1, 0x50, 0x51, 0x52, 0x53, 0x54, 0x56, 0x57,
    0x57, 0x48, 0x48, 0x4A, 0x4A, 0x4B, 0x4D, 0x4D,
    0xD0, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x56,
    0xD8, 0x5F, 0x60, 0x61, 0x63, 0x63, 0x5D, 0xDF,
    0x65, 0x66, 0x67, 0x68, 0x63, 0x69, 0x6A, 0x6B,
    0x67, 0xE9, 0x6C, 0x6D, 0x6E, 0x6F, 0xEE, 0x70,
    0xF0,
};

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
    do {
        s->a <<= 1;
        s->c <<= 1;
        if (--s->ct == 0) {
            byte_out(s);
            s->c &= 0x7FFFF;
            s->ct = 8;
        }
    } while (s->a < 0x8000);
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
