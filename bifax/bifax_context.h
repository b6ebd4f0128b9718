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

#endif /* BIFAX_CONTEXT_H */
