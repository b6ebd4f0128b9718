// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.Arrays;

/**
 * The decoder: an incremental stream parser (header checks, marker
 * segments, end of input) over a row decoder that rebuilds rows in a ring
 * of two or three slots inside a line buffer.
 *
 * Input arrives in blocks of any size.  Everything unfinished (header,
 * marker segment, COMMENT payload, the arithmetic decoder's registers, a
 * partly decoded row) stays here between calls, so a call may stop at any
 * byte and the next one carries on.  Stripe data is decoded straight from
 * the caller's block, and rows are handed over where they were decoded.
 */
final class DecoderCore {
    /** Receives each finished row; returns true to make the decoder stop after it (INTERRUPTED). */
    interface RowSink {
        boolean row(byte[] buffer, int offset, int rowBytes, long index);
    }

    static final int BIH_LEN = 20;
    private static final int ESC = 0xFF;
    private static final int STUFF = 0x00;
    private static final int SDNORM = 0x02;
    private static final int SDRST = 0x03;
    private static final int ABORT = 0x04;
    private static final int NEWLEN = 0x05;
    private static final int ATMOVE = 0x06;
    private static final int COMMENT = 0x07;
    static final int LRLTWO = 0x40;
    static final int VLENGTH = 0x20;
    private static final int TPDON = 0x10;
    private static final int TPBON = 0x08;
    private static final int DPON = 0x04;
    private static final int DPPRIV = 0x02;
    private static final int DPLAST = 0x01;

    /** Internal outcomes of the parser's steps, never returned: go on, or act at once on the marker now held. */
    private static final int KEEP_GOING = -1;
    private static final int ACT_AGAIN = -2;
    private static final int NEWLEN_LEN = 6;
    private static final int ATMOVE_LEN = 8;
    private static final int COMMENT_HEAD_LEN = 6;
    /** A stripe end followed by a whole NEWLEN segment. */
    private static final int STRIPE_END_NEWLEN_LEN = 2 + NEWLEN_LEN;
    private static final long U32 = 0xFFFFFFFFL;
    /**
     * Room (in pixels) that A must leave before a white run is looked for
     * in the rows above beyond the byte at hand.
     */
    private static final int WHITE_SCAN_ROOM = 16;

    long width;
    /** Lowered by NEWLEN. */
    long height;
    long stripeHeight;
    /** Header options; VLENGTH cleared once a NEWLEN applied. */
    int options;
    private int maxAtOffset;
    private int lineSlot;
    private int prevSlot = -1;
    private int prevPrevSlot = -1;
    private final byte[] lineBuffer;
    private final long lineBufferLen;
    private int rowBytes;
    private int atOffset;
    final QmDecoder arith = new QmDecoder();
    int bihLen;
    /** Header, then the marker segment being assembled. */
    final byte[] segBytes = new byte[20];
    private int segLen;
    private long commentSkip;
    private int column;
    long rowsDecoded;
    private long stripeRowsDecoded;
    private int atmoveCount;
    private long atmoveYat;
    private int atmoveTx;
    private int lineBits;
    private int prevBits;
    private int prevPrevBits;
    private boolean rowStartPending = true;
    private int lntp = 1;
    private final RowSink sink;
    private boolean interrupted;
    /** 0 more may come, 1 end announced, 2 end handled. */
    private int inputEnd;
    /** -1 while decoding; else the final result, repeated. */
    private int finalResult = -1;

    /** Over a line buffer (null: none) of which lineBufferLen bytes may be used. */
    DecoderCore(byte[] lineBuffer, long lineBufferLen, RowSink sink) {
        this.lineBuffer = lineBuffer;
        this.lineBufferLen = lineBuffer == null ? 0 : lineBufferLen;
        this.sink = sink;
    }

    /**
     * A decoder for the header at h[off..off+19], over a line buffer just
     * large enough for its width when that needs at most lineLimit bytes;
     * none otherwise, so that it refuses the width (NO_MEMORY) after the
     * header's other checks.  The header is not fed.
     */
    static DecoderCore forHeader(byte[] h, int off, long lineLimit, RowSink sink) {
        long width = be32(h, off + 4);
        long need = ((h[off + 19] & LRLTWO) != 0 ? 2 : 3) * (width / 8 + (width % 8 != 0 ? 1 : 0));
        byte[] buffer = need != 0 && need <= lineLimit ? new byte[(int) need] : null;
        return new DecoderCore(buffer, need, sink);
    }

