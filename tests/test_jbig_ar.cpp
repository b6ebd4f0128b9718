// SPDX-License-Identifier: MIT
// The arithmetic coder on its own: probability tables, context-byte
// updates, byte-exact vectors, and round trips over generated decision
// sequences decoded from every kind of input window.

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jbig_ar/jbig_ar.h"
#include "jbig_ar/jbig_ar_inline.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decision {
    int cx;
    int bit;
};
using Decisions = std::vector<Decision>;

Decisions in_context_0(const std::vector<int> &bits)
{
    Decisions d;
    for (int b : bits)
        d.push_back({0, b});
    return d;
}

std::vector<int> bits_of(const std::string &text)
{
    std::vector<int> bits;
    for (unsigned char ch : text)
        for (int i = 7; i >= 0; i--)
            bits.push_back((ch >> i) & 1);
    return bits;
}

const std::vector<int> kAbcBits = bits_of("abc");
const Bytes kAbcCode = {0x38, 0xFF, 0x00, 0xF4, 0xF4};
const Bytes kMarker = {0xFF, 0x02};

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- encoding ---------------------------------------------------------------

// What the encoder wrote, and what it went through on the way.
struct Encoded {
    Bytes bytes;
    std::vector<uint8_t> context_after; // contexts[cx] after each decision
    int carries_through_pending = 0;    // a carry turned pending 0xFF bytes into 0x00
    int longest_carried_run = 0;        // most pending bytes one such carry turned
    int32_t held_at_flush = -1;         // held-back byte when the flush began
    int32_t pending_at_flush = 0;       // pending 0xFF bytes when the flush began
    Bytes flushed;                      // what the flush wrote
    int buffer_held_ff = 0;             // the held-back byte was 0xFF (must never happen)
    int carried_run_not_zero = 0;       // a carried pending byte came out nonzero (never)
};

void collect(int byte, void *context)
{
    static_cast<Bytes *>(context)->push_back(static_cast<uint8_t>(byte));
}

// A carry has run through the pending 0xFF bytes when a call that started
// with some pending writes the held-back byte plus one first.  The pending
// bytes follow it as 0x00 without stuffing (or, in the flush, not at all).
void note_carry(Encoded &e, int32_t sc_before, int32_t buffer_before, size_t written_before)
{
    if (sc_before > 0 && buffer_before >= 0 && e.bytes.size() > written_before &&
        e.bytes[written_before] == static_cast<uint8_t>(buffer_before + 1)) {
        e.carries_through_pending++;
        e.longest_carried_run = std::max(e.longest_carried_run, static_cast<int>(sc_before));
        size_t run = written_before + (buffer_before + 1 == 0xFF ? 2 : 1);
        for (size_t i = run; i < run + sc_before && i < e.bytes.size(); i++)
            if (e.bytes[i] != 0x00)
                e.carried_run_not_zero++;
    }
}

enum class Path { Public, Inline, Mixed };

bool use_inline(Path path, size_t i)
{
    return path == Path::Inline || (path == Path::Mixed && ((i * 2654435761u) >> 7) % 2 == 0);
}

// Codes `decisions` into one segment.  With kept statistics the record's
// context bytes, as left by the previous segment, carry over.
Encoded encode(const Decisions &decisions, Path path = Path::Public,
               qm_encoder_state *kept = nullptr)
{
    Encoded e;
    qm_encoder_state local;
    qm_encoder_state &s = kept ? *kept : local;
    s.byte_sink = collect;
    s.sink_context = &e.bytes;
    qm_encoder_reset(&s, kept != nullptr);
    for (size_t i = 0; i < decisions.size(); i++) {
        int32_t sc = s.sc, buffer = s.buffer;
        size_t written = e.bytes.size();
        if (use_inline(path, i))
            qm_encode_inline(&s, decisions[i].cx, decisions[i].bit);
        else
            qm_encode(&s, decisions[i].cx, decisions[i].bit);
        note_carry(e, sc, buffer, written);
        if (s.buffer == 0xFF)
            e.buffer_held_ff++;
        e.context_after.push_back(s.contexts[decisions[i].cx]);
    }
    e.held_at_flush = s.buffer;
    e.pending_at_flush = s.sc;
    size_t written = e.bytes.size();
    qm_encoder_flush(&s);
    note_carry(e, e.pending_at_flush, e.held_at_flush, written);
    e.flushed.assign(e.bytes.begin() + written, e.bytes.end());
    return e;
}

