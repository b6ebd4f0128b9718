// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Limits of decoding: the widest image taken (wider: NO_MEMORY, as
 * bifaxdec's -x) and the pixels an image may have (more: LIMIT).  Memory
 * follows the rows delivered, never the height a stream announces.
 * Immutable.
 */
public final class DecoderOptions {
    /** Width up to {@link Bifax#DEFAULT_MAX_WIDTH}, pixels up to {@link Bifax#DEFAULT_MAX_PIXELS}. */
    public static final DecoderOptions DEFAULTS = new DecoderOptions(Bifax.DEFAULT_MAX_PIXELS, Bifax.DEFAULT_MAX_WIDTH);

    /** The value of {@link #maxPixels()} that means no pixel limit. */
    public static final long NO_PIXEL_LIMIT = Long.MAX_VALUE;

    private final long maxPixels;
    private final int maxWidth;

    private DecoderOptions(long maxPixels, int maxWidth) {
        this.maxPixels = maxPixels;
        this.maxWidth = maxWidth;
    }

    /** These limits with at most {@code pixels} pixels per image (>= 1; {@link #NO_PIXEL_LIMIT}: none). */
    public DecoderOptions maxPixels(long pixels) {
        if (pixels < 1)
            throw new IllegalArgumentException("maxPixels must be at least 1");
        return new DecoderOptions(pixels, maxWidth);
    }

    /** These limits with images up to {@code width} pixels wide (0 .. 2^31 - 1). */
    public DecoderOptions maxWidth(int width) {
        if (width < 0)
            throw new IllegalArgumentException("maxWidth must not be negative");
        return new DecoderOptions(maxPixels, width);
    }

    public long maxPixels() {
        return maxPixels;
    }

    public int maxWidth() {
        return maxWidth;
    }

    @Override
    public String toString() {
        return "DecoderOptions[maxPixels=" + maxPixels + ", maxWidth=" + maxWidth + "]";
    }
}
