// SPDX-License-Identifier: MIT
// Cost of one arithmetic-coder decision, encoding and decoding, through the
// public functions and through the inline fast paths that the image coders
// use.  The counter per_decision (CPU time per decision) is the figure to
// read; coded_bytes is the size of the source's coded stream.
//
// Sources: "skewed" is like the white areas of a page (a few contexts, about
// 2% of the decisions are the rarer value), "uniform" is incompressible
// (random decisions in random contexts).

#include <benchmark/benchmark.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "jbig_ar/jbig_ar.h"
#include "jbig_ar/jbig_ar_inline.h"

namespace {

constexpr size_t kDecisions = 1 << 18;

// A decision packed as context (bits 0..11) and value (bit 15), so the
// benchmark loop reads two bytes per decision.
struct Source {
    std::vector<uint16_t> decisions;
    std::vector<uint8_t> coded; // the encoder's output followed by a marker
};

enum SourceKind { kSkewed, kUniform };

void append(int byte, void *context)
{
    static_cast<std::vector<uint8_t> *>(context)->push_back(static_cast<uint8_t>(byte));
}

Source make_source(SourceKind kind)
{
    Source src;
    std::mt19937 rng(kind == kSkewed ? 1 : 2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> few(0, 7), all(0, QM_CONTEXTS - 1);
    src.decisions.reserve(kDecisions);
    for (size_t i = 0; i < kDecisions; i++) {
        int cx = kind == kSkewed ? few(rng) : all(rng);
        int bit = kind == kSkewed ? (u(rng) < 0.02) : (u(rng) < 0.5);
        src.decisions.push_back(static_cast<uint16_t>(cx | bit << 15));
    }
    qm_encoder_state enc;
    enc.byte_sink = append;
    enc.sink_context = &src.coded;
    qm_encoder_reset(&enc, 0);
    for (uint16_t d : src.decisions)
        qm_encode(&enc, d & 0xFFF, d >> 15);
    qm_encoder_flush(&enc);
    src.coded.push_back(0xFF);
    src.coded.push_back(0x02);
    return src;
}

const Source &source(SourceKind kind)
{
    static const Source skewed = make_source(kSkewed);
    static const Source uniform = make_source(kUniform);
    return kind == kSkewed ? skewed : uniform;
}

// The sink of a real encoder hands bytes on; here they go into a buffer
// that is big enough for every source, so the sink costs a store.
struct ByteBuffer {
    uint8_t bytes[2 * kDecisions / 8 + 64];
    size_t len;
};

void store(int byte, void *context)
{
    ByteBuffer *b = static_cast<ByteBuffer *>(context);
    b->bytes[b->len++] = static_cast<uint8_t>(byte);
}

void per_decision(benchmark::State &state, const Source &src)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * src.decisions.size()));
    state.counters["per_decision"] = benchmark::Counter(
        static_cast<double>(src.decisions.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["coded_bytes"] = static_cast<double>(src.coded.size() - 2);
}

struct Public {
    static void encode(qm_encoder_state *s, int cx, int pixel) { qm_encode(s, cx, pixel); }
    static int decode(qm_decoder_state *s, int cx) { return qm_decode(s, cx); }
};

struct Inline {
    static void encode(qm_encoder_state *s, int cx, int pixel) { qm_encode_inline(s, cx, pixel); }
    static int decode(qm_decoder_state *s, int cx) { return qm_decode_inline(s, cx); }
};

template <class Coder>
void BM_Encode(benchmark::State &state, SourceKind kind)
{
    const Source &src = source(kind);
    static ByteBuffer out;
    qm_encoder_state enc;
    enc.byte_sink = store;
    enc.sink_context = &out;
    for (auto _ : state) {
        out.len = 0;
        qm_encoder_reset(&enc, 0);
        for (uint16_t d : src.decisions)
            Coder::encode(&enc, d & 0xFFF, d >> 15);
        qm_encoder_flush(&enc);
        benchmark::DoNotOptimize(out.len);
    }
    per_decision(state, src);
}

template <class Coder>
void BM_Decode(benchmark::State &state, SourceKind kind)
{
    const Source &src = source(kind);
    qm_decoder_state dec;
    unsigned sum = 0;
    for (auto _ : state) {
        qm_decoder_reset(&dec, 0);
        dec.input_next = src.coded.data();
        dec.input_limit = src.coded.data() + src.coded.size();
        // The whole stream is one window and ends in a marker, so no
        // decision asks for more input.
        for (uint16_t d : src.decisions)
            sum += static_cast<unsigned>(Coder::decode(&dec, d & 0xFFF));
    }
    benchmark::DoNotOptimize(sum);
    per_decision(state, src);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (SourceKind kind : {kSkewed, kUniform}) {
        const char *name = kind == kSkewed ? "skewed" : "uniform";
        benchmark::RegisterBenchmark((std::string("encode/") + name + "/public").c_str(),
                                     BM_Encode<Public>, kind);
        benchmark::RegisterBenchmark((std::string("encode/") + name + "/inline").c_str(),
                                     BM_Encode<Inline>, kind);
        benchmark::RegisterBenchmark((std::string("decode/") + name + "/public").c_str(),
                                     BM_Decode<Public>, kind);
        benchmark::RegisterBenchmark((std::string("decode/") + name + "/inline").c_str(),
                                     BM_Decode<Inline>, kind);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
