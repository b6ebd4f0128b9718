// SPDX-License-Identifier: MIT
package org.bifax;

/** Decodes one stream given in pieces of any size (stub). */
public final class Decoder implements AutoCloseable {
    public Decoder() {
        this(DecoderOptions.DEFAULTS);
    }

    public Decoder(DecoderOptions options) {
    }

    public Rows feed(byte[] b, int off, int len) throws BifaxException {
        throw new UnsupportedOperationException("not yet");
    }

    public Rows feed(byte[] b) throws BifaxException {
        return feed(b, 0, b.length);
    }

    public Rows finish() throws BifaxException {
        throw new UnsupportedOperationException("not yet");
    }

    public int width() {
        return 0;
    }

    public long height() {
        return 0;
    }

    public int rowsDelivered() {
        return 0;
    }

    public long consumed() {
        return 0;
    }

    public boolean done() {
        return false;
    }

    public int result() {
        return ResultCodes.MORE_INPUT;
    }

    @Override
    public void close() {
    }
}
