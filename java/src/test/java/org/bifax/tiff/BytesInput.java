// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import javax.imageio.stream.ImageInputStreamImpl;

/** An image input stream over bytes whose length it knows, as a file's does. */
public final class BytesInput extends ImageInputStreamImpl {
    private final byte[] bytes;

    public BytesInput(byte[] bytes) {
        this.bytes = bytes;
    }

    @Override
    public int read() {
        bitOffset = 0;
        return streamPos < bytes.length ? bytes[(int) streamPos++] & 0xFF : -1;
    }

    @Override
    public int read(byte[] b, int off, int len) {
        bitOffset = 0;
        if (streamPos >= bytes.length) {
            return len == 0 ? 0 : -1;
        }
        int n = (int) Math.min(len, bytes.length - streamPos);
        System.arraycopy(bytes, (int) streamPos, b, off, n);
        streamPos += n;
        return n;
    }

    @Override
    public long length() {
        return bytes.length;
    }
}
