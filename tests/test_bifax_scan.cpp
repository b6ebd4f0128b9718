// SPDX-License-Identifier: MIT
// The marker scanner: exact events for hand-made streams (every kind of
// marker, stuffing, ESC bytes in a COMMENT payload, input ending inside the
// header, a marker, a segment or a payload), events for encoder-made streams
// matching what the encoder wrote call by call, and arbitrary bytes whose
// events account for every byte.  Every stream is also scanned whole, one
// byte at a time and in random pieces, which must change nothing.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bifax/bifax.h"
#include "bifax/bifax_scan.h"
#include "support/decode_util.h"
#include "support/encode_util.h"

namespace {

using bifax::MarkerScanner;

std::string hex(const uint8_t *bytes, size_t count)
{
    std::string s;
    char h[4];
    for (size_t i = 0; i < count; i++) {
        snprintf(h, sizeof h, "%02x", bytes[i]);
        s += h;
    }
    return s;
}

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string code_name(uint8_t code)
{
    const char *name = MarkerScanner::name(code);
    return name != nullptr ? name : "0x" + hex(&code, 1);
}

// The events as lines.  Coded bytes and COMMENT payload pieces in a row are
// joined, since how they are cut depends on how the input arrives.  Also
// checks that each event's offset is the next byte not yet accounted for.
class Recorder : public bifax::ScanSink {
public:
    std::vector<std::string> events;
    std::vector<std::pair<uint64_t, uint8_t>> markers; // offset and code of each marker
    Bytes header_bytes;
    uint64_t accounted = 0; // bytes the events stand for

    void header(const uint8_t *bih) override
    {
        header_bytes.assign(bih, bih + BIFAX_BIH_LEN);
        events.push_back("header");
        accounted += BIFAX_BIH_LEN;
    }
    void coded(uint64_t bytes) override
    {
        accounted += bytes;
        if (!events.empty() && events.back().compare(0, 6, "coded ") == 0)
            bytes += std::stoull(events.back().substr(6)), events.pop_back();
        events.push_back("coded " + std::to_string(bytes));
    }
    void marker(uint64_t offset, uint8_t code) override
    {
        at(offset, code, 2);
        events.push_back(std::to_string(offset) + " " + code_name(code));
    }
    void segment_start(uint64_t offset, uint8_t code) override
    {
        at(offset, code, 0);
        events.push_back("start " + std::to_string(offset) + " " + code_name(code));
    }
    void newlen(uint64_t offset, uint32_t height) override
    {
        at(offset, BIFAX_NEWLEN, 6);
        events.push_back(std::to_string(offset) + " NEWLEN " + std::to_string(height));
    }
    void atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty) override
    {
        at(offset, BIFAX_ATMOVE, 8);
        events.push_back(std::to_string(offset) + " ATMOVE " + std::to_string(row) + " " + std::to_string(tx) + " " +
                         std::to_string(ty));
    }
    void comment(uint64_t offset, uint32_t length) override
    {
        at(offset, BIFAX_COMMENT, 6);
        events.push_back(std::to_string(offset) + " COMMENT " + std::to_string(length));
    }
    void comment_data(const uint8_t *bytes, uint32_t count) override
    {
        EXPECT_GT(count, 0u);
        std::string data = hex(bytes, count);
        if (!events.empty() && events.back().compare(0, 5, "data ") == 0)
            data = events.back().substr(5) + data, events.pop_back();
        events.push_back("data " + data);
        accounted += count;
    }
    void comment_end() override { events.push_back("end"); }

private:
    // A marker at `offset`: the events so far stand for every byte before
    // it, unless it is the completion of the segment started there.
    void at(uint64_t offset, uint8_t code, uint64_t bytes)
    {
        if (markers.empty() || markers.back().first != offset) {
            EXPECT_EQ(offset, accounted) << code_name(code);
            markers.emplace_back(offset, code);
        }
        accounted += bytes;
    }
};

const char *open_name(MarkerScanner::Open open)
{
    static const char *const names[] = {"NONE", "MARKER", "SEGMENT", "PAYLOAD", "HEADER"};
    return names[open];
}

struct Scan {
    std::vector<std::string> events; // ending in the open state and the offset
    Bytes header_bytes;
};

