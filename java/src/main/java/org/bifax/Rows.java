// SPDX-License-Identifier: MIT
package org.bifax;

/** Rows completed by one call of a {@link Decoder}: count rows from row first on, packed as {@link PackedImage}. */
public final class Rows {
    private final int first;
    private final int count;
    private final int rowBytes;
    private final byte[] data;

    Rows(int first, int count, int rowBytes, byte[] data) {
        this.first = first;
        this.count = count;
        this.rowBytes = rowBytes;
        this.data = data;
    }

    /** Index of the first row in the image. */
    public int first() {
        return first;
    }

    public int count() {
        return count;
    }

    /** count * rowBytes bytes (a new array, the caller's to keep). */
    public byte[] data() {
        return data;
    }

    public int rowBytes() {
        return rowBytes;
    }
}
