// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.Arrays;

/**
 * Adaptive binary arithmetic decoder with 4096 contexts.  It reads an
 * input window set by its owner ({@link #in}, {@link #next}, {@link #limit})
 * and stops at the first marker, supplying zero bits from then on.
 */
final class QmDecoder {
    final byte[] contexts = new byte[QmTables.CONTEXTS];
    /** Code register; bits 16..31 compare with A. */
    int c;
    /** Interval register. */
    int a;
    /** Bits held below bit 16; -1 once a marker was met. */
    int ct;
    /** True until C is filled for the first decision. */
    boolean priming;
    /** Report the first marker met with -2. */
    boolean reportMarker;
    /** The input window: bytes next .. limit - 1 of in. */
    byte[] in;
    int next;
    int limit;

    QmDecoder() {
        reset(false);
    }

    /** Starts a new coded segment; turns reportMarker off and leaves the window alone. */
    void reset(boolean keepStatistics) {
        if (!keepStatistics)
            Arrays.fill(contexts, (byte) 0);
        c = 0;
        a = 1;
        ct = 0;
        priming = true;
        reportMarker = false;
    }

    /**
     * Decodes one decision in context cx: 0 or 1; or -1, the window is used
     * up (at most a final 0xFF is left unread), call again with the same cx
     * once the window holds more; or -2, a marker was met while reportMarker
     * was set (now cleared; the marker is still unread at next).  Neither -1
     * nor -2 changes a context or makes a decision.
     */
    int decode(int cx) {
        // Between calls the decoder is either fully renormalised (A >= 0x8000,
        // start-up done) or A < 0x8000: start-up never returns while A is 0x8000.
        if (a >= 0x8000) {
            int b = contexts[cx] & 0xFF;
            int a1 = a - QmTables.LSZ[b & 0x7F];
            if (a1 >= 0x8000 && (c >>> 16) < a1) {
                a = a1;
                return b >>> 7;
            }
        }
        return decodeFull(cx);
    }

    /** The whole algorithm, including input and renormalisation. */
    int decodeFull(int cx) {
        // Finish the previous decision's renormalisation (or the start-up),
        // reading input as needed.  Nothing is decided until all the input the
        // decision needs is at hand, so -1 and -2 are repeatable.
        while (a < 0x8000 || priming) {
            while (ct >= 0 && ct <= 8) {
                int p = next;
                if (p == limit)
                    return -1;
                int v = in[p] & 0xFF;
                if (v != 0xFF) {
                    c |= v << (8 - ct);
                    next = p + 1;
                    ct += 8;
                } else if (p + 1 == limit) {
                    return -1; // an ESC needs the byte after it
                } else if (in[p + 1] == 0) {
                    c |= 0xFF << (8 - ct);
                    next = p + 2;
                    ct += 8;
                } else {
                    ct = -1; // marker: zero feed from now on
                    if (reportMarker) {
                        reportMarker = false;
                        return -2;
                    }
                }
            }
            a <<= 1;
            c <<= 1;
            if (ct >= 0)
                ct--;
            if (a == 0x10000)
                priming = false;
        }

        int b = contexts[cx] & 0xFF;
        int ss = b & 0x7F;
        int mps = b >>> 7;
        int lsz = QmTables.LSZ[ss];
        a -= lsz;
        if ((c >>> 16) < a) {
            if (a >= 0x8000)
                return mps;
            if (a < lsz) {
                contexts[cx] = (byte) ((b & 0x80) ^ QmTables.NLPS[ss]);
                return 1 - mps;
            }
            contexts[cx] = (byte) ((b & 0x80) | QmTables.NMPS[ss]);
            return mps;
        }
        c -= a << 16;
        if (a < lsz) {
            a = lsz;
            contexts[cx] = (byte) ((b & 0x80) | QmTables.NMPS[ss]);
            return mps;
        }
        a = lsz;
        contexts[cx] = (byte) ((b & 0x80) ^ QmTables.NLPS[ss]);
        return 1 - mps;
    }
}
