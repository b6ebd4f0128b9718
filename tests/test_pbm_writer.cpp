// SPDX-License-Identifier: MIT
// The PBM writer run in-process: the fixed-width header, rows read back by
// the PBM reader, and the in-place height correction on streams that can
// and cannot seek.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "imageio/pbm_reader.h"
#include "imageio/pbm_writer.h"

namespace {

// Rewinds first, so it returns the whole file whatever the position, and leaves the stream at its
// end.
std::string contents(FILE *f)
{
    rewind(f);
    std::string s;
    int c;
    while ((c = getc(f)) != EOF)
        s += static_cast<char>(c);
    return s;
}

// Each size is right-aligned in ten characters, so the header is always 3 + 11 + 11 = 25 bytes.
// This lets the height be rewritten in place without moving the rows.
TEST(PbmWriter, HeaderHasTenCharacterFields)
{
    const struct {
        uint32_t width, height;
        const char *header;
    } cases[] = {
        {100, 40, "P4\n       100\n        40\n"},
        {1, 0, "P4\n         1\n         0\n"},
        {4294967295u, 4294967295u, "P4\n4294967295\n4294967295\n"},
    };
    for (const auto &c : cases) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        pbm_writer w;
        pbm_writer_init(&w, f);
        pbm_write_header(&w, c.width, c.height);
        EXPECT_EQ(contents(f), c.header);
        fclose(f);
    }
}

// Whatever is written reads back as the same image, also after the height
// was lowered in place.
TEST(PbmWriter, WrittenImagesReadBackWithTheCorrectedHeight)
{
    std::mt19937 rng(11);
    for (uint32_t width : {1u, 7u, 8u, 9u, 31u, 200u}) {
        SCOPED_TRACE(width);
        const size_t row_bytes = pbm_row_bytes(width);
        const uint32_t rows = 1 + rng() % 9;
        // The announced height is the real one or up to two more, so the update either keeps it or
        // lowers it.
        const uint32_t announced = rows + rng() % 3;
        std::vector<std::vector<uint8_t>> image(rows, std::vector<uint8_t>(row_bytes));
        for (auto &row : image)
            for (auto &byte : row)
                byte = static_cast<uint8_t>(rng());

        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        pbm_writer w;
        pbm_writer_init(&w, f);
        pbm_write_header(&w, width, announced);
        for (const auto &row : image)
            pbm_write_row(&w, row.data(), row.size());
        ASSERT_EQ(pbm_update_height(&w, rows), 0);
        // The length is 25 header bytes plus the rows. Width 9, for example, gives 2 bytes per
        // row, so 5 rows make 35 bytes.
        EXPECT_EQ(contents(f).size(), 25 + rows * row_bytes);

        rewind(f);
        pbm_header h;
        ASSERT_EQ(pbm_read_header(f, &h), PBM_OK);
        EXPECT_EQ(h.type, '4');
        EXPECT_EQ(h.width, width);
        EXPECT_EQ(h.height, rows);
        std::vector<uint8_t> row(row_bytes);
        for (const auto &expected : image) {
            ASSERT_EQ(pbm_read_row(f, &h, row.data()), PBM_OK);
            EXPECT_EQ(row, expected);
        }
        // Nothing may follow the last row.
        EXPECT_EQ(getc(f), EOF);
        fclose(f);
    }
}

TEST(PbmWriter, HeightCorrectionOnAStreamThatCannotSeek)
{
    int fds[2];
    // A pipe cannot seek, so a changed height cannot be written back.
    ASSERT_EQ(pipe(fds), 0);
    FILE *out = fdopen(fds[1], "wb");
    ASSERT_NE(out, nullptr);
    pbm_writer w;
    pbm_writer_init(&w, out);
    pbm_write_header(&w, 8, 5);
    const uint8_t row = 0x81;
    pbm_write_row(&w, &row, 1);
    // The height it already has needs no seek.
    EXPECT_EQ(pbm_update_height(&w, 5), 0);
    // errno is cleared first, so ESPIPE must come from this update.
    errno = 0;
    EXPECT_EQ(pbm_update_height(&w, 1), -1);
    EXPECT_EQ(errno, ESPIPE);
    fclose(out);

    std::string written;
    char buffer[64];
    ssize_t n;
    // The read ends once `fclose(out)` has closed the only write end. The bytes then show the
    // header still announcing 5 rows while only one row follows.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        written.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(written, std::string("P4\n         8\n         5\n\x81"));
}

} // namespace
