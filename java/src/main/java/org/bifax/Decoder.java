// SPDX-License-Identifier: MIT
package org.bifax;

import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * Decodes one stream given in pieces of any size: {@link #feed} returns the
 * rows each piece completed, {@link #finish} the rest once the input is
 * over.  Any split of a stream gives the same rows and the same outcome.
 *
 * The line buffer is sized from the header's width, within the width
 * limit; rows are stored as they arrive, and the pixel limit is checked as
 * they do, so memory follows the rows delivered, never the height a stream
 * announces.  A fixed height whose pixels pass the limit is refused at the
 * header when the rows are kept.  An image stops with LIMIT also at
 * 2^31 - 1 rows, and with NO_MEMORY where its rows would not fit one Java
 * array.
 *
 * A failure throws {@link BifaxException} whose partial image holds the
 * rows completed by the failing call (earlier calls returned theirs) and
 * whose row count covers all rows delivered; every later call throws it
 * again, with no rows.  Once the image is complete, further input is
 * ignored.  One thread at a time per decoder; decoders on different threads
 * do not interfere.
 */
public final class Decoder implements AutoCloseable {
    /** Bytes a row store may reach: the largest Java array. */
    private static final long MAX_STORE = Integer.MAX_VALUE - 8;

    private final long maxPixels;
    private final long lineLimit;
    private final byte[] header = new byte[DecoderCore.BIH_LEN];
    private int headerLen;
    private DecoderCore core;
    private long consumed;
    private int rows;
    private int result = ResultCodes.MORE_INPUT;
    private boolean done;
    private boolean limitHit;
    private final RowListener listener;
    /** What the listener threw, until it is rethrown. */
    private RuntimeException listenerFailure;
    private boolean storeFull;
    private final int[] used = new int[1];

    /** Rows delivered since they were last taken. */
    private byte[] pending = new byte[0];
    private int pendingLen;
    private int pendingFirst;

    /** Decodes with {@link DecoderOptions#DEFAULTS}. */
    public Decoder() {
        this(DecoderOptions.DEFAULTS);
    }

    public Decoder(DecoderOptions options) {
        this(options, null);
    }

    /**
     * Hands every row to the listener as it is decoded and keeps none:
     * {@link #feed} and {@link #finish} return no rows, and a failure's
     * partial image is empty.  The pixel limit still bounds the work; a fixed
     * height above it is not refused at the header.
     */
    public Decoder(DecoderOptions options, RowListener listener) {
        this.listener = listener;
        this.maxPixels = options.maxPixels();
        this.lineLimit = 3 * (long) PackedImage.rowBytes(options.maxWidth());
    }

    /** Takes len bytes of b from off; returns the rows they completed. */
    public Rows feed(byte[] b, int off, int len) throws BifaxException {
        java.util.Objects.checkFromIndexSize(off, len, b.length);
        feedBytes(b, off, len);
        return take();
    }

    /** Takes all of b. */
    public Rows feed(byte[] b) throws BifaxException {
        return feed(b, 0, b.length);
    }

    /** Takes the remaining bytes of data (its position moves past the bytes used). */
    public Rows feed(ByteBuffer data) throws BifaxException {
        feedBuffer(data);
        return take();
    }

    /** Takes the remaining bytes of data, keeping the rows for {@link #take()}. */
    void feedBuffer(ByteBuffer data) {
        long before = consumed;
        int start = data.position();
        if (data.hasArray()) {
            feedBytes(data.array(), data.arrayOffset() + start, data.remaining());
        } else {
            byte[] chunk = new byte[Math.min(data.remaining(), 1 << 16)];
            for (int p = start; p < data.limit() && !done; p += chunk.length) {
                int n = Math.min(chunk.length, data.limit() - p);
                data.get(p, chunk, 0, n);
                feedBytes(chunk, 0, n);
            }
        }
        data.position(done ? start + (int) (consumed - before) : data.limit());
    }

    /** Ends the input without taking the rows: they stay for {@link #take()}. */
    void end() {
        if (!done)
            stop(headerKnown() ? core.finish() : ResultCodes.MORE_INPUT);
    }

    /** Ends the input; returns the remaining rows.  A stream still incomplete fails with MORE_INPUT. */
    public Rows finish() throws BifaxException {
        end();
        return take();
    }

    /** Header width, 0 until the header is known. */
    public int width() {
        return headerKnown() ? (int) Math.min(core.width, Integer.MAX_VALUE) : 0;
    }

    /** Header width as the stream has it (unsigned 32-bit), 0 until the header is known. */
    public long announcedWidth() {
        return headerKnown() ? core.width : 0;
    }

    /** Current height (lowered by a NEWLEN), 0 until the header is known. */
    public long height() {
        return headerKnown() ? core.height : 0;
    }

    public int rowsDelivered() {
        return rows;
    }

    /** Stream bytes the decoder used, the header included. */
    public long consumed() {
        return consumed;
    }

    /** True once the image is complete or decoding failed. */
    public boolean done() {
        return done;
    }

    /** MORE_INPUT while decoding goes on; then OK or the failure's code. */
    public int result() {
        return result;
    }

    /** Bytes of a packed row, 0 until the header is known. */
    public int rowBytes() {
        return headerKnown() && core.rowBytes() > 0 ? core.rowBytes() : PackedImage.rowBytes(width());
    }

    /** Drops the decoder's buffers; it is done afterwards. */
    @Override
    public void close() {
        pending = new byte[0];
        pendingLen = 0;
        if (!done) {
            done = true;
            result = ResultCodes.MORE_INPUT;
        }
        core = null;
    }

    private boolean headerKnown() {
        return headerLen == DecoderCore.BIH_LEN && core != null;
    }

    void feedBytes(byte[] data, int off, int length) {
        if (done)
            return;
        int pos = off;
        int end = off + length;
        if (headerLen < DecoderCore.BIH_LEN) {
            int take = Math.min(length, DecoderCore.BIH_LEN - headerLen);
            System.arraycopy(data, off, header, headerLen, take);
            headerLen += take;
            consumed += take;
            pos += take;
            if (headerLen == DecoderCore.BIH_LEN)
                start();
        }
        while (!done && pos < end) {
            int r = core.decode(data, pos, end - pos, used);
            pos += used[0];
            consumed += used[0];
            if (r != ResultCodes.MORE_INPUT)
                stop(r);
        }
    }

    /**
     * The header is held back until whole, so that the line buffer can be
     * sized for its width before the decoder sees it.
     */
    private void start() {
        core = DecoderCore.forHeader(header, 0, lineLimit, this::onRow);
        int r = core.decode(header, 0, DecoderCore.BIH_LEN, used);
        if (r != ResultCodes.MORE_INPUT) {
            stop(r);
            return;
        }
        // A fixed height is known now; a variable one may still be lowered
        // and is judged by the rows that come.
        if (listener == null && maxPixels != DecoderOptions.NO_PIXEL_LIMIT && (header[19] & DecoderCore.VLENGTH) == 0
                && core.height > maxPixels / core.width)
            stop(ResultCodes.LIMIT);
    }

    private void stop(int r) {
        // Only this decoder's row sink interrupts.
        if (r == ResultCodes.INTERRUPTED && listenerFailure == null)
            r = limitHit ? ResultCodes.LIMIT : ResultCodes.NO_MEMORY;
        result = r;
        done = true;
    }

    private boolean onRow(byte[] buffer, int offset, int rowBytes, long index) {
        if (maxPixels != DecoderOptions.NO_PIXEL_LIMIT && (rows + 1L) * core.width > maxPixels
                || rows == Integer.MAX_VALUE) {
            limitHit = true;
            return true;
        }
        if (listener != null) {
            try {
                listener.row(buffer, offset, rowBytes, rows);
            } catch (RuntimeException e) {
                listenerFailure = e;
                return true;
            }
            rows++;
            return false;
        }
        if ((long) pendingLen + rowBytes > MAX_STORE) {
            storeFull = true;
            return true;
        }
        if (pendingLen + rowBytes > pending.length)
            pending = Arrays.copyOf(pending, (int) Math.min(MAX_STORE,
                    Math.max((long) pendingLen + rowBytes, Math.max(64, (long) pending.length * 2))));
        System.arraycopy(buffer, offset, pending, pendingLen, rowBytes);
        pendingLen += rowBytes;
        rows++;
        return false;
    }

    /** The rows delivered since the last call, in an array of their size; throws on a failure. */
    Rows take() throws BifaxException {
        return take(true);
    }

    /** The same, the array as long as the store grew when not exact: the whole-image calls keep it so. */
    Rows take(boolean exact) throws BifaxException {
        int nb = headerKnown() ? rowBytes() : 0;
        int count = nb == 0 ? 0 : pendingLen / nb;
        byte[] data = pendingLen == pending.length || !exact ? pending : Arrays.copyOf(pending, pendingLen);
        Rows taken = new Rows(pendingFirst, count, nb, data);
        pendingFirst += count;
        pending = new byte[0];
        pendingLen = 0;
        if (listenerFailure != null) {
            RuntimeException e = listenerFailure;
            listenerFailure = null;
            throw e;
        }
        if (done && result != ResultCodes.OK)
            throw failure(new PackedImage(width(), count, data));
        return taken;
    }

    BifaxException failure(PackedImage partial) {
        String detail = result == ResultCodes.LIMIT
                ? (rows == Integer.MAX_VALUE ? "more than " + Integer.MAX_VALUE + " rows" : "more than maxPixels=" + maxPixels)
                : storeFull && result == ResultCodes.NO_MEMORY ? "rows larger than a Java array"
                : result == ResultCodes.INTERRUPTED ? "the row listener failed" : "";
        return new BifaxException(result, consumed, rows, partial, detail);
    }
}
