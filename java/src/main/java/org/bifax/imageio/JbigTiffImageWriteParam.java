// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.util.Locale;

import org.bifax.tiff.TiffReader;

/**
 * Write parameters of TIFF pages: the encoder's options, the compression
 * through the standard compression settings (MODE_EXPLICIT with type
 * "JBIG", Compression 34661, the default, or "T.85", Compression 9), and
 * the rows of each strip's stream.
 */
public final class JbigTiffImageWriteParam extends BieImageWriteParam {
    static final String JBIG = "JBIG";
    static final String T85 = "T.85";

    private long rowsPerStrip;

    public JbigTiffImageWriteParam() {
        this(Locale.getDefault());
    }

    public JbigTiffImageWriteParam(Locale locale) {
        super(locale);
        canWriteCompressed = true;
        compressionTypes = new String[] {JBIG, T85};
        compressionType = JBIG;
    }

    @Override
    public boolean isCompressionLossless() {
        super.isCompressionLossless();
        return true;
    }

    /** Rows of each strip's stream, 0 (the default) for one strip a page. */
    public long getRowsPerStrip() {
        return rowsPerStrip;
    }

    public void setRowsPerStrip(long rows) {
        if (rows < 0 || rows > 0xFFFFFFFFL) {
            throw new IllegalArgumentException("rows per strip must be 0 .. 4294967295 (got " + rows + ")");
        }
        rowsPerStrip = rows;
    }

    /** The Compression tag the settings of any parameter ask for. */
    static int compressionOf(javax.imageio.ImageWriteParam param) {
        if (param != null && param.canWriteCompressed() && param.getCompressionMode() == MODE_EXPLICIT
                && T85.equals(param.getCompressionType())) {
            return TiffReader.T85;
        }
        return TiffReader.JBIG;
    }

    static long rowsPerStripOf(javax.imageio.ImageWriteParam param) {
        return param instanceof JbigTiffImageWriteParam ours ? ours.rowsPerStrip : 0;
    }
}
