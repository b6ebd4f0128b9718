/* SPDX-License-Identifier: MIT */
/*
 * jbig_ar_fast.h - the coder's per-decision paths for the image coders'
 * pixel loops, in C++.  Internal header: not installed.
 *
 * The loops keep the coder's registers in local variables (so they live in
 * machine registers across a row) and write them back to the record only
 * where the loop stops.  The results are exactly those of qm_encode and
 * qm_decode; anything unusual (start-up, a marker, the end of the input, a
 * carry out of the encoder's code register) goes to the out-of-line code,
 * which is the whole algorithm.
 */
#ifndef JBIG_AR_FAST_H
#define JBIG_AR_FAST_H

#include <stdint.h>

#include "jbig_ar/jbig_ar.h"
#include "jbig_ar/jbig_ar_inline.h"
#include "jbig_ar/jbig_ar_tables.h"

namespace qm_fast {

/* Everything a decision needs about a context byte b in one load: LSZ in
 * bits 0..15, the byte after an MPS that renormalises in bits 16..23 and the
 * byte after an LPS in bits 24..31. */
struct TransitionTable {
    uint32_t entry[256];
};

constexpr TransitionTable make_transitions()
{
    constexpr uint16_t lsz[QM_STATES] = {QM_LSZ_VALUES};
    constexpr uint8_t nmps[QM_STATES] = {QM_NMPS_VALUES};
    constexpr uint8_t nlps[QM_STATES] = {QM_NLPS_VALUES};
    TransitionTable t{};
    for (unsigned b = 0; b < 256; b++) {
        const unsigned ss = b & 0x7F;
        if (ss >= QM_STATES)
            continue; /* never a valid context byte */
        const unsigned after_mps = (b & 0x80) | nmps[ss];
        const unsigned after_lps = (b & 0x80) ^ nlps[ss];
        t.entry[b] = lsz[ss] | (after_mps << 16) | (after_lps << 24);
    }
    return t;
}

alignas(64) inline constexpr TransitionTable kTransitions = make_transitions();

inline uint32_t lsz_of(unsigned context_byte)
{
    return kTransitions.entry[context_byte] & 0xFFFF;
}

/* ---- decoding ------------------------------------------------------------ */

/* The decoder's registers held in locals by a pixel loop. */
struct Decoder {
    qm_decoder_state *state;
    uint8_t *contexts;
    uint32_t a, c;
    int32_t ct;
    const uint8_t *next, *limit;

    explicit Decoder(qm_decoder_state *s) : state(s), contexts(s->contexts) { load(); }

    void load()
    {
        a = state->a;
        c = state->c;
        ct = state->ct;
        next = state->input_next;
        limit = state->input_limit;
    }

    void store() const
    {
        state->a = a;
        state->c = c;
        state->ct = ct;
        state->input_next = next;
    }

    /* The renormalisation a previous decision left pending (A < 0x8000),
     * reading plain data bytes as they are needed.  Returns false, having
     * done only part of it, where the out-of-line code must go on: during
     * start-up, at an ESC (stuffing or a marker) and at the window's end. */
    bool renormalise()
    {
        if (state->priming)
            return false;
        int32_t shifts = __builtin_clz(a) - 16;
        if (ct >= 8 + shifts) {
            a <<= shifts;
            c <<= shifts;
            ct -= shifts;
            return true;
        }
        for (;;) {
            if (ct < 0) { /* zero feed */
                a <<= shifts;
                c <<= shifts;
                return true;
            }
            if (ct > 8) {
                const int32_t m = ct - 8 < shifts ? ct - 8 : shifts;
                a <<= m;
                c <<= m;
                ct -= m;
                shifts -= m;
                if (shifts == 0)
                    return true;
            }
            if (next == limit || *next == 0xFF)
                return false;
            c |= (uint32_t)*next++ << (8 - ct);
            ct += 8;
        }
    }

    /* One decision in context cx whose context byte b the caller has
     * already loaded, with no renormalisation pending (A >= 0x8000). */
    inline int decide_now(unsigned cx, unsigned b)
    {
        const uint32_t e = kTransitions.entry[b];
        const uint32_t lsz = e & 0xFFFF;
        const uint32_t a1 = a - lsz;
        /* The decided value as a constant on each predicted path, so that
         * the next pixel's context does not wait for this context byte. */
        if (b < 0x80) {
            if (__builtin_expect(a1 >= 0x8000 && (c >> 16) < a1, 1)) {
                a = a1;
                return 0;
            }
        } else if (__builtin_expect(a1 >= 0x8000 && (c >> 16) < a1, 1)) {
            a = a1;
            return 1;
        }
        /* The conditional exchange decides which part is the LPS. */
        const bool lower = (c >> 16) < a1;
        const bool lps = lower == (a1 < lsz);
        if (!lower) {
            c -= a1 << 16;
            a = lsz;
        } else {
            a = a1;
        }
        contexts[cx] = (uint8_t)(lps ? e >> 24 : e >> 16);
        /* The shifts of the renormalisation that need no input are done
         * now, the rest when the next decision starts. */
        const int32_t shifts = __builtin_clz(a) - 16;
        if (ct >= 8 + shifts) {
            a <<= shifts;
            c <<= shifts;
            ct -= shifts;
        }
        return (int)(b >> 7) ^ (int)lps;
    }

    /* One decision in context cx: 0 or 1, or -1 / -2 as qm_decode. */
    inline int decode(unsigned cx)
    {
        if (__builtin_expect(a < 0x8000, 0) && !renormalise())
            return decode_out_of_line(cx);
        return decide_now(cx, contexts[cx]);
    }

    int decode_out_of_line(unsigned cx)
    {
        store();
        const int d = qm_decode_full(state, (int)cx);
        load();
        return d;
    }
};

/* ---- encoding ------------------------------------------------------------ */

/* The encoder's registers held in locals by a pixel loop. */
struct Encoder {
    qm_encoder_state *state;
    uint8_t *contexts;
    uint32_t a, c;
    int32_t ct;

    explicit Encoder(qm_encoder_state *s) : state(s), contexts(s->contexts) { load(); }

    void load()
    {
        a = state->a;
        c = state->c;
        ct = state->ct;
    }

    void store() const
    {
        state->a = a;
        state->c = c;
        state->ct = ct;
    }

    /* Codes `pixel` (0 or 1) in context cx, as qm_encode. */
    inline void encode(unsigned cx, unsigned pixel)
    {
        const unsigned b = contexts[cx];
        const uint32_t e = kTransitions.entry[b];
        const uint32_t lsz = e & 0xFFFF;
        const uint32_t a1 = a - lsz;
        const unsigned lps = pixel ^ (b >> 7);
        if (__builtin_expect(!lps && a1 >= 0x8000, 1)) {
            a = a1;
            return;
        }
        /* The conditional exchange: the LPS takes the upper part when it
         * is the larger one. */
        if (lps ^ (a1 < lsz)) {
            c += a1;
            a = lsz;
        } else {
            a = a1;
        }
        contexts[cx] = (uint8_t)(lps ? e >> 24 : e >> 16);
        const int32_t shifts = __builtin_clz(a) - 16;
        if (__builtin_expect(ct > shifts, 1)) {
            a <<= shifts;
            c <<= shifts;
            ct -= shifts;
        } else {
            store();
            qm_encoder_shift(state);
            load();
        }
    }
};

} // namespace qm_fast

#endif /* JBIG_AR_FAST_H */
