// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import org.bifax.Bifax;

/**
 * What a TIFF file may make the reader hold or do, checked against what its
 * directories announce before anything is allocated or decoded.  The same
 * names, defaults and messages as the Python and JavaScript packages'.
 * Immutable; each limit is lifted with {@link #NONE}.
 */
public final class TiffLimits {
    /** The value of a limit that means none. */
    public static final long NONE = Long.MAX_VALUE;

    /** 89,478,485 pixels a page, 2^31 pixels a read-everything call, 2^34 a file, 10,000 pages, 65,536 strips a page, 1,048,576 strip records a file. */
    public static final TiffLimits DEFAULTS = new TiffLimits(Bifax.DEFAULT_MAX_PIXELS, 1L << 31, 1L << 34, 10_000, 65_536, 1_048_576);

    private final long maxPixels;
    private final long maxTotalPixels;
    private final long maxFilePixels;
    private final long maxPages;
    private final long maxStrips;
    private final long maxStripRecords;

    private TiffLimits(long maxPixels, long maxTotalPixels, long maxFilePixels, long maxPages, long maxStrips,
            long maxStripRecords) {
        this.maxPixels = maxPixels;
        this.maxTotalPixels = maxTotalPixels;
        this.maxFilePixels = maxFilePixels;
        this.maxPages = maxPages;
        this.maxStrips = maxStrips;
        this.maxStripRecords = maxStripRecords;
    }

    private static long positive(String name, long value) {
        if (value < 1) {
            throw new IllegalArgumentException(name + " must be at least 1 (got " + value + ")");
        }
        return value;
    }

    /** Pixels of one page (width × height by its tags). */
    public TiffLimits maxPixels(long pixels) {
        return new TiffLimits(positive("maxPixels", pixels), maxTotalPixels, maxFilePixels, maxPages, maxStrips, maxStripRecords);
    }

    /** Pixels of all pages one read-everything call returns together. */
    public TiffLimits maxTotalPixels(long pixels) {
        return new TiffLimits(maxPixels, positive("maxTotalPixels", pixels), maxFilePixels, maxPages, maxStrips, maxStripRecords);
    }

    /** Pixels all pages of the file announce together (checked on opening). */
    public TiffLimits maxFilePixels(long pixels) {
        return new TiffLimits(maxPixels, maxTotalPixels, positive("maxFilePixels", pixels), maxPages, maxStrips, maxStripRecords);
    }

    /** Pages (directories) in the file. */
    public TiffLimits maxPages(long pages) {
        return new TiffLimits(maxPixels, maxTotalPixels, maxFilePixels, positive("maxPages", pages), maxStrips, maxStripRecords);
    }

    /** Strips of one page. */
    public TiffLimits maxStrips(long strips) {
        return new TiffLimits(maxPixels, maxTotalPixels, maxFilePixels, maxPages, positive("maxStrips", strips), maxStripRecords);
    }

    /** Strip records (StripOffsets entries) of all pages of the file together. */
    public TiffLimits maxStripRecords(long records) {
        return new TiffLimits(maxPixels, maxTotalPixels, maxFilePixels, maxPages, maxStrips, positive("maxStripRecords", records));
    }

    public long maxPixels() {
        return maxPixels;
    }

    public long maxTotalPixels() {
        return maxTotalPixels;
    }

    public long maxFilePixels() {
        return maxFilePixels;
    }

    public long maxPages() {
        return maxPages;
    }

    public long maxStrips() {
        return maxStrips;
    }

    public long maxStripRecords() {
        return maxStripRecords;
    }

    @Override
    public String toString() {
        return "TiffLimits[maxPixels=" + maxPixels + ", maxTotalPixels=" + maxTotalPixels + ", maxFilePixels=" + maxFilePixels
                + ", maxPages=" + maxPages + ", maxStrips=" + maxStrips + ", maxStripRecords=" + maxStripRecords + "]";
    }
}
