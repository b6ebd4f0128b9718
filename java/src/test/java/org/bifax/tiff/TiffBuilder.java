// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;

/**
 * Lays out TIFF files field by field, for the tests: well-formed pages the
 * writer would not make (MinIsBlack, shared strips) and hostile ones
 * (counts and offsets pointing anywhere, chains that loop).
 */
public final class TiffBuilder {
    public static final int SHORT = 3;
    public static final int LONG = 4;

    private final ByteOrder order;
    private ByteBuffer out;
    private long lastNextAt = 4;

    public TiffBuilder(ByteOrder order) {
        this.order = order;
        out = ByteBuffer.allocate(1 << 16).order(order);
        out.putShort((short) (order == ByteOrder.LITTLE_ENDIAN ? 0x4949 : 0x4D4D)).putShort((short) 42).putInt(0);
    }

    private void room(int bytes) {
        if (out.remaining() < bytes) {
            ByteBuffer bigger = ByteBuffer.allocate(Math.max(out.capacity() * 2, out.position() + bytes)).order(order);
            out.flip();
            bigger.put(out);
            out = bigger;
        }
    }

    /** Appends bytes at an even offset; returns the offset. */
    public long data(byte[] bytes) {
        room(bytes.length + 1);
        if ((out.position() & 1) != 0) {
            out.put((byte) 0);
        }
        long at = out.position();
        out.put(bytes);
        return at;
    }

    /** Appends LONG values; returns their offset. */
    public long longs(long... values) {
        ByteBuffer b = ByteBuffer.allocate(values.length * 4).order(order);
        for (long v : values) {
            b.putInt((int) v);
        }
        return data(b.array());
    }

    /** A directory entry: tag, type, count and the 4 bytes of its value or offset as an unsigned int. */
    public record Entry(int tag, int type, long count, long value) {
    }

    /**
     * Appends a directory of these entries (value: an offset, or a SHORT or
     * LONG scalar where count is 1) and links it after the previous one.
     */
    public long page(Map<Integer, Entry> entries) {
        room(2 + 12 * entries.size() + 4 + 1);
        if ((out.position() & 1) != 0) {
            out.put((byte) 0);
        }
        long at = out.position();
        out.putShort((short) entries.size());
        for (Entry e : new TreeMap<>(entries).values()) {
            out.putShort((short) e.tag()).putShort((short) e.type()).putInt((int) e.count());
            if (e.type() == SHORT && e.count() <= 2 && e.value() <= 0xFFFF) {
                out.putShort((short) e.value()).putShort((short) 0);
            } else {
                out.putInt((int) e.value());
            }
        }
        long next = out.position();
        out.putInt(0);
        link(at);
        lastNextAt = next;
        return at;
    }

    /** Points the last directory's next pointer (or the header's) at {@code offset}. */
    public void link(long offset) {
        out.putInt((int) lastNextAt, (int) offset);
    }

    /** The entries of a bi-level page whose strips are at these offsets and of these lengths. */
    public static Map<Integer, Entry> streams(long width, long height, int compression, int photometric, long rowsPerStrip,
            long strips, long offsetsAt, long countsAt) {
        Map<Integer, Entry> e = new TreeMap<>();
        e.put(256, new Entry(256, LONG, 1, width));
        e.put(257, new Entry(257, LONG, 1, height));
        e.put(258, new Entry(258, SHORT, 1, 1));
        e.put(259, new Entry(259, SHORT, 1, compression));
        e.put(262, new Entry(262, SHORT, 1, photometric));
        e.put(273, new Entry(273, LONG, strips, offsetsAt));
        e.put(277, new Entry(277, SHORT, 1, 1));
        e.put(278, new Entry(278, LONG, 1, rowsPerStrip));
        e.put(279, new Entry(279, LONG, strips, countsAt));
        return e;
    }

    /** A page of one stream: its bytes appended, its directory after them. */
    public long onePage(long width, long height, int compression, int photometric, byte[] stream) {
        long at = data(stream);
        return page(streams(width, height, compression, photometric, height, 1, at, stream.length));
    }

    public byte[] bytes() {
        return Arrays.copyOf(out.array(), out.position());
    }
}
