/* SPDX-License-Identifier: MIT */
/*
 * bifax_enc_internal.h - encoder pieces that are not part of the public
 * interface.  Internal header: not installed.
 */
#ifndef BIFAX_ENC_INTERNAL_H
#define BIFAX_ENC_INTERNAL_H

#include "bifax/bifax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The arithmetic encoder's byte sink: hands each coded byte (0..255) to the
 * record's output callback in a call of its own.  sink_context is the
 * bifax_encoder_state. */
void bifax_encoder_byte_sink(int byte, void *sink_context);

/* Writes the NEWLEN segment if one is pending, followed by SDNORM when the
 * image is complete at that moment. */
void bifax_encoder_write_newlen(bifax_encoder_state *state);

/* Sets at_next from the AT statistics gathered in the current stripe: the
 * best candidate offset when it beats the offset in use clearly enough,
 * else the offset in use. */
void bifax_encoder_decide_at(bifax_encoder_state *state);

#ifdef __cplusplus
}
#endif

#endif /* BIFAX_ENC_INTERNAL_H */
