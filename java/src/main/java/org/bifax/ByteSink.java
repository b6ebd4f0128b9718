// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.Arrays;

/** A growing byte array: the encoder's output. */
final class ByteSink {
    private byte[] bytes;
    private int length;

    ByteSink(int capacity) {
        bytes = new byte[Math.max(16, capacity)];
    }

    private void reserve(int more) {
        if (bytes.length - length >= more)
            return;
        long want = Math.max((long) bytes.length * 2, (long) length + more);
        if (want > Integer.MAX_VALUE - 8) {
            if ((long) length + more > Integer.MAX_VALUE - 8)
                throw new OutOfMemoryError("encoded stream larger than a Java array");
            want = Integer.MAX_VALUE - 8;
        }
        bytes = Arrays.copyOf(bytes, (int) want);
    }

    void put(int b) {
        if (length == bytes.length)
            reserve(1);
        bytes[length++] = (byte) b;
    }

    void put(byte[] b, int off, int len) {
        reserve(len);
        System.arraycopy(b, off, bytes, length, len);
        length += len;
    }

    int length() {
        return length;
    }

    byte[] toByteArray() {
        return Arrays.copyOf(bytes, length);
    }
}