    private static long be32(byte[] b, int p) {
        return (b[p] & 0xFFL) << 24 | (b[p + 1] & 0xFFL) << 16 | (b[p + 2] & 0xFFL) << 8 | (b[p + 3] & 0xFFL);
    }

    private boolean twoLine() {
        return (options & LRLTWO) != 0;
    }

    private int ringSlots() {
        return twoLine() ? 2 : 3;
    }

    private int firstAtOffset() {
        return twoLine() ? 5 : 3;
    }

    private int slotRow(int slot) {
        return slot * rowBytes;
    }

    private boolean rowsWanted() {
        return stripeRowsDecoded < stripeHeight && rowsDecoded < height;
    }

    private void advanceRing() {
        prevPrevSlot = prevSlot;
        prevSlot = lineSlot;
        lineSlot = lineSlot + 1 == ringSlots() ? 0 : lineSlot + 1;
    }

    private void deliver(int rowOff) {
        interrupted = sink != null && sink.row(lineBuffer, rowOff, rowBytes, rowsDecoded);
    }

    int rowBytes() {
        return rowBytes;
    }

    // ---- row decoding ----------------------------------------------------

    /**
     * Decodes the pixels of the current row from column on into the slot at
     * rowOff.  AT mode: 0 AT pixel at its default place (in the up
     * register), 1 offset up to 32 (in the cur register), 2 larger offset
     * (read from the bytes of this row already stored, all at least one byte
     * behind x).  Returns true when the row is complete, false when the
     * arithmetic decoder stopped; the place inside the row is kept either way.
     */
    private boolean decodePixels(int rowOff, int upOff, int up2Off) {
        final boolean two = twoLine();
        final int t = atOffset;
        final int atMode = t == 0 ? 0 : t <= 32 ? 1 : 2;
        final QmDecoder ar = arith;
        final byte[] ctx = ar.contexts;
        final int[] tr = QmTables.TRANSITIONS;
        final byte[] buf = lineBuffer;
        final int w = (int) width;
        final int nb = rowBytes;
        // The first pixel of the last byte: bytes before it are stored as they
        // fill, the last one with its padding at the end of the row.
        final int bodyEnd = 8 * (nb - 1);
        if (two)
            up2Off = -1;
        final int curMask = two ? 0xF : 0x3;
        final int upMask = two ? 0x7FFC0 : 0x3FFC0;
        final int up2Mask = two ? 0 : 0x1FF80;
        // The context as shifts and masks of the three registers, the AT
        // pixel (when it has moved) as a bit of its own.
        final int upShift = two ? 9 : 11;
        final int upBits = two ? (atMode == 0 ? 0x3F0 : 0x3E0) : (atMode == 0 ? 0x7C : 0x78);
        final int up2Bits = two ? 0 : 0x380;
        final int atShift = two ? 4 : 2;
        int x = column;
        int cur = lineBits, upr = prevBits, up2r = prevPrevBits;
        // The arithmetic decoder's registers, kept here while pixels are decided.
        int a = ar.a, c = ar.c, ct = ar.ct;
        final byte[] in = ar.in;
        final int limit = ar.limit;
        int next = ar.next;

        while (x < w) {
            final int byteIndex = x >>> 3;
            final long atw = atMode == 2 ? RowBits.bits64(buf, rowOff, nb, (long) x - t) : 0;
            final boolean wholeByte = (x & 7) == 0 && x < bodyEnd;
            if (wholeByte && upOff >= 0) {
                // Keep the windows on the rows above one byte ahead of x;
                // OR-ing is harmless when a stop here makes it run twice.
                upr |= buf[upOff + byteIndex + 1] & 0xFF;
                if (up2Off >= 0)
                    up2r |= buf[up2Off + byteIndex + 1] & 0xFF;
            }
            if (wholeByte && (cur & curMask) == 0 && (upr & upMask) == 0 && (up2r & up2Mask) == 0 && ctx[0] >= 0
                    && a >= 0x8000 && atWhite(atMode, t, cur, rowOff, x)) {
                // White in context 0, the common case of a page: while 0 is
                // the more probable value and each decision leaves A at 0x8000
                // or more with the code value below it, a decision only lowers
                // A by LSZ, so a whole run is decided by one subtraction, as
                // far as the rows above stay white and A allows.
                final int lsz = QmTables.LSZ[ctx[0]];
                final int floor = Math.max((c >>> 16) + 1, 0x8000);
                if (a >= floor + 8 * lsz) {
                    int k = 8;
                    if (a >= floor + WHITE_SCAN_ROOM * lsz)
                        k = whiteTemplateRun(two, upOff, up2Off, x, Math.min((a - floor) / lsz, bodyEnd - x));
                    a -= k * lsz;
                    Arrays.fill(buf, rowOff + byteIndex, rowOff + ((x + k) >>> 3), (byte) 0);
                    cur = k < 32 ? cur << k : 0;
                    x += k;
                    if (k == 8) {
                        upr <<= 8;
                        up2r <<= 8;
                    } else {
                        upr = RowBits.windowAt(buf, upOff, nb, x);
                        up2r = RowBits.windowAt(buf, up2Off, nb, x);
                    }
                    continue;
                }
            }
            // A whole byte, or part of one: after a stop or a run, or the last byte.
            final int end = wholeByte ? x + 8 : x >= bodyEnd ? w : (x | 7) + 1;
            for (int k = 0; x < end; k++) {
                int cx;
                if (atMode == 0) {
                    cx = two ? (upr >>> 9 & 0x3F0) | (cur & 0xF) : (up2r >>> 7 & 0x380) | (upr >>> 11 & 0x7C) | (cur & 0x3);
                } else {
                    final int at = atMode == 1 ? (cur >>> (t - 1)) & 1 : (int) (atw >>> (63 - k)) & 1;
                    cx = (up2r >>> 7 & up2Bits) | (upr >>> upShift & upBits) | at << atShift | (cur & curMask);
                }
                int d;
                renormalised: if (a < 0x8000) {
                    // The renormalisation the previous decision left pending,
                    // reading plain data bytes; the start-up, an ESC and the
                    // window's end go to the whole algorithm.
                    if (!ar.priming) {
                        int shifts = Integer.numberOfLeadingZeros(a) - 16;
                        for (;;) {
                            if (ct < 0 || ct >= 8 + shifts) {
                                a <<= shifts;
                                c <<= shifts;
                                if (ct >= 0)
                                    ct -= shifts;
                                break renormalised;
                            }
                            if (ct > 8) {
                                int m = Math.min(ct - 8, shifts);
                                a <<= m;
                                c <<= m;
                                ct -= m;
                                shifts -= m;
                                if (shifts == 0)
                                    break renormalised;
                            }
                            if (next == limit || in[next] == (byte) 0xFF)
                                break;
                            c |= (in[next++] & 0xFF) << (8 - ct);
                            ct += 8;
                        }
                    }
                    ar.a = a;
                    ar.c = c;
                    ar.ct = ct;
                    ar.next = next;
                    d = ar.decodeFull(cx);
                    a = ar.a;
                    c = ar.c;
                    ct = ar.ct;
                    next = ar.next;
                    if (d < 0) {
                        keepPlace(x, cur, upr, up2r);
                        return false;
                    }
                    cur = cur << 1 | d;
                    upr <<= 1;
                    up2r <<= 1;
                    ++x;
                    continue;
                }
                // One decision with no renormalisation pending.
                final int b = ctx[cx] & 0xFF;
                final int e = tr[b];
                final int lsz = e & 0xFFFF;
                final int a1 = a - lsz;
                if (a1 >= 0x8000 && (c >>> 16) < a1) {
                    a = a1;
                    d = b >>> 7;
                } else {
                    // The conditional exchange decides which part is the LPS.
                    final boolean lower = (c >>> 16) < a1;
                    final boolean lps = lower == (a1 < lsz);
                    if (!lower) {
                        c -= a1 << 16;
                        a = lsz;
                    } else {
                        a = a1;
                    }
                    ctx[cx] = (byte) (lps ? e >>> 24 : e >>> 16);
                    // The shifts that need no input now, the rest when the
                    // next decision starts.
                    final int shifts = Integer.numberOfLeadingZeros(a) - 16;
                    if (ct >= 8 + shifts) {
                        a <<= shifts;
                        c <<= shifts;
                        ct -= shifts;
                    }
                    d = (b >>> 7) ^ (lps ? 1 : 0);
                }
                cur = cur << 1 | d;
                upr <<= 1;
                up2r <<= 1;
                ++x;
            }
            if (x <= bodyEnd)
                buf[rowOff + byteIndex] = (byte) cur;
        }
        // The last byte: pixels to the top, padding bits cleared.
        buf[rowOff + nb - 1] = (byte) (cur << ((8 - (w & 7)) & 7));
        ar.a = a;
        ar.c = c;
        ar.ct = ct;
        ar.next = next;
        keepPlace(0, cur, upr, up2r);
        return true;
    }

