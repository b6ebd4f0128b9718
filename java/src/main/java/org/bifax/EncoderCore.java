// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.Arrays;

/**
 * The encoder: stream framing (header, stripes, COMMENT, ATMOVE, NEWLEN,
 * SDNORM, ABORT) and line coding (typical prediction, the two templates,
 * the statistics that move the AT pixel).  Rows are copied into a ring of
 * three, so the two rows above the current one are always at hand.
 */
final class EncoderCore {
    static final int ESC = 0xFF;
    static final int SDNORM = 0x02;
    static final int ABORT = 0x04;
    static final int NEWLEN = 0x05;
    static final int ATMOVE = 0x06;
    static final int COMMENT = 0x07;
    static final int LRLTWO = 0x40;
    static final int VLENGTH = 0x20;
    static final int TPBON = 0x08;
    static final int TP_CONTEXT_3LINE = 0x0E5;
    static final int TP_CONTEXT_2LINE = 0x195;

    /** More samples than this in a stripe and the AT offset for the next stripe is decided at the end of the row. */
    private static final int AT_DECISION_SAMPLES = 2048;
    private static final long U32 = 0xFFFFFFFFL;

    private final int width;
    private final int nbytes;
    /** Only ever lowered. */
    private long height;
    private long stripeHeight = 128;
    private int options = TPBON | VLENGTH;
    /** 0 none, 1 pending, 2 written. */
    private int newlenState;
    private int maxAtOffset = 127;
    private long rowsCoded;
    /** 0 between stripes. */
    private long stripeRowsCoded;
    /** AT offset in use, 0 = default position. */
    private int atOffset;
    /** Pixels sampled in this stripe (unsigned 32-bit, as the hits). */
    private int atSamples;
    /** [0] default position, [t] offset t. */
    private final int[] atHits = new int[128];
    /** Offset decided for the next stripe, -1 = undecided. */
    private int atNext = -1;
    private int prevTypical;
    private byte[] comment;
    private boolean aborted;

    private final ByteSink out;
    private final QmEncoder ar;
    /** The row and the two before it. */
    private final byte[] ring;
    private long rowsPassed;

    /** One image of width (>= 1) x height (unsigned 32-bit) into out; defaults as the C encoder's. */
    EncoderCore(int width, long height, ByteSink out) {
        if (width < 1)
            throw new IllegalArgumentException("width must be at least 1");
        this.width = width;
        this.nbytes = PackedImage.rowBytes(width);
        this.height = height & U32;
        this.out = out;
        this.ar = new QmEncoder(out);
        this.ring = new byte[Math.multiplyExact(3, nbytes)];
    }

    /** Before the first row only: each value taken on its own condition, as the C encoder does. */
    void options(int opts, long stripeRows, int maxAt) {
        if (rowsCoded != 0)
            return;
        if (opts >= 0)
            options = opts;
        if ((stripeRows & U32) != 0)
            stripeHeight = stripeRows & U32;
        if (maxAt >= 0 && maxAt <= 127)
            maxAtOffset = maxAt;
    }

    /** A COMMENT written at the next stripe start (null: none). */
    void comment(byte[] bytes) {
        comment = bytes;
    }

    long rowsCoded() {
        return rowsCoded;
    }

    private static void put32(byte[] b, int p, long v) {
        b[p] = (byte) (v >>> 24);
        b[p + 1] = (byte) (v >>> 16);
        b[p + 2] = (byte) (v >>> 8);
        b[p + 3] = (byte) v;
    }

    private void writeMarker(int code) {
        out.put(ESC);
        out.put(code);
    }

    private void writeHeader() {
        byte[] h = new byte[20];
        h[2] = 1;
        put32(h, 4, width);
        put32(h, 8, height);
        put32(h, 12, stripeHeight);
        h[16] = (byte) maxAtOffset;
        // Only the options this encoder implements reach the header.
        h[19] = (byte) (options & (LRLTWO | VLENGTH | TPBON));
        out.put(h, 0, h.length);
    }

