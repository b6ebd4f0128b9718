/* SPDX-License-Identifier: MIT */
/*
 * pbm_reader.h - reads a portable bitmap, plain ("P1") or raw ("P4"), from
 * any stdio stream, one header and then one bit-packed row at a time.  It
 * never prints and never allocates; the caller owns the row buffer and turns
 * the result codes into messages.
 *
 * Header: white space and '#' comments (to the end of the line) may precede
 * the magic number, which is 'P' directly followed by '1' or '4'.  Width and
 * height follow as decimal numbers; anything that is not a digit before each
 * is skipped (comments included).  Exactly one character after the height
 * is dropped; raw pixel data starts right after it.
 *
 * Rows: P4 rows are ceil(width/8) bytes taken as they stand.  In P1 every
 * pixel is one decimal number whose lowest bit is the pixel (1 = black);
 * anything between numbers is skipped, and line structure does not matter.
 */
#ifndef BIFAX_TOOLS_PBM_READER_H
#define BIFAX_TOOLS_PBM_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PBM_OK = 0,
    PBM_NOT_PBM,          /* no 'P1' / 'P4' magic number (or the input ended before it) */
    PBM_ZERO_DIMENSION,   /* width or height is 0 (also when a number is missing) */
    PBM_TOO_LARGE,        /* width or height does not fit in 32 bits */
    PBM_READ_ERROR,       /* the stream reported a read error */
    PBM_UNEXPECTED_END    /* the input ended within a row */
};

typedef struct pbm_header {
    char type;       /* '1' plain, '4' raw */
    uint32_t width;
    uint32_t height;
} pbm_header;

/* Bytes of one bit-packed row, ceil(width/8), for every 32-bit width. */
size_t pbm_row_bytes(uint32_t width);

/* Reads the header up to and including the one character dropped after the
 * height.  Returns PBM_OK, PBM_NOT_PBM, PBM_TOO_LARGE or PBM_ZERO_DIMENSION;
 * *h is filled as far as it was read. */
int pbm_read_header(FILE *in, pbm_header *h);

/* Reads the next row into `row` (pbm_row_bytes(h->width) bytes; P1 padding
 * bits are 0, P4 bytes are taken as they stand).  Returns PBM_OK,
 * PBM_READ_ERROR or PBM_UNEXPECTED_END; the row's content is unspecified
 * after a failure.  A P1 file whose last pixel number ends exactly at the
 * end of the input is complete. */
int pbm_read_row(FILE *in, const pbm_header *h, uint8_t *row);

#ifdef __cplusplus
}
#endif

#endif /* BIFAX_TOOLS_PBM_READER_H */