// Every 0xFF is followed at once by 0x00: no marker can occur in the data.
::testing::AssertionResult stuffed(const Bytes &b)
{
    for (size_t i = 0; i < b.size(); i++)
        if (b[i] == 0xFF && (i + 1 == b.size() || b[i + 1] != 0x00))
            return ::testing::AssertionFailure() << "0xFF at " << i << " not followed by 0x00";
    return ::testing::AssertionSuccess();
}

// ---- decoding ---------------------------------------------------------------

// Splits the input into windows: each window ends at the next cut; the last
// cut is the input's end.  A window always starts at the first byte the
// decoder has not used.
using Cuts = std::vector<size_t>;

Cuts whole(size_t n) { return {n}; }

Cuts byte_by_byte(size_t n)
{
    Cuts c;
    for (size_t i = 1; i <= n; i++)
        c.push_back(i);
    return c;
}

// Random window ends, empty windows included.
Cuts random_cuts(size_t n, std::mt19937 &rng)
{
    Cuts c;
    std::uniform_int_distribution<size_t> step(0, 9);
    for (size_t at = step(rng); at < n; at += step(rng))
        c.push_back(at);
    c.push_back(n);
    return c;
}

struct Decoded {
    std::vector<int> decisions;
    int marker_reports = 0;
    size_t decisions_before_report = 0; // decisions returned before the -2
    std::vector<size_t> next_after;     // input_next (as an offset) after each decision
    int32_t ct_after_last = 0;
    std::string fault;                  // first broken rule, empty if none
};

// Decodes one decision per entry of `contexts` from `input`, offered in the
// windows that `cuts` describe.  Each window is a copy of its own exact
// size, so a read past it is caught by the address sanitizer; -1 is
// answered with the next window, -2 by calling again.  `expected_contexts`
// (optional) is the encoder's context byte after each decision.
Decoded decode(const Bytes &input, const std::vector<int> &contexts, const Cuts &cuts,
               bool report_marker, Path path = Path::Public,
               const std::vector<uint8_t> *expected_contexts = nullptr,
               qm_decoder_state *kept = nullptr)
{
    Decoded out;
    qm_decoder_state local;
    qm_decoder_state &s = kept ? *kept : local;
    qm_decoder_reset(&s, kept != nullptr);
    s.report_marker = report_marker;

    size_t pos = 0; // offset of the window's first byte in `input`
    size_t cut = 0;
    std::unique_ptr<uint8_t[]> window;
    auto offer = [&](size_t end) {
        window.reset(new uint8_t[end - pos]);
        std::copy(input.begin() + pos, input.begin() + end, window.get());
        s.input_next = window.get();
        s.input_limit = window.get() + (end - pos);
    };
    auto offset = [&]() { return pos + static_cast<size_t>(s.input_next - window.get()); };
    offer(cuts[0]);

    for (size_t i = 0; i < contexts.size(); i++) {
        int cx = contexts[i];
        for (;;) {
            uint8_t before = s.contexts[cx];
            int r = use_inline(path, i) ? qm_decode_inline(&s, cx) : qm_decode(&s, cx);
            if (s.input_next > s.input_limit) {
                out.fault = "input_next passed input_limit";
                return out;
            }
            if (r >= 0) {
                out.decisions.push_back(r);
                out.next_after.push_back(offset());
                break;
            }
            if (s.contexts[cx] != before) {
                out.fault = "a context byte changed without a decision";
                return out;
            }
            if (r == -2) {
                if (out.marker_reports++ == 0)
                    out.decisions_before_report = out.decisions.size();
                if (s.report_marker) {
                    out.fault = "report_marker still set after -2";
                    return out;
                }
                continue;
            }
            if (r != -1) {
                out.fault = "result " + std::to_string(r);
                return out;
            }
            size_t unread = cuts[cut] - offset();
            if (unread > 1 || (unread == 1 && input[offset()] != 0xFF)) {
                out.fault = "-1 with " + std::to_string(unread) + " usable bytes left";
                return out;
            }
            if (++cut == cuts.size()) {
                out.fault = "asked for input past the end";
                return out;
            }
            pos = offset();
            offer(cuts[cut]);
        }
        if (expected_contexts && s.contexts[cx] != (*expected_contexts)[i]) {
            out.fault = "context byte differs from the encoder's after decision " +
                        std::to_string(i);
            return out;
        }
    }
    out.ct_after_last = s.ct;
    return out;
}