    private int firstAtCandidate() {
        return (options & LRLTWO) != 0 ? 5 : 3;
    }

    private void startStripe() {
        writeNewlen();
        if (comment != null) {
            byte[] head = {(byte) ESC, COMMENT, 0, 0, 0, 0};
            put32(head, 2, comment.length);
            out.put(head, 0, head.length);
            out.put(comment, 0, comment.length);
            comment = null;
        }
        if (atNext != -1 && atNext != atOffset) {
            atOffset = atNext;
            // Applies from the stripe's first row.
            byte[] m = {(byte) ESC, ATMOVE, 0, 0, 0, 0, (byte) atOffset, 0};
            out.put(m, 0, m.length);
        }
        if (maxAtOffset != 0) {
            atSamples = 0;
            Arrays.fill(atHits, 0, maxAtOffset + 1, 0);
            atNext = -1;
        } else {
            atNext = 0; // the AT pixel never moves
        }
        // Fresh registers; the statistics carry over for the whole image.
        ar.reset(true);
    }

    private void endStripe() {
        ar.flush();
        writeMarker(SDNORM);
        stripeRowsCoded = 0;
    }

    /** Writes the NEWLEN segment if one is pending, and SDNORM when the image is complete at that moment. */
    private void writeNewlen() {
        if (newlenState != 1)
            return;
        byte[] m = {(byte) ESC, NEWLEN, 0, 0, 0, 0};
        put32(m, 2, height);
        out.put(m, 0, m.length);
        newlenState = 2;
        if (rowsCoded == height)
            writeMarker(SDNORM);
    }

    /**
     * Decides where the AT pixel goes in the next stripe: unsigned 32-bit
     * arithmetic throughout, so a difference that would be negative wraps and
     * then counts as very large.
     */
    private void decideAt() {
        long n = atSamples & U32;
        long curHits = atHits[atOffset] & U32;
        long cmax = 0, cmin = U32;
        int best = 0;
        for (int t = firstAtCandidate(); t <= maxAtOffset; t++) {
            long h = atHits[t] & U32;
            cmax = Math.max(cmax, h);
            cmin = Math.min(cmin, h);
            if (h > (atHits[best] & U32))
                best = t;
        }
        long h0 = atHits[0] & U32;
        long gain = (cmax - ((n - curHits) & U32)) & U32;
        long hi0 = Math.max(cmax, h0);
        long lo0 = Math.min(cmin, h0);
        long missed = (n - cmax) & U32;
        long better = (cmax - curHits) & U32;
        boolean move = missed < (n >>> 3) && better > missed && better > (n >>> 4) && gain > missed
                && gain > (n >>> 4) && ((cmax - cmin) & U32) > (n >>> 2)
                && (atOffset != 0 || ((hi0 - lo0) & U32) > (n >>> 3));
        atNext = move ? best : atOffset;
    }

    /** Codes the next row (nbytes bytes at off; padding bits may be set). Rows past the height are ignored. */
    void encodeRow(byte[] row, int off) {
        int k = (int) (rowsPassed % 3);
        int lineOff = k * nbytes;
        System.arraycopy(row, off, ring, lineOff, nbytes);
        int prevOff = rowsPassed >= 1 ? (k + 2) % 3 * nbytes : -1;
        int prevPrevOff = rowsPassed >= 2 ? (k + 1) % 3 * nbytes : -1;
        rowsPassed++;

        if (rowsCoded >= height)
            return;
        if (rowsCoded == 0) {
            writeHeader();
            prevOff = -1;
            prevPrevOff = -1;
        } else if (rowsCoded == 1) {
            prevPrevOff = -1;
        }
        if (stripeRowsCoded == 0)
            startStripe();

        codeRow(lineOff, prevOff, prevPrevOff);

        stripeRowsCoded++;
        rowsCoded++;
        if (stripeRowsCoded == stripeHeight || rowsCoded == height) {
            endStripe();
            writeNewlen();
        }
        // After the stripe end, so a stripe's last row still counts; the
        // result applies from the next stripe start.
        if (atNext == -1 && Integer.compareUnsigned(atSamples, AT_DECISION_SAMPLES) > 0)
            decideAt();
    }