    private void keepPlace(int x, int cur, int upr, int up2r) {
        column = x;
        lineBits = cur;
        prevBits = upr;
        prevPrevBits = up2r;
    }

    /**
     * At a byte's start: whether the AT pixel is white for every pixel of a
     * white run from x, i.e. the row's last t pixels before x are white.
     */
    private boolean atWhite(int atMode, int t, int cur, int rowOff, int x) {
        if (atMode == 1)
            return (cur & (t < 32 ? (1 << t) - 1 : ~0)) == 0;
        if (atMode == 2)
            return RowBits.firstBlack(lineBuffer, rowOff, rowBytes, x > t ? x - t : 0, x) == x;
        return true;
    }

    /**
     * How many pixels from x on have an all-white template, given that pixel
     * x has one and the current row stays white, up to limit.
     */
    private int whiteTemplateRun(boolean two, int upOff, int up2Off, int x, int limit) {
        long run = limit;
        if (upOff >= 0) {
            long black = RowBits.firstBlack(lineBuffer, upOff, rowBytes, x, (long) x + limit + 2);
            run = black - x - 2;
        }
        if (!two && up2Off >= 0) {
            long black = RowBits.firstBlack(lineBuffer, up2Off, rowBytes, x, x + run + 1);
            run = black - x - 1;
        }
        return (int) run;
    }

