// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeMap;

import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.ImageOutputStream;

import org.bifax.Bifax;
import org.bifax.EncoderOptions;
import org.bifax.PackedImage;

/**
 * Writes pages as a classic TIFF file whose strips are streams, in the byte
 * order of the output stream: Compression 34661 (JBIG) or 9 (T.85),
 * MinIsWhite, one stream per strip, the descriptive fields given with each
 * page ({@link TiffTags#DESCRIPTIVE}).  A page without a PageNumber field
 * gets its index and, once {@link #finish()} knows it, the page count.
 * Each page's strips come before its directory, so pages go out one at a
 * time and the file is whole after {@link #finish()}.
 */
public final class TiffWriter {
    private static final int NEW_SUBFILE_TYPE = 254;
    private static final int PAGE = 2;

    private final ImageOutputStream out;
    private final ByteOrder order;
    private final long base;
    private long nextPointerAt;
    private int pages;
    private final List<Long> pageCountsAt = new ArrayList<>();
    private boolean finished;

    /** Starts the file at the stream's position: its header, in the stream's byte order. */
    public TiffWriter(ImageOutputStream out) throws IOException {
        this.out = out;
        this.order = out.getByteOrder();
        this.base = out.getStreamPosition();
        out.writeShort(order == ByteOrder.LITTLE_ENDIAN ? 0x4949 : 0x4D4D);
        out.writeShort(42);
        nextPointerAt = out.getStreamPosition();
        out.writeInt(0);
    }

    /** Pages written so far. */
    public int pages() {
        return pages;
    }

    /** Encodes rows {@code top} .. {@code top + rows - 1} of a page as one stream. */
    private interface Strips {
        byte[] encode(int top, int rows);
    }

    /**
     * Appends a page: its rows encoded, strip by strip, then its directory
     * with the descriptive fields of {@code fields} (may be null).
     *
     * @param compression {@link TiffReader#JBIG} or {@link TiffReader#T85}
     * @param rowsPerStrip rows of each strip's stream, 0 for one strip
     */
    public void writePage(PackedImage image, int compression, EncoderOptions options, long rowsPerStrip, TIFFDirectory fields)
            throws IOException {
        int rowBytes = image.rowBytes();
        writePage(image.width(), image.height(), compression, rowsPerStrip, fields, (top, rows) -> Bifax.encode(
                Arrays.copyOfRange(image.data(), top * rowBytes, (top + rows) * rowBytes), image.width(), rows, options));
    }

    /**
     * Appends a page made bi-level as {@link Bifax#encode(BufferedImage, EncoderOptions)} does.
     *
     * @see #writePage(PackedImage, int, EncoderOptions, long, TIFFDirectory)
     */
    public void writePage(BufferedImage image, int compression, EncoderOptions options, long rowsPerStrip, TIFFDirectory fields)
            throws IOException {
        writePage(image.getWidth(), image.getHeight(), compression, rowsPerStrip, fields, (top, rows) -> Bifax.encode(
                rows == image.getHeight() ? image : image.getSubimage(0, top, image.getWidth(), rows), options));
    }

