/* SPDX-License-Identifier: MIT */
/*
 * bifax.h - bi-level image compression in the T.85 fax profile of JBIG.
 *
 * One bit plane, one resolution layer, sequential stripes, typical
 * prediction, two- or three-line context template with one adaptive
 * template (AT) pixel, and a height that may be lowered once (VLENGTH with
 * a NEWLEN marker segment).
 *
 * The codec allocates nothing and never stops the process.  All state lives
 * in caller-owned records of fixed size; output leaves through callbacks
 * that run synchronously on the caller's thread.  The encoder ignores what
 * it cannot use; the decoder returns result codes and treats every stream
 * as hostile: no value in it can make the decoder read or write outside the
 * caller's input or line buffer.
 *
 * Rows are bit-packed: 8 pixels per byte, leftmost pixel in the most
 * significant bit, 1 = black; a row of width X takes ceil(X/8) bytes, and
 * the bits past the last pixel (padding) are cleared by both halves.
 */
#ifndef BIFAX_H
#define BIFAX_H

#include <stdint.h>

#include "jbig_ar/jbig_ar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version ------------------------------------------------------------ */

/* Version of this header.  The build reads these three lines: they are the
 * one place the version is set. */
#define BIFAX_VERSION_MAJOR 1
#define BIFAX_VERSION_MINOR 1
#define BIFAX_VERSION_PATCH 0

/* Version of the library actually linked, as "MAJOR.MINOR.PATCH" in
 * decimal: a constant string, never null.  With a shared library it may
 * differ from the BIFAX_VERSION_* macros the program was compiled with. */
BIFAX_API const char *bifax_version(void);

/* ---- stream format ------------------------------------------------------ */

#define BIFAX_BIH_LEN 20 /* bytes of the bi-level image header */

#define BIFAX_ESC 0xFF /* every marker starts with ESC */
#define BIFAX_STUFF 0x00
#define BIFAX_SDNORM 0x02
#define BIFAX_SDRST 0x03
#define BIFAX_ABORT 0x04
#define BIFAX_NEWLEN 0x05
#define BIFAX_ATMOVE 0x06
#define BIFAX_COMMENT 0x07

/* order byte of the header */
#define BIFAX_HITOLO 0x08
#define BIFAX_SEQ 0x04
#define BIFAX_ILEAVE 0x02
#define BIFAX_SMID 0x01

/* options byte of the header */
#define BIFAX_LRLTWO 0x40 /* two-line template */
#define BIFAX_VLENGTH 0x20 /* height may be lowered by NEWLEN */
#define BIFAX_TPDON 0x10  /* not supported */
#define BIFAX_TPBON 0x08  /* typical prediction */
#define BIFAX_DPON 0x04   /* not supported */
#define BIFAX_DPPRIV 0x02 /* not supported */
#define BIFAX_DPLAST 0x01 /* not supported */

#define BIFAX_DEFAULT_STRIPE_HEIGHT 128
#define BIFAX_MAX_AT_OFFSET 127
/* Typical-prediction contexts: pixel contexts of the three-line and the
 * two-line template, sharing their statistics. */
#define BIFAX_TP_CONTEXT_3LINE 0x0E5
#define BIFAX_TP_CONTEXT_2LINE 0x195

/* ---- encoder ------------------------------------------------------------ */

/* Receives the encoder's output: the header and each marker segment in one
 * call each, coded data one byte per call. */
typedef void (*bifax_output_fn)(const uint8_t *bytes, uint32_t count, void *context);

typedef struct bifax_encoder_state {
    uint32_t width;             /* XD */
    uint32_t height;            /* YD; only ever lowered */
    uint32_t stripe_height;     /* L0 */
    int options;                /* TPBON, VLENGTH, LRLTWO act; others stored only */
    int newlen_state;           /* 0 none, 1 pending, 2 written */
    uint32_t max_at_offset;     /* MX, 0..127 */
    uint32_t rows_coded;
    uint32_t stripe_rows_coded; /* 0 between stripes */
    uint32_t at_offset;         /* TX in use, 0 = default position */
    uint32_t at_samples;        /* pixels sampled in this stripe */
    uint32_t at_hits[128];      /* [0] default position, [t] offset t */
    int at_next;                /* offset decided for the next stripe, -1 = undecided */
    int prev_typical;           /* typical flag of the previous row */
    qm_encoder_state arith;
    bifax_output_fn output;
    void *output_context;
    const uint8_t *comment;     /* set by the caller: COMMENT for the next stripe start */
    uint32_t comment_len;
    int aborted;                /* 1 once ABORT was written: nothing more is written */
} bifax_encoder_state;

