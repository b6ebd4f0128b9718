// SPDX-License-Identifier: MIT
/* pbm_writer.cpp - raw PBM output with a height that can be corrected. */
#include "imageio/pbm_writer.h"

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

void pbm_writer_init(pbm_writer *w, FILE *out)
{
    w->out = out;
    w->written_height = 0;
    w->height_position_known = 0;
    w->height_position_errno = 0;
    w->rows_start = -1;
}

void pbm_write_header(pbm_writer *w, uint32_t width, uint32_t height)
{
    const off_t start = ftello(w->out);
    // The header is always 3+11+11 = 25 bytes, so rows start 25 bytes after it; a failed ftello
    // keeps -1, which pbm_keep_rows turns into ESPIPE.
    w->rows_start = start < 0 ? -1 : static_cast<long long>(start) + 25;
    fwrite("P4\n", 1, 3, w->out);
    fprintf(w->out, "%10lu\n", static_cast<unsigned long>(width));
    w->written_height = height;
    // Taken after the width line, this position marks the height's 10 digits; errno is saved now
    // because later calls may change it.
    w->height_position_known = fgetpos(w->out, &w->height_position) == 0;
    if (!w->height_position_known)
        w->height_position_errno = errno;
    fprintf(w->out, "%10lu\n", static_cast<unsigned long>(height));
}

void pbm_write_row(pbm_writer *w, const uint8_t *row, size_t row_bytes)
{
    fwrite(row, row_bytes, 1, w->out);
}

int pbm_update_height(pbm_writer *w, uint32_t height)
{
    // An unchanged height needs no seek, so this succeeds even on a pipe.
    if (w->written_height == height)
        return 0;
    if (!w->height_position_known) {
        errno = w->height_position_errno;
        return -1;
    }
    if (fsetpos(w->out, &w->height_position) != 0)
        return -1;
    // No line feed here: ten digits cover every 32-bit height, so the line feed already written
    // stays in place.
    fprintf(w->out, "%10lu", static_cast<unsigned long>(height));
    w->written_height = height;
    return 0;
}

int pbm_keep_rows(pbm_writer *w, uint32_t rows, size_t row_bytes)
{
    if (w->rows_start < 0) {
        errno = ESPIPE;
        return -1;
    }
    // Buffered rows must reach the file before its descriptor is cut.
    if (fflush(w->out) != 0)
        return -1;
    // Example: rows starting at 25, with 3 rows of 2 bytes, give a file length of 31.
    const long long end = w->rows_start + static_cast<long long>(rows) * static_cast<long long>(row_bytes);
    return ftruncate(fileno(w->out), static_cast<off_t>(end));
}
