// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Adaptive binary arithmetic encoder with 4096 contexts.  Every 0xFF it
 * writes is followed by 0x00, so coded data never holds a marker.
 */
final class QmEncoder {
    /** Bit 7 MPS, bits 0..6 state. */
    final byte[] contexts = new byte[QmTables.CONTEXTS];
    private int c;
    private int a;
    /** Pending 0xFF bytes. */
    private int sc;
    /** Shifts until the next byte is taken. */
    private int ct;
    /** Byte held back for a carry, -1 = none. */
    private int buffer;
    private final ByteSink out;

    QmEncoder(ByteSink out) {
        this.out = out;
        reset(false);
    }

    /** Starts a new coded segment; without keepStatistics all contexts are cleared. */
    void reset(boolean keepStatistics) {
        if (!keepStatistics)
            java.util.Arrays.fill(contexts, (byte) 0);
        c = 0;
        a = 0x10000;
        sc = 0;
        ct = 11;
        buffer = -1;
    }

    /** Current interval register, for the white-run shortcut of the image encoder. */
    int a() {
        return a;
    }

    /** Lowers A without a decision: the caller has checked that only MPS decisions that keep A >= 0x8000 are made. */
    void lowerA(int amount) {
        a -= amount;
    }

    /** Codes decision {@code pixel} (0 or 1) in context cx. */
    void encode(int cx, int pixel) {
        int b = contexts[cx] & 0xFF;
        int e = QmTables.TRANSITIONS[b];
        int lsz = e & 0xFFFF;
        int a1 = a - lsz;
        int lps = pixel ^ (b >>> 7);
        if (lps == 0 && a1 >= 0x8000) {
            a = a1;
            return;
        }
        // The conditional exchange: the LPS takes the upper part when it is the larger one.
        if ((lps != 0) != (a1 < lsz)) {
            c += a1;
            a = lsz;
        } else {
            a = a1;
        }
        contexts[cx] = (byte) (lps != 0 ? e >>> 24 : e >>> 16);
        shift();
    }

    /** Renormalisation: shifts until A >= 0x8000, a byte out whenever ct of them were made. */
    private void shift() {
        int shifts = Integer.numberOfLeadingZeros(a) - 16;
        while (shifts >= ct) {
            a <<= ct;
            c <<= ct;
            shifts -= ct;
            byteOut();
            c &= 0x7FFFF;
            ct = 8;
        }
        a <<= shifts;
        c <<= shifts;
        ct -= shifts;
    }

    private void emitStuffed(int b) {
        out.put(b);
        if (b == 0xFF)
            out.put(0);
    }

    /**
     * Takes the byte in bits 19..26 of C; bit 27 is a carry into the
     * held-back byte.  A 0xFF is held back in sc because a later carry may
     * still turn it (and all pending ones) into 0x00.
     */
    private void byteOut() {
        int t = c >>> 19;
        if (t > 0xFF) {
            emitCarried();
            buffer = t & 0xFF;
        } else if (t == 0xFF) {
            sc++;
        } else {
            emitPending();
            buffer = t;
        }
    }

    /** The held-back byte and pending 0xFF bytes with a carry into them: the 0xFF bytes become 0x00. */
    private void emitCarried() {
        if (buffer >= 0)
            emitStuffed(buffer + 1);
        for (; sc > 0; sc--)
            out.put(0);
    }

    /** The held-back byte and pending 0xFF bytes as they are. */
    private void emitPending() {
        if (buffer >= 0)
            out.put(buffer);
        for (; sc > 0; sc--) {
            out.put(0xFF);
            out.put(0);
        }
    }

    /** Ends the segment, leaving out trailing zero bytes.  Only a reset may follow. */
    void flush() {
        // The value in [C, C + A) with the most trailing zero bits, aligned as
        // if ct more renormalisation shifts had run.
        int t = (c + a - 1) & 0xFFFF0000;
        if (Integer.compareUnsigned(t, c) < 0)
            t += 0x8000;
        c = t << ct;

        if ((c & 0xF8000000) != 0) {
            if ((c & 0x07FFF800) == 0) {
                // Pending bytes and the rest are zeros: left out.
                if (buffer >= 0)
                    emitStuffed(buffer + 1);
                return;
            }
            emitCarried();
        } else {
            emitPending();
        }
        if ((c & 0x07FFF800) == 0)
            return;
        emitStuffed((c >>> 19) & 0xFF);
        if ((c & 0x0007F800) == 0)
            return;
        emitStuffed((c >>> 11) & 0xFF);
    }
}
