// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import java.util.List;

/**
 * One page (directory) of a TIFF file as its tags announce it; nothing of
 * its strips is read until the page is decoded.
 */
public final class TiffPage {
    /** A field of the directory: where its values lie, read only when asked for. */
    record Entry(int tag, int type, long count, long valueAt) {
    }

    private final int number;
    private final long width;
    private final long height;
    private final int compression;
    private final int photometric;
    private final int bitsPerSample;
    private final int samplesPerPixel;
    private final long rowsPerStrip;
    private final boolean tiled;
    final Entry offsets;
    final Entry byteCounts;
    final List<Entry> descriptive;

    TiffPage(int number, long width, long height, int compression, int photometric, int bitsPerSample,
            int samplesPerPixel, long rowsPerStrip, boolean tiled, Entry offsets, Entry byteCounts,
            List<Entry> descriptive) {
        this.number = number;
        this.width = width;
        this.height = height;
        this.compression = compression;
        this.photometric = photometric;
        this.bitsPerSample = bitsPerSample;
        this.samplesPerPixel = samplesPerPixel;
        this.rowsPerStrip = rowsPerStrip;
        this.tiled = tiled;
        this.offsets = offsets;
        this.byteCounts = byteCounts;
        this.descriptive = List.copyOf(descriptive);
    }

    /** Page number in the file, from 1. */
    public int number() {
        return number;
    }

    /** ImageWidth. */
    public long width() {
        return width;
    }

    /** ImageLength. */
    public long height() {
        return height;
    }

    /** Width × height, or {@link Long#MAX_VALUE} where that overflows. */
    public long pixels() {
        return height != 0 && width > Long.MAX_VALUE / height ? Long.MAX_VALUE : width * height;
    }

    /** Compression (1 where the tag is absent). */
    public int compression() {
        return compression;
    }

    /** True for Compression 34661 (JBIG) or 9 (T.85): strips that are streams. */
    public boolean isStreams() {
        return compression == TiffReader.JBIG || compression == TiffReader.T85;
    }

    /** PhotometricInterpretation (0 where the tag is absent): 0 MinIsWhite, 1 MinIsBlack. */
    public int photometric() {
        return photometric;
    }

    public int bitsPerSample() {
        return bitsPerSample;
    }

    public int samplesPerPixel() {
        return samplesPerPixel;
    }

    /** RowsPerStrip as the tag gives it (4294967295 where absent). */
    public long rowsPerStrip() {
        return rowsPerStrip;
    }

    /** Number of strips (StripOffsets entries). */
    public long strips() {
        return offsets == null ? 0 : offsets.count();
    }

    /** True when the page is stored in tiles rather than strips. */
    public boolean isTiled() {
        return tiled;
    }

    @Override
    public String toString() {
        return "page " + number + ": " + width + "x" + height + ", Compression " + compression + " ("
                + TiffReader.compressionName(compression) + "), " + strips() + " strip" + (strips() == 1 ? "" : "s");
    }
}
