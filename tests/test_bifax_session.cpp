// SPDX-License-Identifier: MIT
// The bindings' decoder session: every split of the input gives the same
// rows and result; the pixel limit stops decoding at exactly the last row
// it allows (and at the header for an announced height when asked); the
// maximum width and a sink that cannot supply memory end in
// BIFAX_NO_MEMORY; the scanner sees exactly the consumed bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bifax/bifax.h"
#include "bifax/bifax_scan.h"
#include "bifax/bifax_session.h"
#include "support/encode_util.h"

namespace {

// Keeps what the session hands over; can refuse the line buffer or a row.
class Keeper : public bifax::SessionSink {
public:
    bool give_buffer = true;
    size_t refuse_row = SIZE_MAX; // index of the first row refused
    int buffer_requests = 0;
    std::vector<uint8_t> rows;
    size_t rows_taken = 0;

    uint8_t *line_buffer(uint32_t bytes) override
    {
        buffer_requests++;
        if (!give_buffer)
            return nullptr;
        line_.assign(bytes, 0xA5);
        return line_.data();
    }
    bool row(const uint8_t *row, uint32_t row_bytes) override
    {
        if (rows_taken == refuse_row)
            return false;
        rows.insert(rows.end(), row, row + row_bytes);
        rows_taken++;
        return true;
    }

private:
    std::vector<uint8_t> line_;
};

// Counts the bytes the scanner is shown.
class Counter : public bifax::ScanSink {
public:
    uint64_t header_bytes = 0, coded_bytes = 0;
    void header(const uint8_t *) override { header_bytes += BIFAX_BIH_LEN; }
    void coded(uint64_t bytes) override { coded_bytes += bytes; }
    void marker(uint64_t, uint8_t) override {}
    void newlen(uint64_t, uint32_t) override {}
    void atmove(uint64_t, uint32_t, int, uint8_t) override {}
    void comment(uint64_t, uint32_t) override {}
    void comment_data(const uint8_t *, uint32_t) override {}
    void comment_end() override {}
};

// The rows as the decoder delivers them: padding bits clear (the test
// images have them set).
std::vector<uint8_t> packed(const Image &image, uint32_t width)
{
    std::vector<uint8_t> out;
    for (const Row &r : image) {
        out.insert(out.end(), r.begin(), r.end());
        if (width % 8 != 0)
            out.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
    return out;
}

struct Outcome {
    int result;
    uint32_t rows;
    uint64_t consumed;
    std::vector<uint8_t> data;
};

// Feeds `stream` in pieces of the given sizes (cycled), then finishes.
Outcome run(const std::vector<uint8_t> &stream, const std::vector<size_t> &pieces, uint64_t max_width = 8192,
            uint64_t max_pixels = 0, bool refuse_announced = true)
{
    Keeper keeper;
    bifax::Session session(keeper, max_width, max_pixels, refuse_announced);
    size_t pos = 0, k = 0;
    while (pos < stream.size()) {
        const size_t n = std::min(pieces[k++ % pieces.size()], stream.size() - pos);
        session.feed(stream.data() + pos, n);
        pos += n;
    }
    session.finish();
    EXPECT_TRUE(session.done());
    EXPECT_EQ(keeper.rows.size(), static_cast<size_t>(session.rows()) * row_bytes(session.width()));
    return Outcome{session.result(), session.rows(), session.consumed(), keeper.rows};
}

TEST(Session, EverySplitGivesTheSameImage)
{
    std::mt19937 rng(7);
    for (uint32_t width : {1u, 13u, 64u, 203u}) {
        const Image image = make_test_image(width, 150, rng);
        EncodeSettings settings;
        settings.options = BIFAX_TPBON; // a fixed height ends at its last row
        settings.stripe_height = 16;
        settings.has_comment = true;
        settings.comment = {'h', 'i', 0xFF, 0x02};
        std::vector<uint8_t> stream = encode_image(width, image, settings);
        const size_t length = stream.size();
        stream.push_back(0x42); // bytes after the image are not taken
        for (const std::vector<size_t> &pieces :
             {std::vector<size_t>{stream.size()}, {1}, {3, 17, 1, 250}, {19, 2}, {20, 1000}}) {
            const Outcome o = run(stream, pieces);
            EXPECT_EQ(o.result, BIFAX_OK) << width;
            EXPECT_EQ(o.rows, 150u);
            EXPECT_EQ(o.consumed, length);
            EXPECT_EQ(o.data, packed(image, width));
        }
    }
}

TEST(Session, ScannerSeesExactlyTheConsumedBytes)
{
    std::mt19937 rng(3);
    const Image image = make_test_image(100, 40, rng);
    EncodeSettings fixed;
    fixed.options = BIFAX_TPBON;
    std::vector<uint8_t> stream = encode_image(100, image, fixed);
    stream.insert(stream.end(), {0xFF, 0x02, 0x00}); // after the end: neither consumed nor scanned
    Keeper keeper;
    Counter counter;
    bifax::MarkerScanner scanner(counter);
    bifax::Session session(keeper, 8192, 0, true);
    session.watch(&scanner);
    for (size_t i = 0; i < stream.size(); i += 5)
        session.feed(stream.data() + i, std::min<size_t>(5, stream.size() - i));
    session.finish();
    ASSERT_EQ(session.result(), BIFAX_OK);
    EXPECT_EQ(scanner.offset(), session.consumed());
    EXPECT_EQ(counter.header_bytes, 20u);
}

TEST(Session, PixelLimit)
{
    std::mt19937 rng(11);
    const uint32_t width = 40, height = 100;
    const Image image = make_test_image(width, height, rng);
    EncodeSettings fixed;
    fixed.options = BIFAX_TPBON;
    const std::vector<uint8_t> fixed_stream = encode_image(width, image, fixed);
    const std::vector<uint8_t> variable_stream = encode_image(width, image); // VLENGTH
    struct Case {
        const char *name;
        const std::vector<uint8_t> &stream;
        uint64_t max_pixels;
        bool refuse_announced;
        int result;
        uint32_t rows;
    };
    const Case cases[] = {
        {"no limit", fixed_stream, 0, true, BIFAX_OK, height},
        {"limit exactly the image", fixed_stream, width * height, true, BIFAX_OK, height},
        {"announced height refused at the header", fixed_stream, width * height - 1, true,
         bifax::Session::LIMIT, 0},
        {"rows counted up to the limit", fixed_stream, width * 30 + 7, false, bifax::Session::LIMIT, 30},
        {"variable height judged by rows", variable_stream, width * 30 + 7, true, bifax::Session::LIMIT, 30},
        {"limit below one row", variable_stream, width - 1, true, bifax::Session::LIMIT, 0},
    };
    for (const Case &c : cases) {
        for (size_t piece : {size_t{1}, size_t{4096}}) {
            const Outcome o = run(c.stream, {piece}, 8192, c.max_pixels, c.refuse_announced);
            EXPECT_EQ(o.result, c.result) << c.name;
            EXPECT_EQ(o.rows, c.rows) << c.name;
            const std::vector<uint8_t> all = packed(image, width);
            EXPECT_EQ(o.data, std::vector<uint8_t>(all.begin(), all.begin() + c.rows * row_bytes(width))) << c.name;
        }
    }
}

TEST(Session, MemoryRefusals)
{
    std::mt19937 rng(5);
    const Image image = make_test_image(90, 20, rng);
    const std::vector<uint8_t> stream = encode_image(90, image);

    { // wider than the maximum width (a line buffer for 80 pixels is too
      // small): no buffer is asked for
        Keeper keeper;
        bifax::Session session(keeper, 80, 0, true);
        session.feed(stream.data(), stream.size());
        EXPECT_EQ(session.result(), BIFAX_NO_MEMORY);
        EXPECT_EQ(keeper.buffer_requests, 0);
        EXPECT_EQ(session.rows(), 0u);
    }
    { // the sink cannot supply the line buffer
        Keeper keeper;
        keeper.give_buffer = false;
        bifax::Session session(keeper, 8192, 0, true);
        session.feed(stream.data(), stream.size());
        EXPECT_EQ(session.result(), BIFAX_NO_MEMORY);
        EXPECT_EQ(keeper.buffer_requests, 1);
    }
    { // the sink cannot keep row 7
        Keeper keeper;
        keeper.refuse_row = 7;
        bifax::Session session(keeper, 8192, 0, true);
        session.feed(stream.data(), stream.size());
        EXPECT_EQ(session.result(), BIFAX_NO_MEMORY);
        EXPECT_EQ(session.rows(), 7u);
    }
}

TEST(Session, InputEndingEarly)
{
    std::mt19937 rng(9);
    const Image image = make_test_image(30, 25, rng);
    const std::vector<uint8_t> stream = encode_image(30, image);
    for (size_t cut : {size_t{0}, size_t{7}, size_t{19}, size_t{20}, stream.size() / 2, stream.size() - 1}) {
        const std::vector<uint8_t> head(stream.begin(), stream.begin() + cut);
        const Outcome o = run(head, {3});
        EXPECT_EQ(o.result, BIFAX_MORE_INPUT) << cut;
        EXPECT_EQ(o.consumed, cut);
        EXPECT_LT(o.rows, 25u);
    }
    Keeper keeper;
    bifax::Session session(keeper, 8192, 0, true);
    session.feed(stream.data(), 12);
    EXPECT_FALSE(session.header_known());
    EXPECT_EQ(session.width(), 0u);
    EXPECT_EQ(session.height(), 0u);
}

} // namespace
