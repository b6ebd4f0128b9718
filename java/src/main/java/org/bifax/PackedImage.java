// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Bit-packed rows: 8 pixels per byte, leftmost pixel in the most
 * significant bit, 1 = black, padding bits clear, {@link #rowBytes()} bytes
 * per row, one row after the other.
 */
public final class PackedImage {
    private final int width;
    private final int height;
    private final byte[] data;

    /** Takes {@code data} as it is (not copied); it holds at least height rows. */
    public PackedImage(int width, int height, byte[] data) {
        if (width < 0 || height < 0 || (long) height * rowBytes(width) > data.length)
            throw new IllegalArgumentException("data too short for " + width + " x " + height);
        this.width = width;
        this.height = height;
        this.data = data;
    }

    /** Bytes of a row of {@code width} pixels: ceil(width / 8). */
    public static int rowBytes(int width) {
        return (width >>> 3) + ((width & 7) != 0 ? 1 : 0);
    }

    public int width() {
        return width;
    }

    public int height() {
        return height;
    }

    public int rowBytes() {
        return rowBytes(width);
    }

    /** The rows (not a copy); it may be longer than height * rowBytes. */
    public byte[] data() {
        return data;
    }

    /** Pixel at column x of row y, true = black. */
    public boolean pixel(int x, int y) {
        return (data[y * rowBytes() + (x >>> 3)] >> (7 - (x & 7)) & 1) != 0;
    }
}
