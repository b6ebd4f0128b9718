// SPDX-License-Identifier: MIT
package org.bifax;

/**
 * Receives each row of a {@link Decoder} as it is decoded, instead of the
 * decoder keeping it: for callers that scale, crop or write rows out as they
 * come, in memory that does not grow with the image.
 */
@FunctionalInterface
public interface RowListener {
    /**
     * Row {@code index} (0-based): rowBytes bytes of {@code data} from
     * {@code offset}, packed as {@link PackedImage}, padding bits clear.  The
     * bytes are valid during the call only and must not be changed.  An
     * exception thrown here ends decoding: the decoder's call rethrows it.
     */
    void row(byte[] data, int offset, int rowBytes, int index);
}