std::vector<int> all_in_context_0(size_t n) { return std::vector<int>(n, 0); }

// ---- probability tables -----------------------------------------------------

TEST(ProbabilityTables, SwitchIsSetInExactlyTenStates)
{
    std::vector<int> switching;
    for (int ss = 0; ss < QM_STATES; ss++)
        if (qm_nlps_table[ss] & 0x80)
            switching.push_back(ss);
    EXPECT_EQ(switching, (std::vector<int>{0, 14, 36, 64, 80, 88, 95, 105, 110, 112}));
}

TEST(ProbabilityTables, EveryEntryStaysInRange)
{
    for (int ss = 0; ss < QM_STATES; ss++) {
        EXPECT_LT(qm_lsz_table[ss], 0x8000) << "state " << ss;
        EXPECT_GT(qm_lsz_table[ss], 0) << "state " << ss;
        EXPECT_LT(qm_nmps_table[ss], QM_STATES) << "state " << ss;
        EXPECT_LT(qm_nlps_table[ss] & 0x7F, QM_STATES) << "state " << ss;
    }
}

// ---- context-byte updates ---------------------------------------------------

struct UpdateCase {
    const char *what;
    uint8_t before; // context byte: MPS in bit 7, state below
    uint32_t a;     // interval before the decision
    int bit;
    uint8_t after;
};

const UpdateCase kUpdates[] = {
    {"fresh context, LPS: state 1 and the MPS inverted", 0x00, 0x10000, 1, 0x81},
    {"fresh context, MPS without renormalisation: unchanged", 0x00, 0x10000, 0, 0x00},
    {"state 13, MPS with renormalisation: stays in 13", 0x0D, 0x8000, 0, 0x0D},
    {"state 112, MPS with renormalisation: goes to 111", 0x70, 0x8000, 0, 0x6F},
    {"state 112, LPS: stays in 112, MPS inverted", 0x70, 0x8000, 1, 0xF0},
    {"state 112 with MPS 1, LPS: stays in 112, MPS back to 0", 0xF0, 0x10000, 0, 0x70},
    {"state 5 with MPS 1, LPS: state 23, MPS kept", 0x85, 0x10000, 0, 0x97},
    {"state 5 with MPS 1, MPS without renormalisation: unchanged", 0x85, 0x10000, 1, 0x85},
    {"state 14, LPS in the lower part (exchange): state 15, MPS inverted", 0x0E, 0x8000, 1,
     0x8F},
};

TEST(ContextBytes, EachDecisionUpdatesItsContextByteAsTheTablesSay)
{
    for (const UpdateCase &u : kUpdates) {
        SCOPED_TRACE(u.what);
        Bytes out;
        qm_encoder_state s;
        s.byte_sink = collect;
        s.sink_context = &out;
        qm_encoder_reset(&s, 0);
        s.contexts[7] = u.before;
        s.a = u.a;
        qm_encode(&s, 7, u.bit);
        EXPECT_EQ(s.contexts[7], u.after);
        s.contexts[7] = 0;
        EXPECT_EQ(std::count(s.contexts, s.contexts + QM_CONTEXTS, 0), QM_CONTEXTS)
            << "another context byte changed";
    }
}

// ---- byte-exact vectors -----------------------------------------------------

struct EncoderVector {
    const char *what;
    std::vector<int> bits;
    Bytes code;
};

const EncoderVector kEncoderVectors[] = {
    {"reset and flush", {}, {}},
    {"one 0", {0}, {}},
    {"one 1", {1}, {0xC0}},
    {"100 zeros", std::vector<int>(100, 0), {0x50}},
    {"100 ones", std::vector<int>(100, 1), {0xA8}},
    {"the bits of abc: a pending 0xFF written with its stuffing", kAbcBits, kAbcCode},
};

