/* SPDX-License-Identifier: MIT */
/*
 * jbig_ar_inline.h - the coder's per-decision fast paths, for the image
 * encoder and decoder to inline into their pixel loops.  Internal header:
 * not installed, not part of the public interface.
 *
 * The common case (a more probable symbol that leaves A at 0x8000 or more)
 * is handled here in a few instructions; everything else goes to the
 * out-of-line functions below, which are the whole algorithm.
 */
#ifndef JBIG_AR_INLINE_H
#define JBIG_AR_INLINE_H

#include "jbig_ar/jbig_ar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finish a decision whose A has already been lowered by LSZ: the LPS path
 * and the MPS path that renormalises. */
void qm_encode_renormalise(qm_encoder_state *state, int cx, int pixel, uint32_t lsz);

/* The encoder's renormalisation (A < 0x8000): shifts, taking out bytes. */
void qm_encoder_shift(qm_encoder_state *state);

/* The full decoding algorithm, including input and renormalisation. */
int qm_decode_full(qm_decoder_state *state, int cx);

#ifdef __cplusplus
}
#endif

static inline void qm_encode_inline(qm_encoder_state *state, int cx, int pixel)
{
    unsigned b = state->contexts[cx];
    uint32_t lsz = qm_lsz_table[b & 0x7f];
    state->a -= lsz;
    if ((((unsigned)pixel ^ (b >> 7)) & 1) == 0 && state->a >= 0x8000)
        return;
    qm_encode_renormalise(state, cx, pixel & 1, lsz);
}

/* Between calls the decoder is either fully renormalised (A >= 0x8000,
 * start-up done) or A < 0x8000: start-up never returns while A is 0x8000
 * (no byte is read at that shift), so checking A alone is enough here. */
static inline int qm_decode_inline(qm_decoder_state *state, int cx)
{
    if (state->a >= 0x8000) {
        unsigned b = state->contexts[cx];
        uint32_t a = state->a - qm_lsz_table[b & 0x7f];
        if (a >= 0x8000 && (state->c >> 16) < a) {
            state->a = a;
            return (int)(b >> 7);
        }
    }
    return qm_decode_full(state, cx);
}

#endif /* JBIG_AR_INLINE_H */
