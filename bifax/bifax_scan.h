/* SPDX-License-Identifier: MIT */
/*
 * bifax_scan.h - finds the header and the marker segments of a stream as
 * its bytes arrive, for the programs and bindings that report on a stream
 * (bifaxinfo, the Python info()).  Internal header: not installed, not
 * exported from the shared library.
 *
 * A byte-level state machine in fixed memory: no allocation, no output of
 * its own.  It does not decode: ESC 0x00 inside coded data is stuffing, a
 * COMMENT payload is skipped whole (an ESC in it is no marker), every other
 * marker code is reported as found.  What it finds goes to a ScanSink in
 * stream order; the events are the same however the input is cut into
 * pieces.  Feed it only the bytes a decoder consumed to stop where the
 * decoder stopped.
 *
 *   struct Lister : bifax::ScanSink {
 *       void header(const uint8_t *bih) override { ... }
 *       void marker(uint64_t offset, uint8_t code) override {
 *           const char *name = bifax::MarkerScanner::name(code);  // null: unknown
 *           ...
 *       }
 *       ...  // coded, newlen, atmove, comment, comment_data, comment_end
 *   };
 *   Lister lister;
 *   bifax::MarkerScanner scanner(lister);
 *   scanner.scan(stream, length);          // or piece by piece
 *   if (scanner.open() != bifax::MarkerScanner::NONE)
 *       ...  // cut short at scanner.open_offset()
 *
 * Sink methods must not throw: the library is compiled without exceptions.
 */
#ifndef BIFAX_SCAN_H
#define BIFAX_SCAN_H

#include <stdint.h>

#include "bifax/bifax.h"

namespace bifax {

/* A big-endian 32-bit field of the header or of a marker segment. */
inline uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

/* Receives what MarkerScanner finds, in stream order.  Offsets are byte
 * offsets of the marker's ESC byte (the header is at offset 0). */
class ScanSink {
public:
    virtual ~ScanSink() = default;
    /* The 20 header bytes, once complete. */
    virtual void header(const uint8_t *bih) = 0;
    /* Stripe data bytes (a stuffed ESC 0x00 counts 2). */
    virtual void coded(uint64_t bytes) = 0;
    /* SDNORM, SDRST, ABORT and unknown codes. */
    virtual void marker(uint64_t offset, uint8_t code) = 0;
    /* A NEWLEN, ATMOVE or COMMENT marker has begun; its fields follow (and
     * may never come).  For sinks whose output depends on when a marker
     * first shows, not only on the finished segment. */
    virtual void segment_start(uint64_t, uint8_t) {}
    virtual void newlen(uint64_t offset, uint32_t height) = 0;
    virtual void atmove(uint64_t offset, uint32_t row, int tx, uint8_t ty) = 0;
    /* The COMMENT header; its payload follows in comment_data. */
    virtual void comment(uint64_t offset, uint32_t length) = 0;
    /* The payload, in pieces; total == length unless the input ends. */
    virtual void comment_data(const uint8_t *bytes, uint32_t count) = 0;
    /* Payload complete (also right after comment() when length is 0). */
    virtual void comment_end() = 0;
};

class MarkerScanner {
public:
    explicit MarkerScanner(ScanSink &sink) : sink_(sink) {}
    MarkerScanner(const MarkerScanner &) = delete;
    MarkerScanner &operator=(const MarkerScanner &) = delete;

    /* The next bytes of the stream, from offset 0 (header included).  data
     * may be null when length is 0. */
    void scan(const uint8_t *data, uint32_t length);

    /* What the input left open at its end: nothing, a lone ESC, a NEWLEN,
     * ATMOVE or COMMENT segment cut short, a COMMENT payload cut short, or
     * the header cut short. */
    enum Open { NONE, MARKER, SEGMENT, PAYLOAD, HEADER };
    Open open() const;
    /* The open marker's ESC offset (0 for HEADER, offset() for NONE). */
    uint64_t open_offset() const;
    /* The open segment's marker code (SEGMENT, PAYLOAD); ESC otherwise. */
    uint8_t open_code() const;
    /* Bytes scanned so far. */
    uint64_t offset() const { return offset_; }

    /* "SDNORM", "SDRST", "ABORT", "NEWLEN", "ATMOVE", "COMMENT", "STUFF";
     * null for unknown codes. */
    static const char *name(uint8_t code);

private:
    enum State { HEAD, DATA, ESC, FIELDS, PAYLOAD_BYTES };

    void take_code(uint8_t code);
    void fields_complete();

    ScanSink &sink_;
    State state_ = HEAD;
    uint64_t offset_ = 0;        /* stream offset of the next byte */
    uint64_t marker_offset_ = 0; /* ESC of the marker being read */
    uint8_t code_ = BIFAX_ESC;   /* its code, once read */
    uint8_t bytes_[BIFAX_BIH_LEN]; /* the header, then a segment's fields */
    uint32_t have_ = 0;          /* of bytes_ */
    uint32_t need_ = BIFAX_BIH_LEN;
    uint32_t payload_left_ = 0;
};

} // namespace bifax

#endif /* BIFAX_SCAN_H */