    /** Decodes stripe data from count bytes of bytes at start; returns the bytes used. */
    int decodeRows(byte[] bytes, int start, int count) {
        QmDecoder ar = arith;
        ar.in = bytes;
        ar.next = start;
        ar.limit = start + count;
        interrupted = false;
        if (!rowsWanted())
            return 0;

        int tpContext = twoLine() ? EncoderCore.TP_CONTEXT_2LINE : EncoderCore.TP_CONTEXT_3LINE;
        for (;;) {
            boolean typical = false;
            if (rowStartPending) {
                // At a row start (column 0): a pending move takes effect from its row on.
                if (atmoveCount > 0 && atmoveYat == stripeRowsDecoded)
                    atOffset = atmoveTx;
                if ((options & TPBON) != 0) {
                    int d = ar.decode(tpContext);
                    if (d < 0)
                        break;
                    lntp = lntp == d ? 1 : 0;
                    typical = lntp == 0;
                }
            }

            if (typical) {
                // A copy of the row above: hand over its slot, which then also
                // serves as the row two above.  Without a row above it is white.
                if (prevSlot >= 0) {
                    deliver(slotRow(prevSlot));
                    prevPrevSlot = prevSlot;
                } else {
                    int row = slotRow(lineSlot);
                    Arrays.fill(lineBuffer, row, row + rowBytes, (byte) 0);
                    deliver(row);
                    advanceRing();
                }
            } else {
                rowStartPending = false;
                int up = prevSlot >= 0 ? slotRow(prevSlot) : -1;
                int up2 = up >= 0 && prevPrevSlot >= 0 ? slotRow(prevPrevSlot) : -1;
                if (column == 0) {
                    lineBits = 0;
                    prevBits = up >= 0 ? (lineBuffer[up] & 0xFF) << 8 : 0;
                    prevPrevBits = up2 >= 0 ? (lineBuffer[up2] & 0xFF) << 8 : 0;
                }
                int row = slotRow(lineSlot);
                if (!decodePixels(row, up, up2))
                    break;
                rowStartPending = true;
                deliver(row);
                advanceRing();
            }

            stripeRowsDecoded++;
            rowsDecoded++;
            if (!rowsWanted() || interrupted)
                break;
        }
        return ar.next - start;
    }

