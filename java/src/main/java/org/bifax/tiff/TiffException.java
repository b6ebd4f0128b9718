// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import javax.imageio.IIOException;

import org.bifax.BifaxException;
import org.bifax.ResultCodes;

/**
 * A TIFF file or page that cannot be read.  The message names the page
 * (from 1) where one is at fault; a stream the decoder refused is the cause
 * ({@link BifaxException}).
 */
public class TiffException extends IIOException {
    private static final long serialVersionUID = 1L;

    /** {@link #code()} of a damaged or unusable container. */
    public static final int CONTAINER = -1;

    private final int code;

    TiffException(String message, int code, Throwable cause) {
        super(message, cause);
        this.code = code;
    }

    static TiffException damaged(String message) {
        return new TiffException(message, CONTAINER, null);
    }

    static TiffException limit(String message) {
        return new TiffException(message, ResultCodes.LIMIT, null);
    }

    /**
     * {@link ResultCodes#LIMIT} where one of the {@link TiffLimits} or the
     * decoder's pixel limit refused, the decoder's result code where a
     * stream failed, {@link #CONTAINER} for a damaged or unusable container.
     */
    public int code() {
        return code;
    }
}
