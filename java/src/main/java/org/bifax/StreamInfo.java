// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;

/**
 * What a stream holds, as the bifaxinfo program reports it: the header's
 * fields, every marker segment in stream order with its byte offset, the
 * stripes, and the rows and result of decoding it.  The stream is decoded
 * with its rows only counted, so a damaged stream is reported up to its
 * fault and no further.  {@link #toString()} gives bifaxinfo's lines,
 * {@link #toString(boolean)} with its -v lines per stripe.
 */
public final class StreamInfo {
    /** A marker found in the stream. */
    public record Marker(
            /** Byte offset of its ESC byte. */
            long offset,
            /** Marker code: 0x02 SDNORM, 0x03 SDRST, 0x04 ABORT, 0x05 NEWLEN, 0x06 ATMOVE, 0x07 COMMENT, or another. */
            int code,
            /** NEWLEN: the height; ATMOVE: the row; COMMENT: the payload length; else 0. */
            long value,
            /** ATMOVE: the horizontal offset; else 0. */
            int tx,
            /** ATMOVE: the vertical offset; else 0. */
            int ty,
            /** COMMENT: up to its first 64 payload bytes; else empty. */
            byte[] preview,
            /** The input ended inside the segment. */
            boolean incomplete) {

        /** "SDNORM", "SDRST", "ABORT", "NEWLEN", "ATMOVE", "COMMENT", or null for an unknown code. */
        public String name() {
            return Scanner.name(code);
        }
    }

    /** A stripe: its index, rows and coded bytes; unended when the input stopped inside it. */
    public record Stripe(long index, long firstRow, long rows, long codedBytes, boolean unended) {
    }

    private byte[] header;
    private final List<Marker> markers = new ArrayList<>();
    private final List<Stripe> stripes = new ArrayList<>();
    /** Output lines: a header or marker line, or a stripe line (the -v ones). */
    private final List<String> lines = new ArrayList<>();
    private final List<Boolean> stripeLine = new ArrayList<>();
    private long stripeCount;
    private long codedBytes;
    private int rows;
    private long height;
    private long consumed;
    private long unused;
    private int result;
    private long maxPixels;

    private StreamInfo() {
    }

    // ---- fields ----------------------------------------------------------

    /** True when the stream has its 20 header bytes; the header fields are 0 otherwise. */
    public boolean hasHeader() {
        return header != null;
    }

    private long be32(int p) {
        return header == null ? 0
                : (header[p] & 0xFFL) << 24 | (header[p + 1] & 0xFFL) << 16 | (header[p + 2] & 0xFFL) << 8
                        | (header[p + 3] & 0xFFL);
    }

    private int field(int p) {
        return header == null ? 0 : header[p] & 0xFF;
    }

    /** XD. */
    public long width() {
        return be32(4);
    }

    /** YD as the header announces it. */
    public long announcedHeight() {
        return be32(8);
    }

    /** L0. */
    public long stripeHeight() {
        return be32(12);
    }

    public int maxAtOffset() {
        return field(16);
    }

    public int maxAtOffsetVertical() {
        return field(17);
    }

    public int order() {
        return field(18);
    }

    /** The options byte: LRLTWO 0x40, VLENGTH 0x20, TPDON 0x10, TPBON 0x08, DPON 0x04, DPPRIV 0x02, DPLAST 0x01. */
    public int options() {
        return field(19);
    }

    public int dl() {
        return field(0);
    }

    public int d() {
        return field(1);
    }

    public int planes() {
        return field(2);
    }

    public int fill() {
        return field(3);
    }

    /** Marker segments in stream order. */
    public List<Marker> markers() {
        return Collections.unmodifiableList(markers);
    }

    /** Stripes, ended or not. */
    public List<Stripe> stripes() {
        return Collections.unmodifiableList(stripes);
    }

    /** Stripes ended by SDNORM or SDRST. */
    public long stripeCount() {
        return stripeCount;
    }

    /** Stripe data bytes (a stuffed 0xFF counts 2). */
    public long codedBytes() {
        return codedBytes;
    }

    /** Rows the decoder delivered. */
    public int rows() {
        return rows;
    }

    /** The decoder's height: the header's, lowered by a NEWLEN; 0 without a header. */
    public long height() {
        return height;
    }

    /** Stream bytes the decoder used. */
    public long consumed() {
        return consumed;
    }

    /** Bytes after a complete image. */
    public long unused() {
        return unused;
    }

    /** The decoder's result: OK, or the failure's code (LIMIT when the pixel limit stopped it). */
    public int result() {
        return result;
    }

    /** True when the stream decodes to a complete image. */
    public boolean complete() {
        return result == ResultCodes.OK;
    }

    /** bifaxinfo's report. */
    @Override
    public String toString() {
        return toString(false);
    }

