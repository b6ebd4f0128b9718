// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * A stream that could not be decoded.  The message is the result code's
 * text ({@link Bifax#strerror}), followed by a detail where there is one.
 */
public class BifaxException extends Exception {
    private static final long serialVersionUID = 1L;

    private final int code;
    private final long consumed;
    private final int rows;
    private final transient PackedImage partial;

    public BifaxException(int code, long consumed, int rows, PackedImage partial, String detail) {
        super(detail == null || detail.isEmpty() ? Bifax.strerror(code) : Bifax.strerror(code) + ": " + detail);
        this.code = code;
        this.consumed = consumed;
        this.rows = rows;
        this.partial = partial;
    }

    /** Result code: {@link ResultCodes#MORE_INPUT} for a stream that ended early, {@link ResultCodes#LIMIT}, ... */
    public int code() {
        return code;
    }

    /** Stream bytes the decoder used, the header included. */
    public long consumed() {
        return consumed;
    }

    /** Rows delivered before the failure. */
    public int rows() {
        return rows;
    }

    /**
     * The rows delivered: all of them for the whole-stream calls of
     * {@link Bifax}; those completed by the failing call for {@link Decoder}.
     * Never null.
     */
    public PackedImage partial() {
        return partial;
    }
}