/* Sets up `state` for one image of width (>= 1) x height.  Defaults: stripe
 * height 128, options TPBON | VLENGTH, maximum AT offset 127, no comment.
 * Writes nothing. */
BIFAX_API void bifax_encoder_init(bifax_encoder_state *state, uint32_t width, uint32_t height,
                                  bifax_output_fn output, void *output_context);

/* Before the first row only (ignored afterwards).  Each value is taken on
 * its own condition, else ignored: options when not negative (only 0x68
 * reaches the header), stripe_height when not 0, max_at_offset when 0..127
 * (compared as unsigned, so negative values are ignored). */
BIFAX_API void bifax_encoder_options(bifax_encoder_state *state, int options,
                                     uint32_t stripe_height, int max_at_offset);

/* Codes the next row.  `line` (ceil(width/8) bytes) has its padding bits
 * cleared in place; prev_line and prev_prev_line are the rows this encoder
 * was given one and two calls earlier (null where there is none; they are
 * ignored for the first two rows).  Rows past the height are ignored.  The
 * first row writes the header; stripe ends write SDNORM. */
BIFAX_API void bifax_encode_line(bifax_encoder_state *state, uint8_t *line,
                                 const uint8_t *prev_line, const uint8_t *prev_prev_line);

/* Announces the real height (VLENGTH only; lower than the current height,
 * not 0).  Before the first row it simply lowers the header's height;
 * afterwards it makes a NEWLEN pending (at most one per image), raised to
 * the rows already coded if lower.  When the image is complete at once, the
 * open stripe is ended and NEWLEN and SDNORM are written now. */
BIFAX_API void bifax_encoder_set_height(bifax_encoder_state *state, uint32_t new_height);

/* Ends the image with an ABORT marker; nothing is written afterwards. */
BIFAX_API void bifax_encoder_abort(bifax_encoder_state *state);

/* ---- decoder ------------------------------------------------------------ */

/* Result codes: high nibble the class, low nibble (BIFAX_INVALID and
 * BIFAX_UNSUPPORTED only) the check that failed. */
enum {
    BIFAX_OK = 0x00,          /* image complete */
    BIFAX_INTERRUPTED = 0x10, /* the row callback asked to stop */
    BIFAX_MORE_INPUT = 0x20,  /* all input used, image not complete */
    BIFAX_NO_MEMORY = 0x30,   /* line buffer too small for the width */
    BIFAX_ABORTED = 0x40,     /* ABORT marker */
    BIFAX_BAD_MARKER = 0x50,  /* marker code 0x01 or 0x08..0xFF */
    BIFAX_INVALID = 0x60,     /* + sub-code */
    BIFAX_UNSUPPORTED = 0x70  /* + sub-code */
};

/* Sub-codes, as full result values. */
enum {
    BIFAX_INVALID_D_BELOW_DL = 0x61,
    BIFAX_INVALID_FILL = 0x62,
    BIFAX_INVALID_ORDER = 0x63,
    BIFAX_INVALID_OPTIONS = 0x64,
    BIFAX_INVALID_P_ZERO = 0x65,
    BIFAX_INVALID_XD_ZERO = 0x66,
    BIFAX_INVALID_YD_ZERO = 0x67,
    BIFAX_INVALID_L0_ZERO = 0x68,
    BIFAX_INVALID_MX = 0x69,
    BIFAX_INVALID_ATMOVE = 0x6B,
    BIFAX_INVALID_NEWLEN_HEIGHT = 0x6C,
    BIFAX_INVALID_NEWLEN = 0x6D,
    BIFAX_INVALID_STRIPE_DATA = 0x6E,
    BIFAX_UNSUPPORTED_DL = 0x78,
    BIFAX_UNSUPPORTED_D = 0x79,
    BIFAX_UNSUPPORTED_P = 0x7A,
    BIFAX_UNSUPPORTED_MY = 0x7B,
    BIFAX_UNSUPPORTED_OPTIONS = 0x7D,
    BIFAX_UNSUPPORTED_ATMOVE = 0x7E
};

struct bifax_decoder_state;

