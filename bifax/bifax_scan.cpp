// SPDX-License-Identifier: MIT
/* bifax_scan.cpp - the marker scanner: header, stripe data, marker segments. */
#include "bifax/bifax_scan.h"

#include <string.h>

namespace bifax {

const char *MarkerScanner::name(uint8_t code)
{
    switch (code) {
    case BIFAX_STUFF:
        return "STUFF";
    case BIFAX_SDNORM:
        return "SDNORM";
    case BIFAX_SDRST:
        return "SDRST";
    case BIFAX_ABORT:
        return "ABORT";
    case BIFAX_NEWLEN:
        return "NEWLEN";
    case BIFAX_ATMOVE:
        return "ATMOVE";
    case BIFAX_COMMENT:
        return "COMMENT";
    default:
        return nullptr;
    }
}

MarkerScanner::Open MarkerScanner::open() const
{
    switch (state_) {
    case HEAD:
        return HEADER;
    case ESC:
        return MARKER;
    case FIELDS:
        return SEGMENT;
    case PAYLOAD_BYTES:
        return PAYLOAD;
    default:
        return NONE;
    }
}

uint64_t MarkerScanner::open_offset() const
{
    switch (state_) {
    case HEAD:
        return 0;
    case DATA:
        return offset_;
    default:
        return marker_offset_;
    }
}

uint8_t MarkerScanner::open_code() const
{
    return state_ == FIELDS || state_ == PAYLOAD_BYTES ? code_ : static_cast<uint8_t>(BIFAX_ESC);
}

// Bytes may arrive split at any point, even between ESC and its code byte, because the state and
// partial fields carry over between calls. Each pass of the loop handles one state, and offset_
// advances by every byte consumed.
void MarkerScanner::scan(const uint8_t *data, uint32_t length)
{
    if (length == 0)
        return;
    const uint8_t *p = data;
    const uint8_t *const limit = data + length;
    while (p < limit) {
        const uint32_t avail = static_cast<uint32_t>(limit - p);
        switch (state_) {
        case HEAD:
        case FIELDS: {
            // Takes only what the open header or fields still need. For example, with need_ 6,
            // have_ 2 and 3 bytes available, it takes 3, have_ becomes 5 and it waits for the next
            // call.
            const uint32_t take = need_ - have_ < avail ? need_ - have_ : avail;
            memcpy(bytes_ + have_, p, take);
            have_ += take;
            p += take;
            offset_ += take;
            if (have_ < need_)
                break;
            if (state_ == HEAD) {
                state_ = DATA;
                sink_.header(bytes_);
            } else {
                fields_complete();
            }
            break;
        }
        case DATA: {
            // A run of coded bytes up to the next ESC is reported in one call. The ESC itself is
            // not reported as coded; its position is kept in marker_offset_.
            const uint8_t *esc = static_cast<const uint8_t *>(memchr(p, BIFAX_ESC, avail));
            const uint8_t *stop = esc != nullptr ? esc : limit;
            if (stop != p) {
                sink_.coded(static_cast<uint64_t>(stop - p));
                offset_ += static_cast<uint64_t>(stop - p);
                p = stop;
            }
            if (esc != nullptr) {
                // Post-increment: marker_offset_ gets the ESC's own offset, and offset_ then
                // counts past it.
                marker_offset_ = offset_++;
                p++;
                state_ = ESC;
            }
            break;
        }
        case ESC:
            offset_++;
            take_code(*p++);
            break;
        case PAYLOAD_BYTES: {
            const uint32_t take = payload_left_ < avail ? payload_left_ : avail;
            sink_.comment_data(p, take);
            p += take;
            offset_ += take;
            payload_left_ -= take;
            if (payload_left_ == 0) {
                state_ = DATA;
                sink_.comment_end();
            }
            break;
        }
        }
    }
}

void MarkerScanner::take_code(uint8_t code)
{
    // Each early return below leaves the scanner in DATA. STUFF reports both the ESC and its code
    // byte as two bytes of coded data.
    state_ = DATA;
    code_ = code;
    switch (code) {
    case BIFAX_STUFF:
        sink_.coded(2);
        return;
    case BIFAX_NEWLEN:
    case BIFAX_COMMENT:
        need_ = 4; /* height, or payload length */
        break;
    case BIFAX_ATMOVE:
        need_ = 6; /* row, tx, ty */
        break;
    // These carry no fields, so they are reported at once.
    default: /* SDNORM, SDRST, ABORT, unknown */
        sink_.marker(marker_offset_, code);
        return;
    }
    have_ = 0;
    state_ = FIELDS;
    sink_.segment_start(marker_offset_, code);
}

void MarkerScanner::fields_complete()
{
    state_ = DATA;
    switch (code_) {
    case BIFAX_NEWLEN:
        sink_.newlen(marker_offset_, be32(bytes_));
        return;
    case BIFAX_ATMOVE:
        // Field layout: a big-endian 32-bit row, then tx read as a signed byte, then ty.
        sink_.atmove(marker_offset_, be32(bytes_), static_cast<int8_t>(bytes_[4]), bytes_[5]);
        return;
    default:
        // COMMENT: the four fields give the payload length. A zero length ends the comment here
        // without entering PAYLOAD_BYTES.
        payload_left_ = be32(bytes_);
        sink_.comment(marker_offset_, payload_left_);
        if (payload_left_ != 0)
            state_ = PAYLOAD_BYTES;
        else
            sink_.comment_end();
        return;
    }
}

} // namespace bifax