TEST(EncoderVectors, DecisionsInOneFreshContextGiveTheseBytes)
{
    for (const EncoderVector &v : kEncoderVectors) {
        SCOPED_TRACE(v.what);
        for (Path path : {Path::Public, Path::Inline}) {
            EXPECT_EQ(encode(in_context_0(v.bits), path).bytes, v.code);
            // Only the lowest bit of a decision counts.
            Decisions noisy = in_context_0(v.bits);
            for (Decision &x : noisy)
                x.bit |= 0x7E;
            EXPECT_EQ(encode(noisy, path).bytes, v.code);
        }
    }
}

struct DecoderVector {
    const char *what;
    Bytes input;
    std::vector<int> bits;       // expected decisions, all in context 0
    bool report_marker;
    bool byte_by_byte;
    size_t next_after_last;      // input_next after the last decision
    size_t reports_before_max;   // decisions returned before the -2, at most
    std::vector<size_t> next_after; // input_next after each decision (if given)
};

std::vector<int> zero_then_ones(size_t n)
{
    std::vector<int> bits(n, 1);
    bits[0] = 0;
    return bits;
}

// An empty stripe: the marker alone.  An all-zero code in a fresh context
// decodes as 0, 1, 1, 1, ...; the decoder never moves past the marker.
const DecoderVector kDecoderVectors[] = {
    {"abc", kAbcCode + kMarker, kAbcBits, false, false, 5, 23, {}},
    {"abc, marker reported", kAbcCode + kMarker, kAbcBits, true, false, 5, 23, {}},
    {"abc, one byte per window", kAbcCode + kMarker, kAbcBits, false, true, 5, 23, {}},
    {"abc, one byte per window, marker reported", kAbcCode + kMarker, kAbcBits, true, true, 5,
     23, {}},
    {"marker first", kMarker, zero_then_ones(20), false, false, 0, 0,
     std::vector<size_t>(20, 0)},
    {"marker first, reported", kMarker, zero_then_ones(20), true, false, 0, 0,
     std::vector<size_t>(20, 0)},
    {"marker first, one byte per window", kMarker, zero_then_ones(20), true, true, 0, 0,
     std::vector<size_t>(20, 0)},
};

TEST(DecoderVectors, CodedBytesAndAMarkerGiveTheseDecisions)
{
    for (const DecoderVector &v : kDecoderVectors) {
        for (Path path : {Path::Public, Path::Inline}) {
            SCOPED_TRACE(std::string(v.what) + (path == Path::Inline ? ", inline" : ""));
            Cuts cuts = v.byte_by_byte ? byte_by_byte(v.input.size()) : whole(v.input.size());
            Decoded d = decode(v.input, all_in_context_0(v.bits.size()), cuts, v.report_marker,
                               path);
            ASSERT_EQ(d.fault, "");
            EXPECT_EQ(d.decisions, v.bits);
            EXPECT_EQ(d.next_after.back(), v.next_after_last);
            EXPECT_EQ(d.ct_after_last, -1) << "the marker was not met by the last decision";
            EXPECT_EQ(d.marker_reports, v.report_marker ? 1 : 0);
            if (v.report_marker) {
                EXPECT_LE(d.decisions_before_report, v.reports_before_max);
            }
            if (!v.next_after.empty()) {
                EXPECT_EQ(d.next_after, v.next_after);
            }
        }
    }
}

TEST(DecoderVectors, AnEscAtTheEndOfTheWindowWaitsForTheNextByte)
{
    const Bytes input = {0x38, 0xFF};
    qm_decoder_state s;
    qm_decoder_reset(&s, 0);
    s.input_next = input.data();
    s.input_limit = input.data() + input.size();
    EXPECT_EQ(qm_decode(&s, 0), -1);
    EXPECT_EQ(s.input_next, input.data() + 1);
    EXPECT_EQ(s.contexts[0], 0);
}

