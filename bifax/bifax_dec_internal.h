/* SPDX-License-Identifier: MIT */
/*
 * bifax_dec_internal.h - the two halves of the decoder below the stream
 * parser.  Internal header: not installed, not part of the public interface.
 */
#ifndef BIFAX_DEC_INTERNAL_H
#define BIFAX_DEC_INTERNAL_H

#include <stdint.h>

#include "bifax/bifax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes stripe data from `count` bytes at `bytes` (null when count is 0)
 * and delivers finished rows.  Stops when the stripe or the image is
 * complete, when the row callback asks to stop (`interrupted` set), or when
 * the arithmetic decoder needs more input or reports a marker.  Returns how
 * many of the bytes the arithmetic decoder took. */
uint32_t bifax_decode_rows(bifax_decoder_state *state, const uint8_t *bytes, uint32_t count);

/* Completes the current stripe at the SDNORM or SDRST held in
 * seg_bytes[0..1] (missing rows are decoded from zero padding) and prepares
 * the next stripe.  Returns 1 when the row callback asked to stop on the
 * way; calling again then carries on without repeating a row.  Else 0. */
int bifax_end_stripe(bifax_decoder_state *state);

#ifdef __cplusplus
}
#endif

#endif /* BIFAX_DEC_INTERNAL_H */
