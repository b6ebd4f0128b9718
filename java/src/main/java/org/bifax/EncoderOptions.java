// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.Arrays;

/**
 * Settings of the encoder; {@link #DEFAULTS} are those of the bifaxenc
 * program, so that {@code Bifax.encode(image)} writes what it writes.
 * Immutable; made with {@link #builder()}.
 */
public final class EncoderOptions {
    /** Stripe height 128, typical prediction, three-line template, fixed height, AT offsets up to 127, no comment. */
    public static final EncoderOptions DEFAULTS = builder().build();

    private final int stripeHeight;
    private final boolean typicalPrediction;
    private final boolean twoLineTemplate;
    private final boolean variableLength;
    private final int maxAtOffset;
    private final byte[] comment;
    private final int threshold;
    private final long announcedHeight;
    private final long announceAfterRow;

    private EncoderOptions(Builder b) {
        stripeHeight = b.stripeHeight;
        typicalPrediction = b.typicalPrediction;
        twoLineTemplate = b.twoLineTemplate;
        variableLength = b.variableLength;
        maxAtOffset = b.maxAtOffset;
        comment = b.comment;
        threshold = b.threshold;
        announcedHeight = b.announcedHeight;
        announceAfterRow = b.announceAfterRow;
    }

    public static Builder builder() {
        return new Builder();
    }

    /** A builder holding these settings. */
    public Builder toBuilder() {
        Builder b = new Builder();
        b.stripeHeight = stripeHeight;
        b.typicalPrediction = typicalPrediction;
        b.twoLineTemplate = twoLineTemplate;
        b.variableLength = variableLength;
        b.maxAtOffset = maxAtOffset;
        b.comment = comment;
        b.threshold = threshold;
        b.announcedHeight = announcedHeight;
        b.announceAfterRow = announceAfterRow;
        return b;
    }

    /** Rows per stripe, 1 .. 4294967295 (unsigned int). */
    public int stripeHeight() {
        return stripeHeight;
    }

    public boolean typicalPrediction() {
        return typicalPrediction;
    }

    public boolean twoLineTemplate() {
        return twoLineTemplate;
    }

    public boolean variableLength() {
        return variableLength;
    }

    public int maxAtOffset() {
        return maxAtOffset;
    }

    /** A copy of the comment, or null for none. */
    public byte[] comment() {
        return comment == null ? null : comment.clone();
    }

    byte[] commentBytes() {
        return comment;
    }

    public int threshold() {
        return threshold;
    }

    /** Height announced in the header before the real one (0: the real one from the start). */
    public long announcedHeight() {
        return announcedHeight;
    }

    /** Row after which the real height is announced. */
    public long announceAfterRow() {
        return announceAfterRow;
    }

    /** The header's options byte these settings give. */
    public int optionsByte() {
        return (typicalPrediction ? 0x08 : 0) | (twoLineTemplate ? 0x40 : 0)
                | (variableLength || announcedHeight != 0 ? 0x20 : 0);
    }

    public static final class Builder {
        private int stripeHeight = 128;
        private boolean typicalPrediction = true;
        private boolean twoLineTemplate;
        private boolean variableLength;
        private int maxAtOffset = 127;
        private byte[] comment;
        private int threshold = 128;
        private long announcedHeight;
        private long announceAfterRow;

        private Builder() {
        }

        /** Rows per stripe: 1 .. 4294967295, given as an unsigned int (-1 = 4294967295). */
        public Builder stripeHeight(int rows) {
            if (rows == 0)
                throw new IllegalArgumentException("stripe height must not be 0");
            stripeHeight = rows;
            return this;
        }

        /** Typical prediction (TPBON): rows equal to the one above cost almost nothing. */
        public Builder typicalPrediction(boolean on) {
            typicalPrediction = on;
            return this;
        }

        /** Two-line context template (LRLTWO) instead of three lines. */
        public Builder twoLineTemplate(boolean on) {
            twoLineTemplate = on;
            return this;
        }

        /** Marks the height as one that may be lowered (VLENGTH); {@link #announceHeight} sets it too. */
        public Builder variableLength(boolean on) {
            variableLength = on;
            return this;
        }

        /** Largest horizontal offset of the adaptive template pixel, 0 .. 127 (0 keeps it in place). */
        public Builder maxAtOffset(int offset) {
            if (offset < 0 || offset > 127)
                throw new IllegalArgumentException("max AT offset must be 0 .. 127");
            maxAtOffset = offset;
            return this;
        }

        /** A comment written at the start of the first stripe (copied; null: none). */
        public Builder comment(byte[] bytes) {
            comment = bytes == null ? null : bytes.clone();
            return this;
        }

        /**
         * For images that are not bi-level: a pixel is black where its
         * luminance (0 .. 255) is below this value, 0 .. 256.
         */
        public Builder threshold(int value) {
            if (value < 0 || value > 256)
                throw new IllegalArgumentException("threshold must be 0 .. 256");
            threshold = value;
            return this;
        }

        /**
         * Writes {@code height} (above the real one, unsigned 32-bit) into the header with
         * VLENGTH and announces the real height with NEWLEN once row
         * {@code afterRow} is coded, as bifaxenc's -Y does; height 0 turns it off.
         */
        public Builder announceHeight(long height, long afterRow) {
            if (height < 0 || height > 0xFFFFFFFFL || afterRow < 0 || afterRow > 0xFFFFFFFFL)
                throw new IllegalArgumentException("heights are 0 .. 4294967295");
            announcedHeight = height;
            announceAfterRow = afterRow;
            return this;
        }

        public EncoderOptions build() {
            return new EncoderOptions(this);
        }
    }

    @Override
    public String toString() {
        return "EncoderOptions[stripeHeight=" + Integer.toUnsignedString(stripeHeight) + ", typicalPrediction="
                + typicalPrediction + ", twoLineTemplate=" + twoLineTemplate + ", variableLength=" + variableLength
                + ", maxAtOffset=" + maxAtOffset + ", comment=" + Arrays.toString(comment) + ", threshold="
                + threshold + "]";
    }
}