    /**
     * Announces the real height (VLENGTH only; lower than the current
     * height, not 0), as the C encoder's set_height.
     */
    void setHeight(long newHeight) {
        newHeight &= U32;
        if (aborted || newlenState == 2 || newHeight >= height || newHeight == 0 || (options & VLENGTH) == 0)
            return;
        if (newHeight < rowsCoded)
            newHeight = rowsCoded;
        if (rowsCoded != 0 && newHeight != height)
            newlenState = 1;
        height = newHeight;
        if (rowsCoded != height)
            return; // written at the next stripe end or start
        if (stripeRowsCoded != 0)
            endStripe();
        writeNewlen();
    }

    /** Ends the image with an ABORT marker; nothing is written afterwards. */
    void abort() {
        if (aborted)
            return;
        writeMarker(ABORT);
        rowsCoded = height;
        aborted = true;
    }

    private void codeRow(int lineOff, int upOff, int up2Off) {
        byte[] r = ring;
        int rem = width & 7;
        if (rem != 0)
            r[lineOff + nbytes - 1] &= (byte) (0xFF << (8 - rem));

        boolean twoLine = (options & LRLTWO) != 0;
        if ((options & TPBON) != 0) {
            int typical;
            if (upOff >= 0) {
                typical = Arrays.equals(r, lineOff, lineOff + nbytes, r, upOff, upOff + nbytes) ? 1 : 0;
            } else {
                typical = 1;
                for (int i = 0; i < nbytes && typical != 0; i++)
                    typical = r[lineOff + i] == 0 ? 1 : 0;
            }
            ar.encode(twoLine ? TP_CONTEXT_2LINE : TP_CONTEXT_3LINE, typical == prevTypical ? 1 : 0);
            prevTypical = typical;
            if (typical != 0)
                return;
        }
        codePixels(lineOff, upOff, twoLine ? -1 : up2Off, twoLine, atOffset == 0);
        if (atNext == -1)
            sampleRow(lineOff, upOff);
    }

    /**
     * Counts, over the sampled pixels of one row, how often each AT position
     * would have predicted the pixel, 64 pixels at a time.
     */
    private void sampleRow(int lineOff, int upOff) {
        int mx = maxAtOffset;
        // Pixels x with mx <= x and x + 2 < width.
        if (width < 3 || mx >= width - 2)
            return;
        long lo = mx, hi = width - 2;
        int first = firstAtCandidate();
        atSamples += (int) (hi - lo);
        for (long x = lo; x < hi; x += 64) {
            int n = (int) Math.min(hi - x, 64);
            long mask = n == 64 ? -1L : ~(-1L >>> n);
            long p = RowBits.bits64(ring, lineOff, nbytes, x);
            long above = upOff >= 0 ? RowBits.bits64(ring, upOff, nbytes, x + 2) : 0;
            atHits[0] += n - Long.bitCount((p ^ above) & mask);
            for (int t = first; t <= mx; t++) {
                long q = RowBits.bits64(ring, lineOff, nbytes, x - t);
                atHits[t] += n - Long.bitCount((p ^ q) & mask);
            }
        }
    }

