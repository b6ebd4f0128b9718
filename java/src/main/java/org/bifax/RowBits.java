// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Bit-level reads of packed rows (leftmost pixel in the most significant
 * bit) shared by the encoder and the decoder.  A row is nbytes bytes of an
 * array from offset off; rows absent (off &lt; 0) read as white.
 */
final class RowBits {
    private RowBits() {
    }

    private static long be64(byte[] b, int p) {
        return (b[p] & 0xFFL) << 56 | (b[p + 1] & 0xFFL) << 48 | (b[p + 2] & 0xFFL) << 40 | (b[p + 3] & 0xFFL) << 32
                | (b[p + 4] & 0xFFL) << 24 | (b[p + 5] & 0xFFL) << 16 | (b[p + 6] & 0xFFL) << 8 | (b[p + 7] & 0xFFL);
    }

    /**
     * 64 pixels of a row from pixel pos on, pixel pos in bit 63.  Pixels left
     * of column 0 and past the row's last byte read as 0, as the templates
     * see them.
     */
    static long bits64(byte[] b, int off, int nbytes, long pos) {
        long first = pos >> 3;
        int shift = (int) (pos & 7);
        long v = 0;
        int low;
        if (first >= 0 && first + 9 <= nbytes) {
            v = be64(b, off + (int) first);
            low = b[off + (int) first + 8] & 0xFF;
        } else {
            for (long k = first; k < first + 8; k++)
                v = v << 8 | (k >= 0 && k < nbytes ? b[off + (int) k] & 0xFFL : 0);
            low = first + 8 >= 0 && first + 8 < nbytes ? b[off + (int) first + 8] & 0xFF : 0;
        }
        if (shift != 0)
            v = v << shift | low >>> (8 - shift);
        return v;
    }

    /**
     * The column of the first black pixel at column x or later, if it comes
     * before limit; else limit.  Pixels past the row's last byte are white.
     */
    static long firstBlack(byte[] b, int off, int nbytes, long x, long limit) {
        if (x >= limit)
            return limit;
        long i = x >> 3;
        if (i >= nbytes)
            return limit;
        int head = b[off + (int) i] & (0xFF >>> (x & 7));
        if (head != 0) {
            long col = 8 * i + Integer.numberOfLeadingZeros(head) - 24;
            return Math.min(col, limit);
        }
        for (i++; i < nbytes && 8 * i < limit; i += 8) {
            long w = i + 8 <= nbytes ? be64(b, off + (int) i) : bits64(b, off, nbytes, 8 * i);
            if (w != 0) {
                long col = 8 * i + Long.numberOfLeadingZeros(w);
                return Math.min(col, limit);
            }
        }
        return limit;
    }

    /**
     * The register window on a row above (off &lt; 0: white) as it stands
     * at pixel x: column x in bit 15, the pixels left of it above, and below
     * it the pixels up to the end of the byte after x's byte.
     */
    static int windowAt(byte[] b, int off, int nbytes, int x) {
        if (off < 0)
            return 0;
        int byteIndex = x >>> 3;
        int w = (b[off + byteIndex] & 0xFF) << 8;
        if (byteIndex > 0)
            w |= (b[off + byteIndex - 1] & 0xFF) << 16;
        if (byteIndex + 1 < nbytes)
            w |= b[off + byteIndex + 1] & 0xFF;
        return w << (x & 7);
    }
}
