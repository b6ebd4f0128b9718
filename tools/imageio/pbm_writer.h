/* SPDX-License-Identifier: MIT */
/*
 * pbm_writer.h - writes a raw portable bitmap ("P4") to a stdio stream, one
 * header and then one bit-packed row at a time, for producers that learn the
 * final height only after the last row.  The header is "P4\n" and the width
 * and the height, each right-aligned in a 10-character field and followed by
 * a line feed: 25 bytes whatever the values, so the height can be rewritten
 * in place once it is known.  It never prints a message and never
 * allocates; write failures stay in the stream's error indicator for the
 * caller to find.
 */
#ifndef BIFAX_TOOLS_PBM_WRITER_H
#define BIFAX_TOOLS_PBM_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pbm_writer {
    FILE *out;
    uint32_t written_height;   /* the height in the header */
    fpos_t height_position;    /* where the height field begins */
    int height_position_known; /* taking that position succeeded */
    int height_position_errno; /* why it failed */
    long long rows_start;      /* file offset of the first row; -1 when unknown */
} pbm_writer;

void pbm_writer_init(pbm_writer *w, FILE *out);

/* Writes the 25-byte header, taking the position of the height field on the
 * way. */
void pbm_write_header(pbm_writer *w, uint32_t width, uint32_t height);

/* Writes one row of ceil(width/8) bytes as it stands. */
void pbm_write_row(pbm_writer *w, const uint8_t *row, size_t row_bytes);

/* Makes the header's height `height`: nothing to do when it already is;
 * otherwise the field is rewritten in place (10 characters, the line feed
 * after it stays).  Returns 0, or -1 with errno set when the field's
 * position was not taken or cannot be set again (an output that cannot
 * seek), so the header still describes the old height. */
int pbm_update_height(pbm_writer *w, uint32_t height);

/* Cuts the output after `rows` rows of `row_bytes` bytes, for a producer
 * that wrote more rows than the image finally has.  Returns 0, or -1 with
 * errno set when the output is no file that can be cut (a pipe). */
int pbm_keep_rows(pbm_writer *w, uint32_t rows, size_t row_bytes);

#ifdef __cplusplus
}
#endif

#endif /* BIFAX_TOOLS_PBM_WRITER_H */
