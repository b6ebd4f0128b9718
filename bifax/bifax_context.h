/* SPDX-License-Identifier: MIT */
/*
 * bifax_context.h - context formation shared by the encoder and decoder.
 * Internal header.
 *
 * Both halves keep the same three registers while they walk a row:
 *   cur:  pixels of the current row already coded, cur(x-1) in bit 0,
 *         cur(x-1-k) in bit k;
 *   up:   window on the row above, up(x) in bit 15, up(x-k) in bit 15+k,
 *         up(x+k) in bit 15-k (loaded one byte ahead of x);
 *   up2:  the same window on the row two above.
 * The 10-bit context is then a few shifts and masks; the AT pixel, when it
 * is not at its default position up(x+2), is passed in as a bit.
 */
#ifndef BIFAX_CONTEXT_H
#define BIFAX_CONTEXT_H

#include <stdint.h>
#include <string.h>

/* Three-line template: up2(x-1..x+1), up(x-2..x+2 or x+1 and AT), cur(x-2..x-1). */
static inline unsigned bifax_cx3(uint32_t up2, uint32_t up, uint32_t cur)
{
    return ((up2 >> 7) & 0x380) | ((up >> 11) & 0x7C) | (cur & 0x3);
}

static inline unsigned bifax_cx3_at(uint32_t up2, uint32_t up, uint32_t cur, unsigned at)
{
    return ((up2 >> 7) & 0x380) | ((up >> 11) & 0x78) | (at << 2) | (cur & 0x3);
}

/* Two-line template: up(x-3..x+2 or x+1 and AT), cur(x-4..x-1). */
static inline unsigned bifax_cx2(uint32_t up, uint32_t cur)
{
    return ((up >> 9) & 0x3F0) | (cur & 0xF);
}

static inline unsigned bifax_cx2_at(uint32_t up, uint32_t cur, unsigned at)
{
    return ((up >> 9) & 0x3E0) | (at << 4) | (cur & 0xF);
}

/* Eight bytes as one big-endian word: the leftmost pixel in bit 63. */
static inline uint64_t bifax_load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
}

/* 64 pixels of a row from pixel `pos` on, pixel `pos` in bit 63.  Pixels
 * left of column 0 and past the row's last byte read as 0, as the
 * templates see them. */
static inline uint64_t bifax_bits64(const uint8_t *row, uint32_t nbytes, int64_t pos)
{
    const int64_t first = pos >> 3; /* rounds down for negative positions */
    const unsigned shift = (unsigned)(pos & 7);
    uint64_t v = 0;
    unsigned low;
    if (first >= 0 && (uint64_t)first + 9 <= nbytes) {
        v = bifax_load_be64(row + first);
        low = row[first + 8];
    } else {
        for (int64_t k = first; k < first + 8; k++)
            v = (v << 8) | (k >= 0 && k < (int64_t)nbytes ? row[k] : 0u);
        low = first + 8 >= 0 && first + 8 < (int64_t)nbytes ? row[first + 8] : 0u;
    }
    if (shift)
        v = (v << shift) | (low >> (8 - shift));
    return v;
}

/* The column of the first black pixel at column x or later, if it comes
 * before `limit`; else `limit`.  Pixels past the row's last byte are white.
 * Whole words at a time: this is how white spans are found. */
static inline uint32_t bifax_first_black(const uint8_t *row, uint32_t nbytes, uint32_t x, uint32_t limit)
{
    if (x >= limit)
        return limit;
    uint32_t i = x >> 3;
    if (i >= nbytes)
        return limit;
    const unsigned head = row[i] & (0xFFu >> (x & 7));
    if (head) {
        const uint32_t col = 8 * i + (uint32_t)__builtin_clz(head) - 24;
        return col < limit ? col : limit;
    }
    for (i++; i < nbytes && (uint64_t)8 * i < limit; i += 8) {
        const uint64_t w = i + 8 <= nbytes ? bifax_load_be64(row + i) : bifax_bits64(row, nbytes, (int64_t)8 * i);
        if (w) {
            const uint64_t col = (uint64_t)8 * i + (uint64_t)__builtin_clzll(w);
            return col < limit ? (uint32_t)col : limit;
        }
    }
    return limit;
}

/* The register window on a row above (null: white) as it stands at pixel
 * x: column x in bit 15, the pixels left of it above, and below it the
 * pixels up to the end of the byte after x's byte, none past the row's last
 * byte.  This is where a walk along the row that loads a byte ahead at each
 * byte boundary stands at x. */
static inline uint32_t bifax_window_at(const uint8_t *above, uint32_t nbytes, uint32_t x)
{
    if (!above)
        return 0;
    const uint32_t byte = x >> 3;
    uint32_t w = (uint32_t)above[byte] << 8;
    if (byte > 0)
        w |= (uint32_t)above[byte - 1] << 16;
    if (byte + 1 < nbytes)
        w |= above[byte + 1];
    return w << (x & 7);
}

#endif /* BIFAX_CONTEXT_H */