    private void writePage(int width, int height, int compression, long rowsPerStrip, TIFFDirectory fields, Strips encoder)
            throws IOException {
        if (finished) {
            throw new IllegalStateException("the file is finished");
        }
        if (compression != TiffReader.JBIG && compression != TiffReader.T85) {
            throw new IllegalArgumentException("compression must be 34661 (JBIG) or 9 (T.85), not " + compression);
        }
        if (rowsPerStrip < 0 || rowsPerStrip > 0xFFFFFFFFL) {
            throw new IllegalArgumentException("rowsPerStrip must be 0 .. 4294967295 (got " + rowsPerStrip + ")");
        }
        if (width < 1 || height < 1) {
            throw TiffException.damaged("page " + (pages + 1) + " is empty (" + width + "x" + height + ")");
        }
        int strip = (int) (rowsPerStrip == 0 ? height : Math.min(rowsPerStrip, height));
        int strips = (height + strip - 1) / strip;
        long[] offsets = new long[strips];
        long[] counts = new long[strips];
        for (int i = 0; i < strips; i++) {
            int top = i * strip;
            byte[] stream = encoder.encode(top, Math.min(strip, height - top));
            offsets[i] = position();
            counts[i] = stream.length;
            out.write(stream);
            align();
        }
        TreeMap<Integer, TIFFField> tags = new TreeMap<>();
        if (fields != null) {
            for (TIFFField field : fields.getTIFFFields()) {
                if (TiffTags.DESCRIPTIVE.contains(field.getTagNumber())) {
                    tags.put(field.getTagNumber(), field);
                }
            }
        }
        tags.put(NEW_SUBFILE_TYPE, TiffTags.field(NEW_SUBFILE_TYPE, TIFFTag.TIFF_LONG, new long[] {PAGE}));
        tags.put(TiffReader.IMAGE_WIDTH, TiffTags.field(TiffReader.IMAGE_WIDTH, TIFFTag.TIFF_LONG, new long[] {width}));
        tags.put(TiffReader.IMAGE_LENGTH, TiffTags.field(TiffReader.IMAGE_LENGTH, TIFFTag.TIFF_LONG, new long[] {height}));
        tags.put(TiffReader.BITS_PER_SAMPLE, TiffTags.field(TiffReader.BITS_PER_SAMPLE, TIFFTag.TIFF_SHORT, new char[] {1}));
        tags.put(TiffReader.COMPRESSION, TiffTags.field(TiffReader.COMPRESSION, TIFFTag.TIFF_SHORT, new char[] {(char) compression}));
        tags.put(TiffReader.PHOTOMETRIC, TiffTags.field(TiffReader.PHOTOMETRIC, TIFFTag.TIFF_SHORT, new char[] {0}));
        tags.put(TiffReader.STRIP_OFFSETS, TiffTags.field(TiffReader.STRIP_OFFSETS, TIFFTag.TIFF_LONG, offsets));
        tags.put(TiffReader.SAMPLES_PER_PIXEL, TiffTags.field(TiffReader.SAMPLES_PER_PIXEL, TIFFTag.TIFF_SHORT, new char[] {1}));
        tags.put(TiffReader.ROWS_PER_STRIP, TiffTags.field(TiffReader.ROWS_PER_STRIP, TIFFTag.TIFF_LONG, new long[] {strip}));
        tags.put(TiffReader.STRIP_BYTE_COUNTS, TiffTags.field(TiffReader.STRIP_BYTE_COUNTS, TIFFTag.TIFF_LONG, counts));
        boolean numbered = tags.containsKey(TiffTags.PAGE_NUMBER);
        if (!numbered) {
            tags.put(TiffTags.PAGE_NUMBER, TiffTags.field(TiffTags.PAGE_NUMBER, TIFFTag.TIFF_SHORT, new char[] {(char) Math.min(pages, 0xFFFF), 0}));
        }
        writeDirectory(tags, numbered);
        pages++;
    }

    private long position() throws IOException {
        long at = out.getStreamPosition() - base;
        if (at > 0xFFFFFFFFL) {
            throw TiffException.damaged("pages too large for a classic TIFF (4 GiB)");
        }
        return at;
    }

    private void align() throws IOException {
        if ((position() & 1) != 0) {
            out.write(0);
        }
    }

    private void writeDirectory(TreeMap<Integer, TIFFField> tags, boolean numbered) throws IOException {
        long at = position();
        long extraAt = at + 2 + 12L * tags.size() + 4;
        List<byte[]> extra = new ArrayList<>();
        out.writeShort(tags.size());
        for (TIFFField field : tags.values()) {
            byte[] raw = TiffTags.raw(field, order);
            int count = field.getType() == TIFFTag.TIFF_ASCII ? raw.length : field.getCount();
            out.writeShort(field.getTagNumber());
            out.writeShort(field.getType());
            out.writeInt(count);
            if (raw.length <= 4) {
                if (field.getTagNumber() == TiffTags.PAGE_NUMBER && !numbered) {
                    pageCountsAt.add(out.getStreamPosition() + 2);
                }
                out.write(Arrays.copyOf(raw, 4));
            } else {
                if (extraAt > 0xFFFFFFFFL) {
                    throw TiffException.damaged("pages too large for a classic TIFF (4 GiB)");
                }
                out.writeInt((int) extraAt);
                extra.add(raw);
                extraAt += raw.length + (raw.length & 1);
            }
        }
        long next = out.getStreamPosition();
        out.writeInt(0);
        for (byte[] raw : extra) {
            out.write(raw);
            if ((raw.length & 1) != 0) {
                out.write(0);
            }
        }
        long end = out.getStreamPosition();
        out.seek(nextPointerAt);
        out.writeInt((int) at);
        out.seek(end);
        nextPointerAt = next;
    }

    /** Puts the page count into the PageNumber fields written without one; the file is then whole. */
    public void finish() throws IOException {
        if (finished) {
            return;
        }
        if (pages == 0) {
            throw new IllegalStateException("no pages written");
        }
        finished = true;
        long end = out.getStreamPosition();
        for (long at : pageCountsAt) {
            out.seek(at);
            out.writeShort(Math.min(pages, 0xFFFF));
        }
        out.seek(end);
        out.flush();
    }
}
