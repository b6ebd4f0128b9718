// SPDX-License-Identifier: MIT
/* pbm_writer.cpp - raw PBM output with a height that can be corrected. */
#include "imageio/pbm_writer.h"

#include <errno.h>

void pbm_writer_init(pbm_writer *w, FILE *out)
{
    w->out = out;
    w->written_height = 0;
    w->height_position_known = 0;
    w->height_position_errno = 0;
}

void pbm_write_header(pbm_writer *w, uint32_t width, uint32_t height)
{
    fwrite("P4\n", 1, 3, w->out);
    fprintf(w->out, "%10lu\n", static_cast<unsigned long>(width));
    w->written_height = height;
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
    if (w->written_height == height)
        return 0;
    if (!w->height_position_known) {
        errno = w->height_position_errno;
        return -1;
    }
    if (fsetpos(w->out, &w->height_position) != 0)
        return -1;
    fprintf(w->out, "%10lu", static_cast<unsigned long>(height));
    w->written_height = height;
    return 0;
}