// Scans `bie` cut at `cuts` (ascending offsets), checking on the way that
// the events account for every byte and name the markers at their offsets.
Scan scan(const Bytes &bie, const std::vector<size_t> &cuts)
{
    Recorder r;
    MarkerScanner scanner(r);
    size_t pos = 0;
    for (size_t i = 0; i <= cuts.size(); i++) {
        const size_t end = i < cuts.size() ? cuts[i] : bie.size();
        scanner.scan(bie.data() + pos, static_cast<uint32_t>(end - pos));
        pos = end;
        EXPECT_EQ(scanner.offset(), pos);
    }
    for (const auto &m : r.markers) {
        EXPECT_EQ(bie.at(m.first), BIFAX_ESC);
        EXPECT_EQ(bie.at(m.first + 1), m.second);
    }
    // What is left open accounts for the rest.
    const MarkerScanner::Open open = scanner.open();
    uint64_t rest = 0;
    if (open == MarkerScanner::HEADER)
        rest = scanner.offset();
    else if (open == MarkerScanner::MARKER)
        rest = 1;
    else if (open == MarkerScanner::SEGMENT)
        rest = scanner.offset() - scanner.open_offset();
    EXPECT_EQ(r.accounted + rest, bie.size());

    Scan s;
    s.events = std::move(r.events);
    const uint8_t code = scanner.open_code();
    s.events.push_back(std::string("open ") + open_name(open) + " " + std::to_string(scanner.open_offset()) + " " +
                       hex(&code, 1));
    s.events.push_back("offset " + std::to_string(scanner.offset()));
    s.header_bytes = std::move(r.header_bytes);
    return s;
}

// Scans whole, one byte at a time and in random pieces; expects the same
// events every way and returns them.
Scan scan_every_way(const Bytes &bie, std::mt19937 &rng)
{
    const Scan whole = scan(bie, {});
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < bie.size(); i++)
        every_byte.push_back(i);
    EXPECT_EQ(scan(bie, every_byte).events, whole.events) << "one byte at a time";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(scan(bie, random_cuts(bie.size(), rng)).events, whole.events) << "random pieces";
    return whole;
}

// ---- hand-made streams ------------------------------------------------------

struct Case {
    const char *what;
    Bytes bie;
    std::vector<std::string> events;
};

std::vector<Case> cases()
{
    const Bytes head = bih(16, 6, BIFAX_VLENGTH | BIFAX_TPBON, 2);
    return {
        {"every kind of marker; stuffing is coded data; ESC bytes in a COMMENT are payload; scanning goes on "
         "after ABORT",
         head + Bytes{0x12, 0xFF, 0x00, 0x34} + sdnorm() + comment({0xFF, 0x02, 0xFF}) + atmove(3, 0xFE, 2) +
             newlen(5) + Bytes{0x56} + sdrst() + Bytes{0xFF, 0x01, 0xFF, 0x04, 0x78},
         {"header", "coded 4", "24 SDNORM", "start 26 COMMENT", "26 COMMENT 3", "data ff02ff", "end",
          "start 35 ATMOVE", "35 ATMOVE 3 -2 2", "start 43 NEWLEN", "43 NEWLEN 5", "coded 1", "50 SDRST",
          "52 0x01", "54 ABORT", "coded 1", "open NONE 57 ff", "offset 57"}},
        {"stuffing right after the header and right before a marker", head + Bytes{0xFF, 0x00, 0xFF, 0x00} + sdnorm(),
         {"header", "coded 4", "24 SDNORM", "open NONE 26 ff", "offset 26"}},
        {"an ESC after an ESC is the marker's code", head + Bytes{0xFF, 0xFF, 0x02},
         {"header", "20 0xff", "coded 1", "open NONE 23 ff", "offset 23"}},
        {"an empty COMMENT ends at once", head + comment({}) + sdnorm(),
         {"header", "start 20 COMMENT", "20 COMMENT 0", "end", "26 SDNORM", "open NONE 28 ff", "offset 28"}},
        {"a COMMENT whose payload is one ESC after another",
         head + comment({0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x07, 0, 0, 0, 0}) + sdnorm(),
         {"header", "start 20 COMMENT", "20 COMMENT 10", "data ffffff00ff0700000000", "end", "36 SDNORM",
          "open NONE 38 ff", "offset 38"}},
        {"nothing", {}, {"open HEADER 0 ff", "offset 0"}},
        {"input ending inside the header", Bytes(head.begin(), head.begin() + 11),
         {"open HEADER 0 ff", "offset 11"}},
        {"the header alone", head, {"header", "open NONE 20 ff", "offset 20"}},
        {"input ending after an ESC", head + Bytes{0x12, 0xFF},
         {"header", "coded 1", "open MARKER 21 ff", "offset 22"}},
        {"input ending inside a NEWLEN", head + Bytes{0xFF, 0x05, 0, 0, 0},
         {"header", "start 20 NEWLEN", "open SEGMENT 20 05", "offset 25"}},
        {"input ending inside an ATMOVE", head + Bytes{0xFF, 0x06, 0, 0, 0, 1, 0},
         {"header", "start 20 ATMOVE", "open SEGMENT 20 06", "offset 27"}},
        {"input ending inside a COMMENT's length", head + Bytes{0xFF, 0x07, 0},
         {"header", "start 20 COMMENT", "open SEGMENT 20 07", "offset 23"}},
        {"input ending inside a COMMENT's payload that holds ESC bytes",
         head + comment_head(0xFFFFFFFF) + Bytes{0xFF, 0x02, 0xFF},
         {"header", "start 20 COMMENT", "20 COMMENT 4294967295", "data ff02ff", "open PAYLOAD 20 07",
          "offset 29"}},
        {"input ending right after a COMMENT's length", head + comment_head(1),
         {"header", "start 20 COMMENT", "20 COMMENT 1", "open PAYLOAD 20 07", "offset 26"}},
    };
}