TEST(DecoderVectors, OneByteWindowsUseAnEscOnlyWithTheByteAfterIt)
{
    // After each -1 the offset of input_next, when the window ends at 1..7.
    const Bytes input = kAbcCode + kMarker;
    std::vector<size_t> used;
    qm_decoder_state s;
    qm_decoder_reset(&s, 0);
    size_t end = 1;
    s.input_next = input.data();
    s.input_limit = input.data() + end;
    for (int bit : kAbcBits) {
        int r;
        while ((r = qm_decode(&s, 0)) == -1) {
            used.push_back(static_cast<size_t>(s.input_next - input.data()));
            s.input_limit = input.data() + ++end;
        }
        ASSERT_EQ(r, bit);
    }
    // The ESC of the stuffed pair (offset 1) and of the marker (offset 5) are
    // left unread, twice each: when the window ends before them and when
    // they end the window.
    EXPECT_EQ(used, (std::vector<size_t>{1, 1, 3, 4, 5, 5}));
    EXPECT_EQ(s.input_next, input.data() + 5);
}

// ---- round trips ------------------------------------------------------------

// A source of decisions: `contexts` distinct contexts spread over 0..4095,
// each with its own probability of a 1.
Decisions generate(std::mt19937 &rng, size_t n, int contexts, double p_low, double p_high)
{
    std::vector<int> cx(contexts);
    std::vector<double> p(contexts);
    std::uniform_int_distribution<int> any_cx(0, QM_CONTEXTS - 1);
    std::uniform_real_distribution<double> prob(p_low, p_high);
    std::bernoulli_distribution flip(0.5);
    for (int i = 0; i < contexts; i++) {
        cx[i] = any_cx(rng);
        // Skewed either way, so both MPS values occur.
        p[i] = flip(rng) ? prob(rng) : 1.0 - prob(rng);
    }
    std::uniform_int_distribution<int> pick(0, contexts - 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Decisions d(n);
    for (size_t i = 0; i < n; i++) {
        int k = pick(rng);
        d[i] = {cx[k], u(rng) < p[k] ? 1 : 0};
    }
    return d;
}

// Long runs in one context with rare flips: the interval keeps shrinking
// the same way, which drives C to long strings of one bits.
Decisions runs(std::mt19937 &rng, size_t n)
{
    Decisions d;
    std::uniform_int_distribution<int> len(1, 3000);
    std::uniform_int_distribution<int> bit(0, 1);
    while (d.size() < n) {
        int b = bit(rng), cx = bit(rng);
        for (int k = len(rng); k > 0 && d.size() < n; k--)
            d.push_back({cx, b});
    }
    return d;
}

struct Source {
    const char *what;
    int sequences;
    size_t max_len;
    int contexts;
    double p_low, p_high; // probability of the LPS
    bool runs;
};

const Source kSources[] = {
    {"skewed, few contexts", 40, 6000, 4, 0.005, 0.05, false},
    {"skewed, many contexts", 40, 6000, 1024, 0.01, 0.2, false},
    {"uniform, all contexts", 40, 4000, 4096, 0.5, 0.5, false},
    {"uniform, one context", 40, 4000, 1, 0.5, 0.5, false},
    {"moderate, few contexts", 40, 4000, 8, 0.2, 0.45, false},
    {"long runs", 40, 20000, 2, 0, 0, true},
};

std::vector<int> contexts_of(const Decisions &d)
{
    std::vector<int> cx;
    for (const Decision &x : d)
        cx.push_back(x.cx);
    return cx;
}

std::vector<int> bits_of(const Decisions &d)
{
    std::vector<int> bits;
    for (const Decision &x : d)
        bits.push_back(x.bit);
    return bits;
}

// Decodes `e` (the coding of `d`) followed by a marker in every way of
// windowing and checks the whole contract of the pair.
void check_round_trip(const Decisions &d, const Encoded &e, std::mt19937 &rng,
                      qm_decoder_state *kept = nullptr)
{
    ASSERT_TRUE(stuffed(e.bytes));
    ASSERT_EQ(e.buffer_held_ff, 0) << "the held-back byte was 0xFF";
    ASSERT_EQ(e.carried_run_not_zero, 0) << "a carried pending byte was not written as 0x00";
    const Bytes input = e.bytes + kMarker;
    const std::vector<int> cx = contexts_of(d), bits = bits_of(d);
    qm_decoder_state saved;
    if (kept)
        saved = *kept;
    const Cuts cut_kinds[] = {whole(input.size()), byte_by_byte(input.size()),
                              random_cuts(input.size(), rng)};
    int variant = 0;
    for (const Cuts &cuts : cut_kinds) {
        for (bool report : {false, true}) {
            SCOPED_TRACE("window kind " + std::to_string(variant / 2) +
                         (report ? ", marker reported" : ""));
            Path path = variant % 3 == 0 ? Path::Public
                        : variant % 3 == 1 ? Path::Inline
                                           : Path::Mixed;
            variant++;
            if (kept)
                *kept = saved;
            Decoded r = decode(input, cx, cuts, report, path, &e.context_after, kept);
            ASSERT_EQ(r.fault, "");
            ASSERT_EQ(r.decisions, bits);
            if (d.empty())
                continue;
            // Every byte before the marker was used by the last decision, and
            // the marker was met by then.
            EXPECT_EQ(r.next_after.back(), e.bytes.size());
            EXPECT_EQ(r.ct_after_last, -1);
            if (report) {
                EXPECT_EQ(r.marker_reports, 1);
                EXPECT_LT(r.decisions_before_report, d.size())
                    << "the marker was reported only after the last decision";
            } else {
                EXPECT_EQ(r.marker_reports, 0);
            }
        }
    }
}

TEST(RoundTrip, EveryDecisionComesBackFromEveryWindowing)
{
    std::mt19937 rng(20240611);
    int carries = 0;
    for (const Source &src : kSources) {
        for (int k = 0; k < src.sequences; k++) {
            SCOPED_TRACE(std::string(src.what) + ", sequence " + std::to_string(k));
            // Short sequences too: the flush paths differ most there.
            size_t n = k < 8 ? static_cast<size_t>(k) * 3
                             : std::uniform_int_distribution<size_t>(0, src.max_len)(rng);
            Decisions d = src.runs ? runs(rng, n)
                                   : generate(rng, n, src.contexts, src.p_low, src.p_high);
            Path path = k % 3 == 0 ? Path::Public : k % 3 == 1 ? Path::Inline : Path::Mixed;
            Encoded e = encode(d, path);
            carries += e.carries_through_pending;
            check_round_trip(d, e, rng);
            if (HasFatalFailure())
                return;
        }
    }
    // The carry that turns pending 0xFF bytes into 0x00 is rare; make sure
    // the sources above really reach it.
    EXPECT_GT(carries, 0);
}

void discard(int, void *) {}

// Where the carry through the pending bytes happens.
enum class CarryAt {
    Coding,            // while coding, when a byte is taken from C
    FlushOnBoundary,   // in the flush, whose final value is the carry point itself
    FlushPastBoundary, // in the flush, with C already past the carry point
};

// Decisions steered so that the encoder holds back `run` bytes 0xFF and
// then carries through them.  A carry into the held-back byte happens when
// C reaches B = 2^(27 - ct); while B lies strictly inside the interval
// [C, C + A) every byte taken from C is 0xFF and stays pending.  Steering
// picks the sub-interval that keeps B inside until `run` bytes are pending,
// then the upper one until C passes B.
Decisions towards_carry(std::mt19937 &rng, int run, CarryAt at)
{
    Decisions d;
    qm_encoder_state s;
    s.byte_sink = discard;
    s.sink_context = nullptr;
    qm_encoder_reset(&s, 0);
    std::uniform_int_distribution<int> random_bit(0, 1), random_cx(0, 3);
    bool pushed = false;
    while (d.size() < 200000) {
        int cx = random_cx(rng);
        unsigned b = s.contexts[cx];
        int mps = static_cast<int>(b >> 7);
        uint32_t lsz = qm_lsz_table[b & 0x7F];
        uint32_t split = s.c + (s.a - lsz);
        int upper = (s.a - lsz >= lsz) ? 1 - mps : mps; // the exchange swaps the parts
        uint32_t boundary = 1u << (27 - s.ct);
        bool inside = s.buffer >= 0 && s.c < boundary && boundary < s.c + s.a;
        if (pushed && !inside) {
            if (at == CarryAt::FlushPastBoundary)
                return d; // C is past B and no byte has been taken since
            break;
        }
        int keep_inside = boundary < split ? 1 - upper : upper;
        int bit;
        if (inside && s.sc >= run) {
            if (at == CarryAt::FlushOnBoundary)
                return d;
            // The upper part has size LSZ; for the flush to see the carry,
            // its renormalisation must not reach the next byte.
            int shifts = 0;
            for (uint32_t a = lsz; a < 0x8000; a <<= 1)
                shifts++;
            bool push = at == CarryAt::Coding || s.ct > shifts;
            bit = push ? upper : keep_inside;
            pushed = pushed || push;
        } else if (inside && d.size() >= 64) {
            bit = keep_inside;
        } else {
            bit = random_bit(rng);
        }
        d.push_back({cx, bit});
        qm_encode(&s, cx, bit);
    }
    for (int k = 0; k < 100; k++)
        d.push_back({random_cx(rng), random_bit(rng)});
    return d;
}

Bytes with_stuffing(int byte)
{
    return byte == 0xFF ? Bytes{0xFF, 0x00} : Bytes{static_cast<uint8_t>(byte)};
}

TEST(RoundTrip, ACarryTurnsPendingBytes0xFFInto0x00)
{
    std::mt19937 rng(7);
    for (int run : {1, 2, 3, 8, 30}) {
        for (CarryAt at : {CarryAt::Coding, CarryAt::FlushOnBoundary, CarryAt::FlushPastBoundary}) {
            SCOPED_TRACE(std::to_string(run) + " pending, carry case " +
                         std::to_string(static_cast<int>(at)));
            Decisions d = towards_carry(rng, run, at);
            Encoded e = encode(d);
            EXPECT_GE(e.carries_through_pending, 1);
            EXPECT_GE(e.longest_carried_run, run);
            if (at != CarryAt::Coding) {
                // The held-back byte plus one, then the pending bytes as
                // zeros, which are left out when nothing else follows them.
                ASSERT_GE(e.held_at_flush, 0);
                Bytes head = with_stuffing(e.held_at_flush + 1);
                if (at == CarryAt::FlushOnBoundary) {
                    EXPECT_EQ(e.flushed, head);
                } else {
                    head.insert(head.end(), e.pending_at_flush, 0x00);
                    ASSERT_GT(e.flushed.size(), head.size());
                    EXPECT_EQ(Bytes(e.flushed.begin(), e.flushed.begin() + head.size()), head);
                }
            }
            check_round_trip(d, e, rng);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(RoundTrip, StatisticsCarryOverSegmentsWhenKept)
{
    // Like stripes of one image: each segment starts the coder afresh but
    // keeps the context bytes that the previous one left.
    std::mt19937 rng(99);
    qm_encoder_state enc;
    qm_decoder_state dec;
    qm_encoder_reset(&enc, 0);
    qm_decoder_reset(&dec, 0);
    for (int seg = 0; seg < 12; seg++) {
        SCOPED_TRACE("segment " + std::to_string(seg));
        Decisions d = generate(rng, seg * 200, 16, 0.01, 0.1);
        Encoded e = encode(d, Path::Public, &enc);
        check_round_trip(d, e, rng, &dec);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(memcmp(enc.contexts, dec.contexts, QM_CONTEXTS), 0);
    }
}

TEST(Reset, ClearsStatisticsUnlessKeptAndTurnsMarkerReportingOff)
{
    qm_decoder_state dec;
    memset(&dec, 0x5A, sizeof dec);
    qm_decoder_reset(&dec, 1);
    EXPECT_EQ(dec.contexts[4095], 0x5A);
    EXPECT_EQ(dec.report_marker, 0);
    qm_decoder_reset(&dec, 0);
    EXPECT_EQ(std::count(dec.contexts, dec.contexts + QM_CONTEXTS, 0), QM_CONTEXTS);

    qm_encoder_state enc;
    memset(&enc, 0x5A, sizeof enc);
    qm_encoder_reset(&enc, 1);
    EXPECT_EQ(enc.contexts[4095], 0x5A);
    qm_encoder_reset(&enc, 0);
    EXPECT_EQ(std::count(enc.contexts, enc.contexts + QM_CONTEXTS, 0), QM_CONTEXTS);
}

} // namespace