    /**
     * Codes the pixels of one row.  cur holds the row's pixels already
     * coded, cur(x-1) in bit 0; up and up2 are windows on the rows above
     * with column x in bit 15, loaded one byte ahead.
     */
    private void codePixels(int lineOff, int upOff, int up2Off, boolean twoLine, boolean atDefault) {
        final byte[] r = ring;
        final int n8 = nbytes;
        final int at = atOffset;
        final QmEncoder q = ar;
        // Byte i is all white in context 0 when these register bits, at the
        // byte's start, are all 0.
        final int curMask = twoLine ? 0xF : 0x3;
        final int upMask = twoLine ? (atDefault ? 0x7FFC0 : 0x7FF80) : (atDefault ? 0x3FFC0 : 0x3FF80);
        final int up2Mask = twoLine ? 0 : 0x1FF80;
        // How far right of x the template reaches in the row above.
        final int upReach = atDefault ? 2 : 1;

        int cur = 0, up = 0, up2 = 0;
        if (upOff >= 0)
            up = (r[upOff] & 0xFF) << 8 | (n8 > 1 ? r[upOff + 1] & 0xFF : 0);
        if (up2Off >= 0)
            up2 = (r[up2Off] & 0xFF) << 8 | (n8 > 1 ? r[up2Off + 1] & 0xFF : 0);
        // One past the last black pixel coded so far.
        long blackEnd = 0;

        for (int i = 0; i < n8; i++) {
            if (i > 0 && i + 1 < n8) {
                if (upOff >= 0)
                    up |= r[upOff + i + 1] & 0xFF;
                if (up2Off >= 0)
                    up2 |= r[up2Off + i + 1] & 0xFF;
            }
            final int b = r[lineOff + i] & 0xFF;
            final int x0 = i << 3;
            final int n = i + 1 < n8 ? 8 : width - x0;

            if (b == 0 && n == 8 && (cur & curMask) == 0 && (up & upMask) == 0 && (up2 & up2Mask) == 0
                    && (atDefault || blackEnd + at <= x0) && q.contexts[0] >= 0) {
                // White in context 0 with 0 the more probable value: while A
                // stays at 0x8000 or more each such pixel only lowers A by LSZ,
                // so the whole run is one subtraction.
                int lsz = QmTables.LSZ[q.contexts[0] & 0x7F];
                int a = q.a();
                long room = a >= 0x8000 ? (a - 0x8000) / (8 * lsz) : 0;
                if (room != 0) {
                    long end = RowBits.firstBlack(r, lineOff, n8, x0, 8L * (n8 - 1));
                    if (upOff >= 0)
                        end = RowBits.firstBlack(r, upOff, n8, x0, end + upReach) - upReach;
                    if (up2Off >= 0)
                        end = RowBits.firstBlack(r, up2Off, n8, x0, end + 1) - 1;
                    long run = Math.min((end - x0) / 8, room);
                    if (run > 0) {
                        q.lowerA((int) (run * 8 * lsz));
                        i += (int) run - 1;
                        cur = 0;
                        up = RowBits.windowAt(r, upOff, n8, 8 * (i + 1));
                        up2 = RowBits.windowAt(r, up2Off, n8, 8 * (i + 1));
                        continue;
                    }
                }
            }

            // The AT pixels of this byte's pixels: the row's own pixels `at`
            // columns to the left (white left of the row).
            final int atByte = atDefault ? 0 : (int) (RowBits.bits64(r, lineOff, n8, (long) x0 - at) >>> 56);
            for (int k = 0; k < n; k++) {
                int p = (b >>> (7 - k)) & 1;
                int cx;
                if (atDefault) {
                    cx = twoLine ? (up >>> 9 & 0x3F0) | (cur & 0xF)
                            : (up2 >>> 7 & 0x380) | (up >>> 11 & 0x7C) | (cur & 0x3);
                } else {
                    int a = (atByte >>> (7 - k)) & 1;
                    cx = twoLine ? (up >>> 9 & 0x3E0) | a << 4 | (cur & 0xF)
                            : (up2 >>> 7 & 0x380) | (up >>> 11 & 0x78) | a << 2 | (cur & 0x3);
                }
                q.encode(cx, p);
                cur = cur << 1 | p;
                up <<= 1;
                up2 <<= 1;
            }
            if (b != 0)
                blackEnd = x0 + 8 - Integer.numberOfTrailingZeros(b);
        }
    }
}