TEST(MarkerScanner, HandMadeStreamsGiveTheirEventsHoweverTheyArrive)
{
    std::mt19937 rng(11);
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        const Scan whole = scan_every_way(c.bie, rng);
        EXPECT_EQ(whole.events, c.events);
        if (c.bie.size() >= BIFAX_BIH_LEN) {
            EXPECT_EQ(whole.header_bytes, Bytes(c.bie.begin(), c.bie.begin() + BIFAX_BIH_LEN));
        }
        // Every cut into two pieces.
        for (size_t cut = 1; cut < c.bie.size(); cut++)
            EXPECT_EQ(scan(c.bie, {cut}).events, whole.events) << "cut at " << cut;
    }
}

TEST(MarkerScanner, NamesEveryMarkerCodeAndNoOther)
{
    const std::vector<std::pair<uint8_t, std::string>> named = {
        {BIFAX_STUFF, "STUFF"},   {BIFAX_SDNORM, "SDNORM"}, {BIFAX_SDRST, "SDRST"},     {BIFAX_ABORT, "ABORT"},
        {BIFAX_NEWLEN, "NEWLEN"}, {BIFAX_ATMOVE, "ATMOVE"}, {BIFAX_COMMENT, "COMMENT"},
    };
    for (int code = 0; code < 256; code++) {
        const char *name = MarkerScanner::name(static_cast<uint8_t>(code));
        std::string expected;
        for (const auto &n : named)
            if (n.first == code)
                expected = n.second;
        EXPECT_EQ(name != nullptr ? std::string(name) : std::string(), expected) << code;
    }
}

// ---- encoder-made streams ---------------------------------------------------

// The events the encoder's output calls stand for: it writes the header,
// each marker segment and each COMMENT payload in one call of its own, and
// coded data a byte per call (empty calls stand for nothing).
std::vector<std::string> events_of_calls(const OutputLog &log)
{
    std::vector<std::string> events;
    uint64_t offset = 0, coded = 0;
    bool payload_next = false;
    const auto flush_coded = [&] {
        if (coded != 0)
            events.push_back("coded " + std::to_string(coded));
        coded = 0;
    };
    for (size_t i = 0; i < log.calls.size(); i++) {
        const Bytes &call = log.calls[i];
        if (call.empty())
            continue;
        const std::string at = std::to_string(offset);
        if (i == 0) {
            EXPECT_EQ(call.size(), static_cast<size_t>(BIFAX_BIH_LEN));
            events.push_back("header");
        } else if (payload_next) {
            events.push_back("data " + hex(call.data(), call.size()));
            events.push_back("end");
            payload_next = false;
        } else if (call.size() == 1) {
            coded++;
        } else {
            flush_coded();
            EXPECT_EQ(call[0], BIFAX_ESC);
            const uint8_t code = call[1];
            const uint32_t field = call.size() >= 6 ? be32(call.data() + 2) : 0;
            if (code == BIFAX_SDNORM || code == BIFAX_ABORT) {
                events.push_back(at + " " + code_name(code));
            } else {
                events.push_back("start " + at + " " + code_name(code));
                if (code == BIFAX_NEWLEN)
                    events.push_back(at + " NEWLEN " + std::to_string(field));
                else if (code == BIFAX_ATMOVE)
                    events.push_back(at + " ATMOVE " + std::to_string(field) + " " +
                                     std::to_string(static_cast<int8_t>(call[6])) + " " + std::to_string(call[7]));
                else
                    events.push_back(at + " COMMENT " + std::to_string(field));
                if (code == BIFAX_COMMENT && field == 0)
                    events.push_back("end");
                payload_next = code == BIFAX_COMMENT && field != 0;
            }
        }
        offset += call.size();
    }
    flush_coded();
    events.push_back("open NONE " + std::to_string(offset) + " ff");
    events.push_back("offset " + std::to_string(offset));
    return events;
}

