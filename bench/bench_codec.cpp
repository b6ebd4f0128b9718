// SPDX-License-Identifier: MIT
// Throughput of the image codec on whole images held in memory.
//
//   bench_codec [benchmark flags] [image.pbm ...]
//
// Images: the PBM files named on the command line; without any, a few
// generated pages (text-like, halftone, white, noise).
//
// Encoding uses the encoder program's defaults: options 8 (typical
// prediction, three-line template), 128 rows per stripe, AT offsets up to
// 127.  Decoding feeds the whole stream in one call over a line buffer of
// three rows.  Counters: MPixel, megapixels per second (CPU time);
// coded_bytes, the size of the compressed stream; floor_ms, the time to
// touch a page's bytes (read the input and write the output in memory,
// raw rows and coded stream), and x_floor, the codec's time per image as a
// multiple of it.

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bifax/bifax.h"
#include "imageio/pbm_reader.h"

namespace {

struct Image {
    std::string name;
    uint32_t width = 0, height = 0;
    size_t row_bytes = 0;
    std::vector<uint8_t> pixels; // height rows of row_bytes, padding bits clear
    std::vector<uint8_t> coded;  // the image encoded once, for the decoder
    double floor_ms = 0;         // see floor_ms()
};

uint8_t *row(Image &im, uint32_t y) { return im.pixels.data() + y * im.row_bytes; }

void clear_padding(Image &im)
{
    if (im.width % 8 == 0)
        return;
    uint8_t keep = static_cast<uint8_t>(0xFF00u >> (im.width % 8));
    for (uint32_t y = 0; y < im.height; y++)
        row(im, y)[im.row_bytes - 1] &= keep;
}

bool load_pbm(const std::string &path, Image &im)
{
    std::unique_ptr<FILE, int (*)(FILE *)> in(fopen(path.c_str(), "rb"), fclose);
    if (!in) {
        fprintf(stderr, "bench_codec: cannot open '%s'\n", path.c_str());
        return false;
    }
    pbm_header h;
    if (pbm_read_header(in.get(), &h) != PBM_OK) {
        fprintf(stderr, "bench_codec: '%s' is not a usable PBM file\n", path.c_str());
        return false;
    }
    im.name = std::filesystem::path(path).stem().string();
    im.width = h.width;
    im.height = h.height;
    im.row_bytes = pbm_row_bytes(h.width);
    im.pixels.resize(im.row_bytes * h.height);
    for (uint32_t y = 0; y < h.height; y++) {
        if (pbm_read_row(in.get(), &h, row(im, y)) != PBM_OK) {
            fprintf(stderr, "bench_codec: '%s' ends early\n", path.c_str());
            return false;
        }
    }
    clear_padding(im);
    return true;
}

// ---- generated pages (A4 at fax resolution) -----------------------------

Image blank(const char *name, uint32_t width, uint32_t height)
{
    Image im;
    im.name = name;
    im.width = width;
    im.height = height;
    im.row_bytes = (width + 7) / 8;
    im.pixels.assign(im.row_bytes * height, 0);
    return im;
}

void set_pixel(Image &im, uint32_t x, uint32_t y)
{
    row(im, y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Lines of "words" made of glyphs from a small random font: many short
// black runs in mostly white rows, with white margins and line gaps.
Image text_page()
{
    Image im = blank("gen_text", 1728, 2292);
    std::mt19937 rng(11);
    const int gw = 10, gh = 16, glyphs = 48;
    std::vector<uint16_t> font(glyphs * gh);
    for (int g = 0; g < glyphs; g++) {
        // Strokes: a few vertical and horizontal bars per glyph.
        for (int k = 0; k < 3; k++) {
            int x0 = static_cast<int>(rng() % (gw - 2)), y0 = static_cast<int>(rng() % 4);
            bool vertical = rng() % 2;
            for (int t = 0; t < (vertical ? gh - 4 : gw - x0); t++) {
                int x = vertical ? x0 : x0 + t, y = vertical ? y0 + t : y0 + 4 * k;
                font[g * gh + y] |= static_cast<uint16_t>(3u << (gw - 1 - std::min(x, gw - 2)));
            }
        }
    }
    for (uint32_t top = 100; top + gh < im.height - 100; top += gh + 10) {
        uint32_t x = 120;
        while (x + gw < im.width - 120) {
            int word = 2 + static_cast<int>(rng() % 8);
            for (int c = 0; c < word && x + gw < im.width - 120; c++, x += gw + 2) {
                int g = static_cast<int>(rng() % glyphs);
                for (int y = 0; y < gh; y++)
                    for (int gx = 0; gx < gw; gx++)
                        if (font[g * gh + y] >> (gw - 1 - gx) & 1)
                            set_pixel(im, x + gx, top + y);
            }
            x += gw;
        }
    }
    return im;
}

// A smooth picture screened with an 8x8 ordered dither.
Image halftone_page()
{
    Image im = blank("gen_halftone", 1728, 2292);
    static const int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    for (uint32_t y = 0; y < im.height; y++)
        for (uint32_t x = 0; x < im.width; x++) {
            double dx = x / 300.0, dy = y / 240.0;
            double v = 0.5 + 0.25 * (std::sin(dx) * std::cos(dy)) + 0.2 * std::sin(dx * dy / 3);
            if (v * 64 > bayer[y % 8][x % 8])
                set_pixel(im, x, y);
        }
    return im;
}

Image noise_page()
{
    Image im = blank("gen_noise", 1000, 1000);
    std::mt19937 rng(5);
    for (uint8_t &b : im.pixels)
        b = static_cast<uint8_t>(rng());
    clear_padding(im);
    return im;
}

std::vector<Image> generated_pages()
{
    std::vector<Image> pages;
    pages.push_back(text_page());
    pages.push_back(halftone_page());
    pages.push_back(blank("gen_white", 1728, 2292));
    pages.push_back(noise_page());
    return pages;
}

// ---- coding ---------------------------------------------------------------

void append(const uint8_t *bytes, uint32_t count, void *context)
{
    std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), bytes, bytes + count);
}

void encode(Image &im, std::vector<uint8_t> &out)
{
    bifax_encoder_state enc;
    bifax_encoder_init(&enc, im.width, im.height, append, &out);
    bifax_encoder_options(&enc, BIFAX_TPBON, 0, -1);
    for (uint32_t y = 0; y < im.height; y++)
        bifax_encode_line(&enc, row(im, y), y > 0 ? row(im, y - 1) : nullptr,
                          y > 1 ? row(im, y - 2) : nullptr);
}

struct RowCheck {
    const Image *image;
    uint32_t mismatches;
};

int ignore_row(const bifax_decoder_state *, const uint8_t *, uint32_t, uint32_t, void *)
{
    return 0;
}

int compare_row(const bifax_decoder_state *, const uint8_t *r, uint32_t row_bytes,
                uint32_t index, void *context)
{
    RowCheck *check = static_cast<RowCheck *>(context);
    const Image &im = *check->image;
    if (index >= im.height || row_bytes != im.row_bytes ||
        memcmp(r, im.pixels.data() + index * im.row_bytes, row_bytes) != 0)
        check->mismatches++;
    return 0;
}

// Decodes the whole stream in one call; returns the final result code.
int decode(const Image &im, std::vector<uint8_t> &line_buffer, bifax_row_fn fn, void *context)
{
    bifax_decoder_state dec;
    bifax_decoder_init(&dec, line_buffer.data(), static_cast<uint32_t>(line_buffer.size()), fn,
                       context);
    int r = bifax_decode(&dec, im.coded.data(), static_cast<uint32_t>(im.coded.size()), nullptr);
    if (r == BIFAX_MORE_INPUT)
        r = bifax_decoder_finish(&dec);
    return r;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The least a codec can cost on a page: reading its input and writing its
// output once, in memory (raw rows one way, the coded stream the other).
// The fastest of many runs, in milliseconds.
double floor_ms(const Image &im)
{
    std::vector<uint8_t> raw(im.pixels.size()), coded(im.coded.size());
    double best = 1e30;
    for (int run = 0; run < 50; run++) {
        const Clock::time_point start = Clock::now();
        memcpy(raw.data(), im.pixels.data(), raw.size());
        memcpy(coded.data(), im.coded.data(), coded.size());
        benchmark::DoNotOptimize(raw.data());
        benchmark::DoNotOptimize(coded.data());
        benchmark::ClobberMemory();
        best = std::min(best, ms_since(start));
    }
    return best;
}

void report(benchmark::State &state, const Image &im, double elapsed_ms)
{
    state.counters["MPixel"] = benchmark::Counter(
        static_cast<double>(im.width) * im.height / 1e6,
        benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = static_cast<double>(im.coded.size());
    state.counters["floor_ms"] = im.floor_ms;
    if (state.iterations() > 0 && im.floor_ms > 0)
        state.counters["x_floor"] =
            elapsed_ms / static_cast<double>(state.iterations()) / im.floor_ms;
}

void BM_Encode(benchmark::State &state, Image *im)
{
    std::vector<uint8_t> out;
    out.reserve(im->coded.size() + 64);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        out.clear();
        encode(*im, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, *im, ms_since(start));
}

void BM_Decode(benchmark::State &state, Image *im)
{
    std::vector<uint8_t> line_buffer(3 * im->row_bytes);
    // Not timed: the stream must give back the image, or the figures mean
    // nothing.
    RowCheck check = {im, 0};
    int r = decode(*im, line_buffer, compare_row, &check);
    if (r != BIFAX_OK || check.mismatches != 0) {
        state.SkipWithError(r != BIFAX_OK ? bifax_strerror(r) : "decoded image differs");
        return;
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(*im, line_buffer, ignore_row, nullptr));
    report(state, *im, ms_since(start));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> files(argv + 1, argv + argc);

    // Registered benchmarks keep pointers into this list until the end.
    static std::vector<Image> images;
    for (const std::string &f : files) {
        Image im;
        if (load_pbm(f, im))
            images.push_back(std::move(im));
    }
    if (files.empty())
        images = generated_pages();

    for (Image &im : images) {
        encode(im, im.coded);
        im.floor_ms = floor_ms(im);
        benchmark::RegisterBenchmark(("encode/" + im.name).c_str(), BM_Encode, &im)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/" + im.name).c_str(), BM_Decode, &im)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