    /** Completes the current stripe at the SDNORM or SDRST held in segBytes; true when interrupted. */
    private boolean endStripe() {
        // Pad the missing rows with zeros at the marker instead of stopping.
        arith.reportMarker = false;
        decodeRows(segBytes, 0, 2);
        if (interrupted)
            return true;
        boolean restart = (segBytes[1] & 0xFF) == SDRST;
        arith.reset(!restart);
        column = 0;
        arith.reportMarker = (options & VLENGTH) != 0;
        stripeRowsDecoded = 0;
        rowStartPending = true;
        atmoveCount = 0;
        if (restart) {
            atOffset = 0;
            lntp = 1;
            lineSlot = 0;
            prevSlot = -1;
            prevPrevSlot = -1;
        }
        return false;
    }

    // ---- stream parser -------------------------------------------------

    /** Stores the header fields, then runs the checks in their fixed order. */
    private int takeHeader() {
        byte[] h = segBytes;
        int dl = h[0] & 0xFF, d = h[1] & 0xFF, planes = h[2] & 0xFF, fill = h[3] & 0xFF;
        int mx = h[16] & 0xFF, my = h[17] & 0xFF, order = h[18] & 0xFF, opts = h[19] & 0xFF;
        width = be32(h, 4);
        height = be32(h, 8);
        stripeHeight = be32(h, 12);
        maxAtOffset = mx;
        options = opts;
        arith.reportMarker = (opts & VLENGTH) != 0;

        if (d < dl)
            return ResultCodes.INVALID_D_BELOW_DL;
        if (fill != 0)
            return ResultCodes.INVALID_FILL;
        if ((order & 0xF0) != 0)
            return ResultCodes.INVALID_ORDER;
        if ((opts & 0x80) != 0)
            return ResultCodes.INVALID_OPTIONS;
        if (planes == 0)
            return ResultCodes.INVALID_P_ZERO;
        if (width == 0)
            return ResultCodes.INVALID_XD_ZERO;
        if (height == 0)
            return ResultCodes.INVALID_YD_ZERO;
        if (stripeHeight == 0)
            return ResultCodes.INVALID_L0_ZERO;
        if (mx > 127)
            return ResultCodes.INVALID_MX;
        if (dl != 0)
            return ResultCodes.UNSUPPORTED_DL;
        if (d != 0)
            return ResultCodes.UNSUPPORTED_D;
        if (planes != 1)
            return ResultCodes.UNSUPPORTED_P;
        if (my != 0)
            return ResultCodes.UNSUPPORTED_MY;
        if ((opts & (TPDON | DPON | DPPRIV | DPLAST)) != 0)
            return ResultCodes.UNSUPPORTED_OPTIONS;
        if (width > 8 * (lineBufferLen / ringSlots()))
            return ResultCodes.NO_MEMORY;
        rowBytes = (int) (width / 8 + (width % 8 != 0 ? 1 : 0));
        return ResultCodes.OK;
    }

    /** Copies input into segBytes until need bytes are held or the input is used up; true when complete. */
    private boolean assemble(byte[] data, int length, int[] p, int need) {
        while (segLen < need && p[0] < length)
            segBytes[segLen++] = data[p[0]++];
        return segLen >= need;
    }

    private int checkAtmove() {
        if (atmoveCount >= 1)
            return ResultCodes.UNSUPPORTED_ATMOVE;
        int tx = segBytes[6];
        int ty = segBytes[7] & 0xFF;
        atmoveYat = be32(segBytes, 2);
        atmoveTx = tx;
        if (tx > maxAtOffset || (tx != 0 && tx < firstAtOffset()) || ty != 0)
            return ResultCodes.INVALID_ATMOVE;
        atmoveCount++;
        segLen = 0;
        return KEEP_GOING;
    }

