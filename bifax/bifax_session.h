/* SPDX-License-Identifier: MIT */
/*
 * bifax_session.h - one image's decoder as the language bindings use it
 * (Python, WebAssembly): input in pieces of any size, the line buffer sized
 * from the header as bifaxdec with the same maximum width would size it, a
 * pixel limit checked as rows arrive, and the bytes the decoder consumed
 * shown to a marker scanner.  Internal header: not installed, not exported
 * from the shared library.
 *
 * It allocates nothing itself: the line buffer and the rows go to a
 * SessionSink, which owns all memory.  So memory follows the rows actually
 * delivered, never the height a stream announces.
 *
 *   struct Keeper : bifax::SessionSink { ... };
 *   Keeper keeper;
 *   bifax::Session session(keeper, 8192, 89478485, true);
 *   session.feed(bytes, length);     // as often as pieces come
 *   session.finish();                // at the end of the input
 *   if (session.result() != BIFAX_OK) ...  // a library code, or Session::LIMIT
 *
 * Sink methods must not throw: the library is compiled without exceptions.
 */
#ifndef BIFAX_SESSION_H
#define BIFAX_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "bifax/bifax.h"
#include "bifax/bifax_scan.h"

namespace bifax {

/* Owns a session's memory. */
class SessionSink {
public:
    virtual ~SessionSink() = default;
    /* A line buffer of `bytes` for the width the header announced, or null
     * when it cannot be had (the session then ends with BIFAX_NO_MEMORY). */
    virtual uint8_t *line_buffer(uint32_t bytes) = 0;
    /* A finished row, padding bits clear; false when it cannot be kept (the
     * session then ends with BIFAX_NO_MEMORY). */
    virtual bool row(const uint8_t *row, uint32_t row_bytes) = 0;
};

class Session {
public:
    /* Result of a session stopped by the pixel limit; not a library code
     * (those fit in a byte). */
    static constexpr int LIMIT = 0x100;

    /* max_width: widest image taken (a wider one ends with BIFAX_NO_MEMORY);
     * max_pixels: width x rows delivered may not pass it, 0 = no limit;
     * refuse_announced: also refuse, at the header, a fixed height whose
     * announced pixels pass the limit (for callers that keep the rows). */
    Session(SessionSink &sink, uint64_t max_width, uint64_t max_pixels, bool refuse_announced);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /* Shows the scanner exactly the bytes the decoder consumes. */
    void watch(MarkerScanner *scanner) { scanner_ = scanner; }

    /* Decodes the next piece of input; nothing once the session is done. */
    void feed(const uint8_t *data, size_t length);
    /* Ends the input: a stream still incomplete ends with BIFAX_MORE_INPUT. */
    void finish();

    /* BIFAX_MORE_INPUT while decoding goes on; then the final result. */
    int result() const { return result_; }
    bool done() const { return done_; }
    /* Input bytes the decoder took, the header included. */
    uint64_t consumed() const { return consumed_; }
    uint32_t rows() const { return rows_; }
    bool header_known() const { return header_len_ == BIFAX_BIH_LEN; }
    /* 0 until the header is known. */
    uint32_t width() const;
    uint32_t height() const;

private:
    void start();
    void stop(int result);
    static int on_row(const bifax_decoder_state *state, const uint8_t *row, uint32_t row_bytes, uint32_t row_index,
                      void *context);

    SessionSink &sink_;
    bifax_decoder_state dec_;
    uint8_t header_[BIFAX_BIH_LEN];
    uint32_t header_len_ = 0;
    const uint64_t line_limit_;
    const uint64_t max_pixels_;
    const bool refuse_announced_;
    MarkerScanner *scanner_ = nullptr;
    uint64_t consumed_ = 0;
    uint32_t rows_ = 0;
    int result_ = BIFAX_MORE_INPUT;
    bool done_ = false;
    bool limit_hit_ = false;
};

} // namespace bifax

#endif
