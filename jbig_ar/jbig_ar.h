/* SPDX-License-Identifier: MIT */
/*
 * jbig_ar.h - adaptive binary arithmetic coder (QM coder) with 4096 contexts.
 *
 * Codes one-bit decisions, each in a context 0..4095, into a byte stream in
 * which every 0xFF is followed by 0x00, so a marker (0xFF followed by any
 * other byte) can never occur inside coded data.  The decoder reads such a
 * stream incrementally from a caller-supplied window and stops at the first
 * marker, supplying zero bits from then on.
 *
 * Plain C interface: records are caller-owned, nothing is allocated, the
 * probability tables are constant, records used on different threads do not
 * interfere.
 */
#ifndef JBIG_AR_H
#define JBIG_AR_H

#include <stdint.h>

/* Marks what the library exports; everything else in it is hidden.  The
 * library's own sources define BIFAX_BUILDING; BIFAX_SHARED says the
 * library is a DLL (only Windows needs to know). */
#ifndef BIFAX_API
#if defined(_WIN32) && defined(BIFAX_SHARED)
#ifdef BIFAX_BUILDING
#define BIFAX_API __declspec(dllexport)
#else
#define BIFAX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define BIFAX_API __attribute__((visibility("default")))
#else
#define BIFAX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Probability estimation: 113 states.  LSZ is the LPS sub-interval size,
 * NMPS the next state after an MPS that renormalises, NLPS (bits 0..6) the
 * next state after an LPS with SWITCH in bit 7, so the LPS update of a
 * context byte (MPS in bit 7, state in bits 0..6) is a single XOR. */
#define QM_STATES 113
#define QM_CONTEXTS 4096

extern BIFAX_API const uint16_t qm_lsz_table[QM_STATES];
extern BIFAX_API const uint8_t qm_nmps_table[QM_STATES];
extern BIFAX_API const uint8_t qm_nlps_table[QM_STATES];

/* Receives every output byte (0..255) in order, synchronously from inside
 * qm_encode() and qm_encoder_flush(). */
typedef void (*qm_byte_sink_fn)(int byte, void *sink_context);

typedef struct qm_encoder_state {
    uint8_t contexts[QM_CONTEXTS]; /* bit 7 MPS, bits 0..6 state */
    uint32_t c;                    /* code register */
    uint32_t a;                    /* interval register */
    int32_t sc;                    /* pending 0xFF bytes */
    int32_t ct;                    /* shifts until the next byte is taken */
    int32_t buffer;                /* byte held back for a carry, -1 = none */
    qm_byte_sink_fn byte_sink;     /* set once by the owner */
    void *sink_context;
} qm_encoder_state;

/* Starts a new coded segment.  keep_statistics = 0 clears all context bytes.
 * byte_sink and sink_context are not touched; writes nothing. */
BIFAX_API void qm_encoder_reset(qm_encoder_state *state, int keep_statistics);

/* Codes decision `pixel` (only bit 0 is used) in context cx (< 4096). */
BIFAX_API void qm_encode(qm_encoder_state *state, int cx, int pixel);

/* Ends the segment: writes the held-back bytes and at most two more, leaving
 * out trailing zero bytes.  Only a reset may follow. */
BIFAX_API void qm_encoder_flush(qm_encoder_state *state);

typedef struct qm_decoder_state {
    uint8_t contexts[QM_CONTEXTS];
    uint32_t c;                 /* code register; bits 16..31 compare with A */
    uint32_t a;                 /* interval register */
    const uint8_t *input_next;  /* next unread byte of the caller's window */
    const uint8_t *input_limit; /* one past the window's last byte */
    int32_t ct;                 /* bits held below bit 16; -1 once a marker was met */
    int priming;                /* 1 until C is filled for the first decision */
    int report_marker;          /* report the first marker met with -2 */
} qm_decoder_state;

/* Starts a new coded segment (keep_statistics = 0 clears the contexts).
 * Turns report_marker off; does not touch the input window. */
BIFAX_API void qm_decoder_reset(qm_decoder_state *state, int keep_statistics);

/* Decodes one decision in context cx.  Returns 0 or 1; or
 *  -1: the window is used up (at most a final 0xFF is left unread): point
 *      the window at further input, starting with the unread bytes, and call
 *      again with the same cx;
 *  -2: a marker was met while report_marker was set; the switch is now off,
 *      the marker is still unread at input_next; call again with the same cx.
 * Neither -1 nor -2 changes a context byte or makes a decision. */
BIFAX_API int qm_decode(qm_decoder_state *state, int cx);

#ifdef __cplusplus
}
#endif

#endif /* JBIG_AR_H */