    /** Checks a NEWLEN's height (4 bytes of segBytes at pos) and applies it. */
    private int takeNewlen(int pos) {
        long n = be32(segBytes, pos);
        if (n > height)
            return ResultCodes.INVALID_NEWLEN_HEIGHT;
        if ((options & VLENGTH) == 0)
            return ResultCodes.INVALID_NEWLEN;
        height = n;
        return KEEP_GOING;
    }

    /**
     * SDNORM or SDRST in segBytes[0..1], with whatever look-ahead bytes are
     * already held behind it.  Without VLENGTH, or once the end of input is
     * known, the stripe ends at once.  With VLENGTH the bytes after the
     * marker are looked at first, since a NEWLEN right behind it must lower
     * the height before the stripe's missing rows are padded.  Every branch
     * may be entered again after the row sink interrupted the stripe end.
     */
    private int stripeEnd(byte[] data, int length, int[] p) {
        if (segLen == 2 && ((options & VLENGTH) == 0 || inputEnd != 0)) {
            if (endStripe())
                return ResultCodes.INTERRUPTED;
            if (rowsDecoded >= height)
                return ResultCodes.OK;
            segLen = 0;
            return KEEP_GOING;
        }
        if (segLen == 2) {
            if (!assemble(data, length, p, 3))
                return KEEP_GOING;
            if ((segBytes[2] & 0xFF) != ESC) {
                // Stripe data of the next stripe: give the byte back.
                --p[0];
                segLen = 2;
                if (endStripe())
                    return ResultCodes.INTERRUPTED;
                segLen = 0;
                return KEEP_GOING;
            }
        }
        if (!assemble(data, length, p, 4))
            return KEEP_GOING;
        if (segBytes[3] != NEWLEN) {
            if (endStripe())
                return ResultCodes.INTERRUPTED;
            // The second marker is now the one in progress.
            segBytes[0] = segBytes[2];
            segBytes[1] = segBytes[3];
            segLen = 2;
            return ACT_AGAIN;
        }
        if (!assemble(data, length, p, STRIPE_END_NEWLEN_LEN))
            return KEEP_GOING;
        // Repeating this after an interruption is harmless: the height is
        // then already the new one and VLENGTH is still set.
        int r = takeNewlen(4);
        if (r != KEEP_GOING)
            return r;
        if (endStripe())
            return ResultCodes.INTERRUPTED;
        segLen = 0;
        options &= ~VLENGTH;
        return KEEP_GOING;
    }

    /**
     * True when the row decoder, had it run on unbroken, would have reached
     * the marker now at the start of the input before the parser.
     */
    private boolean rowDecoderRunsIntoMarker() {
        if (!rowsWanted())
            return false;
        if (interrupted)
            return true;
        QmDecoder a = arith;
        boolean tookBytes = !(a.priming && a.ct == 0);
        return a.ct >= 0 && tookBytes;
    }

    /** Acts on the marker code in segBytes[1] (segLen >= 2). */
    private int actOnMarker(byte[] data, int length, int[] p) {
        for (;;) {
            // In one unbroken run the row decoder reaches a marker inside coded
            // data before the parser does; when a block boundary or an
            // interruption put the marker at the start of the input instead,
            // let the row decoder reach it first all the same, so that the
            // outcome never depends on how the input was split.
            if (segLen == 2 && segBytes[1] != STUFF && rowDecoderRunsIntoMarker()) {
                decodeRows(segBytes, 0, 2);
                if (interrupted)
                    return ResultCodes.INTERRUPTED;
            }
            int r;
            switch (segBytes[1] & 0xFF) {
            case STUFF:
                // The arithmetic decoder reads the pair as one data byte 0xFF;
                // it takes both bytes or, when no row needs them, neither.
                if (decodeRows(segBytes, 0, 2) != 0 || !interrupted)
                    segLen = 0;
                return interrupted ? ResultCodes.INTERRUPTED : KEEP_GOING;
            case SDNORM:
            case SDRST:
                r = stripeEnd(data, length, p);
                if (r == ACT_AGAIN)
                    continue;
                return r;
            case ABORT:
                segLen = 0;
                return ResultCodes.ABORTED;
            case NEWLEN:
                if (!assemble(data, length, p, NEWLEN_LEN))
                    return KEEP_GOING;
                r = takeNewlen(2);
                if (r != KEEP_GOING)
                    return r;
                options &= ~VLENGTH;
                segLen = 0;
                return KEEP_GOING;
            case ATMOVE:
                if (!assemble(data, length, p, ATMOVE_LEN))
                    return KEEP_GOING;
                return checkAtmove();
            case COMMENT:
                if (!assemble(data, length, p, COMMENT_HEAD_LEN))
                    return KEEP_GOING;
                commentSkip = be32(segBytes, 2);
                segLen = 0;
                return KEEP_GOING;
            default:
                return ResultCodes.BAD_MARKER;
            }
        }
    }