/* Receives each finished row (row_bytes bytes, padding cleared, inside the
 * line buffer: do not modify it) with its 0-based index.  Returns nonzero to
 * make the decoder stop after this row (BIFAX_INTERRUPTED).  The record's
 * width and height may be read; rows_decoded still equals row_index. */
typedef int (*bifax_row_fn)(const struct bifax_decoder_state *state, const uint8_t *row,
                            uint32_t row_bytes, uint32_t row_index, void *context);

typedef struct bifax_decoder_state {
    uint32_t width;          /* XD */
    uint32_t height;         /* YD, lowered by NEWLEN */
    uint32_t stripe_height;  /* L0 */
    int options;             /* header options; VLENGTH cleared once a NEWLEN applied */
    int max_at_offset;       /* MX */
    int line_slot;           /* ring slot of the row being decoded */
    int prev_slot;           /* row above, -1 = none (white) */
    int prev_prev_slot;      /* row two above, -1 = none */
    uint8_t *line_buffer;
    uint32_t line_buffer_len;
    uint32_t row_bytes;      /* ceil(width / 8) */
    int at_offset;           /* TX in use, 0 = default position */
    qm_decoder_state arith;
    uint32_t bih_len;        /* header bytes received */
    uint8_t seg_bytes[20];   /* header, then the marker segment being assembled */
    int seg_len;             /* marker-segment bytes assembled, 0 = none */
    uint32_t comment_skip;   /* COMMENT payload bytes still to skip */
    uint32_t column;         /* next pixel of the current row */
    uint32_t rows_decoded;
    uint32_t stripe_rows_decoded;
    int atmove_count;        /* ATMOVE pending for this stripe: 0 or 1 */
    uint32_t atmove_yat[1];
    int atmove_tx[1];
    uint32_t line_bits;      /* current row so far, latest pixel in bit 0 */
    uint32_t prev_bits;      /* window on the row above */
    uint32_t prev_prev_bits; /* window on the row two above */
    int row_start_pending;   /* start-of-row work still to do */
    int lntp;                /* previous row was not typical */
    bifax_row_fn row_fn;
    void *row_context;
    int interrupted;         /* last row_fn result */
    int input_end;           /* 0 more may come, 1 end announced, 2 end handled */
    int final_result;        /* -1 while decoding; else the final result, repeated */
} bifax_decoder_state;

/* Sets up `state` for one image, over the caller's line buffer (which must
 * stay valid and untouched while the record is used).  It needs
 * 3 * ceil(width/8) bytes, or 2 * ceil(width/8) with the two-line template;
 * a header whose width does not fit gives BIFAX_NO_MEMORY.  May be called
 * again to start a new image. */
BIFAX_API void bifax_decoder_init(bifax_decoder_state *state, uint8_t *line_buffer,
                                  uint32_t line_buffer_len, bifax_row_fn row_fn,
                                  void *row_context);

/* Feeds `length` bytes (data may be null when length is 0); `consumed`, if
 * not null, receives how many were used.  Returns
 *   BIFAX_MORE_INPUT   every byte used; feed the next block, or call
 *                      bifax_decoder_finish() if there is none;
 *   BIFAX_INTERRUPTED  the row callback asked to stop; call again with the
 *                      rest of this block (data + consumed) before any other;
 *   BIFAX_OK           image complete; consumed counts up to the marker that
 *                      completed it, later bytes are not examined;
 *   anything else      failure; consumed counts the bytes used up to it.
 * After BIFAX_OK or a failure every further call returns that same result,
 * consumes nothing and touches nothing. */
BIFAX_API int bifax_decode(bifax_decoder_state *state, const uint8_t *data, uint32_t length,
                           uint32_t *consumed);

/* Announces the end of input and processes what is pending.  Returns as
 * bifax_decode(); BIFAX_MORE_INPUT here means the stream ended early.  Call
 * again while it returns BIFAX_INTERRUPTED. */
BIFAX_API int bifax_decoder_finish(bifax_decoder_state *state);

/* Constant text of a result code; never null. */
BIFAX_API const char *bifax_strerror(int code);

/* Header width (0 before the header), current height (lowered by a
 * NEWLEN), rows delivered so far. */
BIFAX_API uint32_t bifax_decoder_width(const bifax_decoder_state *state);
BIFAX_API uint32_t bifax_decoder_height(const bifax_decoder_state *state);
BIFAX_API uint32_t bifax_decoder_row_count(const bifax_decoder_state *state);

#ifdef __cplusplus
}
#endif

#endif /* BIFAX_H */
