// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Result codes of decoding, equal to those of the C library and of the
 * Python and JavaScript packages: the high nibble is the class, the low
 * nibble (INVALID and UNSUPPORTED only) the check that failed.
 * {@link #LIMIT} is not a library code: it marks a decode stopped by the
 * pixel limit.
 */
public final class ResultCodes {
    private ResultCodes() {
    }

    /** Image complete. */
    public static final int OK = 0x00;
    /** The row consumer asked to stop (internal; never thrown by this package). */
    public static final int INTERRUPTED = 0x10;
    /** All input used, image not complete: the stream ended early. */
    public static final int MORE_INPUT = 0x20;
    /** Image wider than the width limit. */
    public static final int NO_MEMORY = 0x30;
    /** ABORT marker. */
    public static final int ABORTED = 0x40;
    /** Marker code 0x01 or 0x08..0xFF. */
    public static final int BAD_MARKER = 0x50;
    /** Invalid stream; see the sub-codes. */
    public static final int INVALID = 0x60;
    /** Valid, but not in this profile; see the sub-codes. */
    public static final int UNSUPPORTED = 0x70;
    /** Decoding stopped by the pixel limit. */
    public static final int LIMIT = 0x100;

    public static final int INVALID_D_BELOW_DL = 0x61;
    public static final int INVALID_FILL = 0x62;
    public static final int INVALID_ORDER = 0x63;
    public static final int INVALID_OPTIONS = 0x64;
    public static final int INVALID_P_ZERO = 0x65;
    public static final int INVALID_XD_ZERO = 0x66;
    public static final int INVALID_YD_ZERO = 0x67;
    public static final int INVALID_L0_ZERO = 0x68;
    public static final int INVALID_MX = 0x69;
    public static final int INVALID_ATMOVE = 0x6B;
    public static final int INVALID_NEWLEN_HEIGHT = 0x6C;
    public static final int INVALID_NEWLEN = 0x6D;
    public static final int INVALID_STRIPE_DATA = 0x6E;
    public static final int UNSUPPORTED_DL = 0x78;
    public static final int UNSUPPORTED_D = 0x79;
    public static final int UNSUPPORTED_P = 0x7A;
    public static final int UNSUPPORTED_MY = 0x7B;
    public static final int UNSUPPORTED_OPTIONS = 0x7D;
    public static final int UNSUPPORTED_ATMOVE = 0x7E;
}