    /**
     * True when the input may end here with the image complete: every row
     * of the current height delivered, the stripe holding the last of them
     * ended by its marker, and no marker segment or COMMENT payload half read.
     */
    private boolean endsComplete() {
        return segLen == 0 && commentSkip == 0 && rowsDecoded != 0 && stripeRowsDecoded == 0
                && rowsDecoded >= height;
    }

    /** The body of decode(); p[0] counts the bytes used (indexes into data, from start). */
    private int parse(byte[] data, int length, int[] p) {
        if (bihLen < BIH_LEN) {
            if (length == p[0])
                return ResultCodes.MORE_INPUT;
            while (bihLen < BIH_LEN && p[0] < length)
                segBytes[bihLen++] = data[p[0]++];
            if (bihLen < BIH_LEN)
                return ResultCodes.MORE_INPUT;
            int r = takeHeader();
            if (r != ResultCodes.OK)
                return r;
        }

        for (;;) {
            if (p[0] == length) {
                // After the pass below, or after work it resumed that an
                // interruption had left pending.
                if (inputEnd == 2 && endsComplete())
                    return ResultCodes.OK;
                if (inputEnd != 1)
                    return ResultCodes.MORE_INPUT;
                // One pass with no input handles the end of input.
                inputEnd = 2;
            }
            int left = length - p[0];

            if (commentSkip != 0) {
                long n = Math.min(commentSkip, left);
                commentSkip -= n;
                p[0] += (int) n;
                continue;
            }

            if (segLen == 0) {
                // An ESC at the start of the input still goes to the row
                // decoder first when an unbroken run would have reached it there.
                boolean esc = left != 0 && (data[p[0]] & 0xFF) == ESC;
                if (!esc || rowDecoderRunsIntoMarker()) {
                    p[0] += decodeRows(data, p[0], left);
                    if (interrupted)
                        return ResultCodes.INTERRUPTED;
                    if (p[0] == length)
                        continue;
                    // The row decoder leaves a byte other than ESC only when no row needs it.
                    if ((data[p[0]] & 0xFF) != ESC)
                        return ResultCodes.INVALID_STRIPE_DATA;
                }
                segBytes[0] = (byte) ESC;
                segLen = 1;
                ++p[0];
                continue;
            }

            if (segLen == 1) {
                if (left == 0)
                    continue;
                segBytes[1] = data[p[0]++];
                segLen = 2;
            }

            int r = actOnMarker(data, length, p);
            if (r != KEEP_GOING)
                return r;
        }
    }

    private final int[] pos = new int[1];

    /**
     * Feeds len bytes of data from off; used[0] receives how many were used.
     * Results as the C decoder's: MORE_INPUT, INTERRUPTED (call again with the
     * rest), OK (image complete) or a failure, repeated by every later call.
     */
    int decode(byte[] data, int off, int len, int[] used) {
        int result = finalResult;
        int n = 0;
        if (result == -1) {
            pos[0] = off;
            result = parse(data, off + len, pos);
            n = pos[0] - off;
            if (result != ResultCodes.MORE_INPUT && result != ResultCodes.INTERRUPTED)
                finalResult = result;
        }
        if (used != null)
            used[0] = n;
        return result;
    }

    /** Announces the end of input and processes what is pending; call again while INTERRUPTED. */
    int finish() {
        if (finalResult != -1)
            return finalResult;
        inputEnd = 1;
        return decode(segBytes, 0, 0, null);
    }
}