TEST(MarkerScanner, EncodedStreamsGiveTheEventsTheEncoderWrote)
{
    std::mt19937 rng(2025);
    int seen_atmove = 0, seen_newlen = 0, seen_comment = 0, seen_abort = 0, seen_stuffing = 0;
    for (int i = 0; i < 60; i++) {
        SCOPED_TRACE(i);
        const uint32_t width = 1 + rng() % 300, height = 1 + rng() % 80;
        const Image image = make_test_image(width, height, rng);
        EncoderHarness enc(width, (i % 2) ? height + 1 + rng() % 10 : height);
        enc.options(rng() % 2 ? -1 : BIFAX_LRLTWO | BIFAX_VLENGTH, 1 + rng() % 30, -1);
        if (rng() % 2) {
            Bytes payload(rng() % 3 == 0 ? 70 + rng() % 30 : rng() % 8);
            for (uint8_t &b : payload)
                b = static_cast<uint8_t>(rng() % 3 == 0 ? BIFAX_ESC : rng() % 8);
            enc.comment(payload);
        }
        const uint32_t rows = i % 5 == 4 ? height / 2 : height;
        for (uint32_t y = 0; y < rows; y++) {
            enc.row(image[y]);
            if (i % 2 && y == rows / 2)
                enc.set_height(height);
        }
        if (rows < height)
            enc.abort();
        const Bytes bie = enc.log.bytes();
        const Scan s = scan_every_way(bie, rng);
        EXPECT_EQ(s.events, events_of_calls(enc.log));

        for (const std::string &e : s.events) {
            seen_atmove += e.find(" ATMOVE ") != std::string::npos;
            seen_newlen += e.find(" NEWLEN ") != std::string::npos;
            seen_comment += e.find(" COMMENT ") != std::string::npos;
            seen_abort += e.find(" ABORT") != std::string::npos;
        }
        for (size_t k = 0; k + 1 < bie.size(); k++)
            seen_stuffing += bie[k] == BIFAX_ESC && bie[k + 1] == BIFAX_STUFF;
    }
    // The streams exercised what they were made for.
    EXPECT_GT(seen_atmove, 0);
    EXPECT_GT(seen_newlen, 0);
    EXPECT_GT(seen_comment, 0);
    EXPECT_GT(seen_abort, 0);
    EXPECT_GT(seen_stuffing, 0);
}

// ---- arbitrary bytes --------------------------------------------------------

// Bytes rich in ESC and marker codes, with COMMENT lengths now and then
// small enough to end inside the input.  The checks are scan()'s: every
// byte accounted for, every marker where its offset says, the same events
// however the input arrives.
TEST(MarkerScanner, ArbitraryBytesAreAccountedForHoweverTheyArrive)
{
    std::mt19937 rng(9);
    for (int i = 0; i < 300; i++) {
        Bytes bie(rng() % 200);
        for (size_t k = 0; k < bie.size(); k++) {
            const uint32_t pick = rng() % 8;
            bie[k] = static_cast<uint8_t>(pick < 3 ? BIFAX_ESC : pick < 6 ? rng() % 9 : rng());
        }
        for (size_t k = BIFAX_BIH_LEN; k + 6 <= bie.size(); k++)
            if (bie[k] == BIFAX_ESC && bie[k + 1] == BIFAX_COMMENT && rng() % 2)
                bie[k + 2] = bie[k + 3] = bie[k + 4] = 0;
        SCOPED_TRACE(hex(bie.data(), bie.size()));
        scan_every_way(bie, rng);
    }
}

} // namespace