    /** bifaxinfo's report, with -v's line per stripe when perStripe. */
    public String toString(boolean perStripe) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < lines.size(); i++)
            if (perStripe || !stripeLine.get(i))
                out.append(lines.get(i)).append('\n');
        out.append("stripes ").append(stripeCount).append(", coded bytes ").append(codedBytes).append('\n');
        out.append("rows ").append(rows).append(", height ").append(height).append('\n');
        out.append("bytes used ").append(consumed);
        if (result == ResultCodes.OK)
            out.append(", unused ").append(unused);
        out.append('\n');
        out.append("result: ").append(Bifax.strerror(result))
                .append(String.format(Locale.ROOT, " (0x%02x)", result)).append('\n');
        return out.toString();
    }

    // ---- building ----------------------------------------------------------

    /** The report on a stream, decoded within the given limits. */
    static StreamInfo of(byte[] data, DecoderOptions limits) {
        StreamInfo info = new StreamInfo();
        info.maxPixels = limits.maxPixels();
        new Builder(info, limits).run(data);
        return info;
    }

    private void line(String text, boolean ofStripe) {
        lines.add(text);
        stripeLine.add(ofStripe);
    }

    /** bifaxinfo's logic: a marker scanner over the bytes the decoder consumed. */
    private static final class Builder {
        private static final int PREVIEW = 64;
        private final StreamInfo info;
        private final long lineLimit;
        private DecoderCore decoder;
        private final Scanner scanner = new Scanner(this);
        private boolean haveHeader;
        private long stripeHeight;
        private boolean limitHit;
        private int rows;

        private long commentOffset;
        private long commentLen;
        private byte[] preview = new byte[PREVIEW];
        private int previewLen;
        private boolean commentShown;

        private long codedInStripe;
        private boolean stripePending;
        private long pendingCoded;

        Builder(StreamInfo info, DecoderOptions limits) {
            this.info = info;
            this.lineLimit = 3 * (long) PackedImage.rowBytes(limits.maxWidth());
        }

        void run(byte[] data) {
            int[] used = new int[1];
            int result = ResultCodes.MORE_INPUT;
            boolean decoding = true;
            int pos = Math.min(data.length, DecoderCore.BIH_LEN);
            // The header is held back from the decoder until it is whole: the
            // scanner hands it over, and the line buffer is sized for its width.
            scanner.scan(data, 0, pos);
            info.consumed = pos;
            if (haveHeader) {
                int r = decoder.decode(data, 0, DecoderCore.BIH_LEN, used);
                if (r != ResultCodes.MORE_INPUT) {
                    result = r;
                    decoding = false;
                }
            }
            while (decoding && haveHeader && pos < data.length) {
                int r = decoder.decode(data, pos, data.length - pos, used);
                scanner.scan(data, pos, used[0]);
                pos += used[0];
                info.consumed += used[0];
                if (r != ResultCodes.MORE_INPUT) {
                    result = r;
                    decoding = false;
                }
            }
            info.unused = data.length - pos;
            if (decoding)
                result = haveHeader ? decoder.finish() : ResultCodes.MORE_INPUT;
            if (result == ResultCodes.INTERRUPTED)
                result = ResultCodes.LIMIT; // only the pixel limit stops this decoder
            info.result = result;
            info.rows = rows;
            info.height = haveHeader ? decoder.height : 0;

            // What the input left open.
            if (haveHeader) {
                int open = scanner.open();
                long at = scanner.openOffset();
                if (open == Scanner.MARKER) {
                    info.markers.add(new Marker(at, 0xFF, 0, 0, 0, new byte[0], true));
                    info.line(at + " marker incomplete", false);
                } else if (open == Scanner.SEGMENT) {
                    info.markers.add(new Marker(at, scanner.openCode(), 0, 0, 0, new byte[0], true));
                    info.line(at + " " + Scanner.name(scanner.openCode()) + " incomplete", false);
                } else if (open == Scanner.PAYLOAD && !commentShown) {
                    commentLine(true);
                }
                flushStripe();
                long[] fc = stripeRows(info.stripeCount);
                if (codedInStripe != 0 || fc[1] != 0)
                    stripeLine(info.stripeCount, codedInStripe, true);
            }
        }

        private boolean onRow(byte[] b, int off, int n, long index) {
            if (info.maxPixels != DecoderOptions.NO_PIXEL_LIMIT && (rows + 1L) * decoder.width > info.maxPixels
                    || rows == Integer.MAX_VALUE) {
                limitHit = true;
                return true;
            }
            rows++;
            return false;
        }

        void header(byte[] h) {
            haveHeader = true;
            info.header = h.clone();
            StringBuilder s = new StringBuilder(String.format(Locale.ROOT, "header: XD %d YD %d L0 %d MX %d options",
                    info.width(), info.announcedHeight(), info.stripeHeight(), h[16] & 0xFF));
            String[] names = {"reserved", "LRLTWO", "VLENGTH", "TPDON", "TPBON", "DPON", "DPPRIV", "DPLAST"};
            int options = h[19] & 0xFF;
            if (options == 0)
                s.append(" none");
            for (int bit = 0; bit < 8; bit++)
                if ((options & (0x80 >> bit)) != 0)
                    s.append(' ').append(names[bit]);
            s.append(String.format(Locale.ROOT, " (0x%02x) order 0x%02x DL %d D %d P %d fill %d MY %d", options,
                    h[18] & 0xFF, h[0] & 0xFF, h[1] & 0xFF, h[2] & 0xFF, h[3] & 0xFF, h[17] & 0xFF));
            info.line(s.toString(), false);
            stripeHeight = info.stripeHeight();
            // Sized as bifaxdec with the same maximum width would size it.
            decoder = DecoderCore.forHeader(h, 0, lineLimit, this::onRow);
        }

        void coded(long bytes) {
            flushStripe();
            codedInStripe += bytes;
            info.codedBytes += bytes;
        }

        void marker(long offset, int code) {
            flushStripe();
            info.markers.add(new Marker(offset, code, 0, 0, 0, new byte[0], false));
            String name = Scanner.name(code);
            if (name == null) {
                info.line(String.format(Locale.ROOT, "%d unknown marker 0x%02x", offset, code), false);
                return;
            }
            info.line(offset + " " + name, false);
            if (code != 0x04) { // SDNORM, SDRST
                stripePending = true;
                pendingCoded = codedInStripe;
                codedInStripe = 0;
                info.stripeCount++;
            }
        }

        void segmentStart(int code) {
            // The decoder completes a stripe held for its look-ahead on the
            // next marker, unless that marker is a NEWLEN, which applies first.
            if (code != 0x05)
                flushStripe();
        }

        void newlen(long offset, long height) {
            info.markers.add(new Marker(offset, 0x05, height, 0, 0, new byte[0], false));
            info.line(offset + " NEWLEN height " + height, false);
            flushStripe();
        }

        void atmove(long offset, long row, int tx, int ty) {
            info.markers.add(new Marker(offset, 0x06, row, tx, ty, new byte[0], false));
            info.line(offset + " ATMOVE row " + row + " offset " + tx + (ty != 0 ? " vertical " + ty : ""), false);
        }

        void comment(long offset, long length) {
            commentOffset = offset;
            commentLen = length;
            previewLen = 0;
            commentShown = false;
        }

        void commentData(byte[] b, int off, int count) {
            int copy = Math.min(count, PREVIEW - previewLen);
            System.arraycopy(b, off, preview, previewLen, copy);
            previewLen += copy;
            if (!commentShown && previewLen == PREVIEW)
                commentLine(false);
        }

        void commentEnd() {
            if (!commentShown)
                commentLine(false);
        }

        private void commentLine(boolean incomplete) {
            commentShown = true;
            StringBuilder s = new StringBuilder();
            s.append(commentOffset).append(" COMMENT length ").append(commentLen).append(" \"");
            for (int i = 0; i < previewLen; i++) {
                int c = preview[i] & 0xFF;
                if (c == '"' || c == '\\')
                    s.append('\\').append((char) c);
                else if (c >= 0x20 && c < 0x7F)
                    s.append((char) c);
                else
                    s.append(String.format(Locale.ROOT, "\\x%02x", c));
            }
            s.append(previewLen < commentLen ? "\"..." : "\"");
            info.markers.add(new Marker(commentOffset, 0x07, commentLen, 0, 0,
                    java.util.Arrays.copyOf(preview, previewLen), incomplete));
            info.line(s.toString(), false);
        }

        private void flushStripe() {
            if (!stripePending)
                return;
            stripePending = false;
            stripeLine(info.stripeCount - 1, pendingCoded, false);
        }

        /**
         * Every stripe before the one in which the rows run out holds L0 rows,
         * so a stripe's rows follow from the rows delivered once the decoder
         * has completed it: {first, count}.
         */
        private long[] stripeRows(long index) {
            long delivered = rows;
            long start;
            try {
                start = Math.multiplyExact(index, stripeHeight);
            } catch (ArithmeticException e) {
                start = Long.MAX_VALUE; // beyond any row count
            }
            long first = Math.min(start, delivered);
            return new long[] {first, Math.min(delivered - first, stripeHeight)};
        }

        private void stripeLine(long index, long coded, boolean unended) {
            long[] fc = stripeRows(index);
            info.stripes.add(new Stripe(index, fc[0], fc[1], coded, unended));
            double pixels = (double) fc[1] * (decoder == null ? 0 : decoder.width);
            String bpp = pixels > 0 ? String.format(Locale.ROOT, "%.4f", coded * 8 / pixels) : "-";
            info.line("stripe " + index + " first row " + fc[0] + " rows " + fc[1] + " coded bytes " + coded
                    + " bits/pixel " + bpp + (unended ? " unended" : ""), true);
        }
    }

    /**
     * Finds the header and the marker segments as bytes arrive: ESC 0x00
     * inside coded data is stuffing, a COMMENT payload is skipped whole, every
     * other marker code is reported as found.
     */
    private static final class Scanner {
        static final int NONE = 0, MARKER = 1, SEGMENT = 2, PAYLOAD = 3, HEADER = 4;
        private static final int HEAD = 0, DATA = 1, ESC = 2, FIELDS = 3, PAYLOAD_BYTES = 4;
        private final Builder sink;
        private int state = HEAD;
        private long offset;
        private long markerOffset;
        private int code = 0xFF;
        private final byte[] bytes = new byte[DecoderCore.BIH_LEN];
        private int have;
        private int need = DecoderCore.BIH_LEN;
        private long payloadLeft;

        Scanner(Builder sink) {
            this.sink = sink;
        }

        static String name(int code) {
            return switch (code) {
            case 0x00 -> "STUFF";
            case 0x02 -> "SDNORM";
            case 0x03 -> "SDRST";
            case 0x04 -> "ABORT";
            case 0x05 -> "NEWLEN";
            case 0x06 -> "ATMOVE";
            case 0x07 -> "COMMENT";
            default -> null;
            };
        }

        int open() {
            return switch (state) {
            case HEAD -> HEADER;
            case ESC -> MARKER;
            case FIELDS -> SEGMENT;
            case PAYLOAD_BYTES -> PAYLOAD;
            default -> NONE;
            };
        }

        long openOffset() {
            return state == HEAD ? 0 : state == DATA ? offset : markerOffset;
        }

        int openCode() {
            return state == FIELDS || state == PAYLOAD_BYTES ? code : 0xFF;
        }

        private long be32(int p) {
            return (bytes[p] & 0xFFL) << 24 | (bytes[p + 1] & 0xFFL) << 16 | (bytes[p + 2] & 0xFFL) << 8
                    | (bytes[p + 3] & 0xFFL);
        }

        void scan(byte[] data, int from, int length) {
            int p = from;
            int limit = from + length;
            while (p < limit) {
                int avail = limit - p;
                switch (state) {
                case HEAD, FIELDS -> {
                    int take = Math.min(need - have, avail);
                    System.arraycopy(data, p, bytes, have, take);
                    have += take;
                    p += take;
                    offset += take;
                    if (have == need) {
                        if (state == HEAD) {
                            state = DATA;
                            sink.header(bytes);
                        } else {
                            fieldsComplete();
                        }
                    }
                }
                case DATA -> {
                    int stop = p;
                    while (stop < limit && data[stop] != (byte) 0xFF)
                        stop++;
                    if (stop != p) {
                        sink.coded(stop - p);
                        offset += stop - p;
                        p = stop;
                    }
                    if (stop < limit) {
                        markerOffset = offset++;
                        p++;
                        state = ESC;
                    }
                }
                case ESC -> {
                    offset++;
                    takeCode(data[p++] & 0xFF);
                }
                default -> {
                    int take = (int) Math.min(payloadLeft, avail);
                    sink.commentData(data, p, take);
                    p += take;
                    offset += take;
                    payloadLeft -= take;
                    if (payloadLeft == 0) {
                        state = DATA;
                        sink.commentEnd();
                    }
                }
                }
            }
        }

        private void takeCode(int c) {
            state = DATA;
            code = c;
            switch (c) {
            case 0x00:
                sink.coded(2);
                return;
            case 0x05:
            case 0x07:
                need = 4; // height, or payload length
                break;
            case 0x06:
                need = 6; // row, tx, ty
                break;
            default: // SDNORM, SDRST, ABORT, unknown
                sink.marker(markerOffset, c);
                return;
            }
            have = 0;
            state = FIELDS;
            sink.segmentStart(c);
        }

        private void fieldsComplete() {
            state = DATA;
            switch (code) {
            case 0x05 -> sink.newlen(markerOffset, be32(0));
            case 0x06 -> sink.atmove(markerOffset, be32(0), bytes[4], bytes[5] & 0xFF);
            default -> {
                payloadLeft = be32(0);
                sink.comment(markerOffset, payloadLeft);
                if (payloadLeft != 0)
                    state = PAYLOAD_BYTES;
                else
                    sink.commentEnd();
            }
            }
        }
    }
}
