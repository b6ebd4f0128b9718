// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import java.io.EOFException;
import java.io.IOException;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.ImageInputStream;

import org.bifax.Bifax;
import org.bifax.BifaxException;
import org.bifax.Decoder;
import org.bifax.DecoderOptions;
import org.bifax.PackedImage;
import org.bifax.ResultCodes;
import org.bifax.Rows;

/**
 * The pages of a TIFF file whose strips are streams (Compression 34661, JBIG,
 * or 9, T.85), classic or BigTIFF, either byte order.
 *
 * <p>Opening walks the whole chain of page directories and every page's
 * strip fields, holding no strip bytes, and refuses what {@link TiffLimits}
 * bounds before anything is allocated from the file's counts.  A page is
 * decoded strip by strip, each strip's bytes read in pieces as the decoder
 * takes them, with a pixel cap of the page's width times the strip's rows
 * (never the height a stream announces); a strip at the same offset and of
 * the same length as an earlier one of the page (or, in {@link
 * #decodeAll()}, of any page) is copied, not decoded again.  Not thread-safe: one reader per thread.
 */
public final class TiffReader {
    /** Compression of pages whose strips are JBIG streams. */
    public static final int JBIG = 34661;
    /** Compression of pages whose strips are T.85 streams. */
    public static final int T85 = 9;

    static final int IMAGE_WIDTH = 256;
    static final int IMAGE_LENGTH = 257;
    static final int BITS_PER_SAMPLE = 258;
    static final int COMPRESSION = 259;
    static final int PHOTOMETRIC = 262;
    static final int STRIP_OFFSETS = 273;
    static final int SAMPLES_PER_PIXEL = 277;
    static final int ROWS_PER_STRIP = 278;
    static final int STRIP_BYTE_COUNTS = 279;
    static final int TILE_WIDTH = 322;
    static final int TILE_OFFSETS = 324;
    static final int LONG8 = 16;

    /** Bytes of one descriptive field's values kept at most; a larger field is left out of the metadata. */
    static final int MAX_FIELD_BYTES = 1 << 20;
    /** Entries of one directory at most (BigTIFF counts them in 64 bits). */
    private static final long MAX_ENTRIES = 1 << 16;
    private static final int PIECE = 1 << 16;
    private static final int HEADER = 20;
    private static final int VLENGTH = 0x20;

    private final ImageInputStream in;
    private final long length;
    private final boolean big;
    private final ByteOrder order;
    private final TiffLimits limits;
    private final List<TiffPage> pages = new ArrayList<>();

    /**
     * Reads the container of the TIFF file in {@code in} (positioned at its
     * start; left open), checking it against {@code limits}.
     *
     * @throws TiffException for a file that is not a TIFF, is damaged or cut
     *     short, or is over a limit ({@link TiffException#code()} LIMIT)
     */
    public TiffReader(ImageInputStream in, TiffLimits limits) throws IOException {
        this.in = in;
        this.limits = limits;
        this.length = in.length();
        try {
            long start = in.getStreamPosition();
            if (start != 0) {
                in.seek(0);
            }
            int mark = in.readUnsignedShort();
            if (mark != 0x4949 && mark != 0x4D4D) {
                throw TiffException.damaged("not a TIFF file");
            }
            order = mark == 0x4949 ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN;
            in.setByteOrder(order);
            int magic = in.readUnsignedShort();
            if (magic == 43) {
                big = true;
                if (in.readUnsignedShort() != 8 || in.readUnsignedShort() != 0) {
                    throw TiffException.damaged("a BigTIFF file with offsets other than 8 bytes");
                }
            } else if (magic == 42) {
                big = false;
            } else {
                throw TiffException.damaged("not a TIFF file");
            }
            walk(offset());
        } catch (EOFException e) {
            throw new TiffException("page " + (pages.size() + 1) + ": cut short", TiffException.CONTAINER, e);
        }
        check();
    }

    /**
     * True when {@code in} holds a TIFF whose first page is made of streams.
     * Reads the header and the first directory only; the stream's position
     * is restored.
     */
    public static boolean isStreamTiff(ImageInputStream in) throws IOException {
        ByteOrder saved = in.getByteOrder();
        in.mark();
        try {
            byte[] head = new byte[4];
            if (in.read(head) != 4 || !(head[0] == 'I' && head[1] == 'I' || head[0] == 'M' && head[1] == 'M')) {
                return false;
            }
            in.setByteOrder(head[0] == 'I' ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN);
            in.seek(in.getStreamPosition() - 2);
            int magic = in.readUnsignedShort();
            boolean isBig = magic == 43;
            if (!isBig && magic != 42 || isBig && (in.readUnsignedShort() != 8 || in.readUnsignedShort() != 0)) {
                return false;
            }
            long offset = isBig ? in.readLong() : in.readUnsignedInt();
            if (offset <= 0) {
                return false;
            }
            in.seek(offset);
            long entries = isBig ? in.readLong() : in.readUnsignedShort();
            for (long i = 0; i < Math.min(entries, MAX_ENTRIES); i++) {
                int tag = in.readUnsignedShort();
                int type = in.readUnsignedShort();
                in.skipBytes(isBig ? 8 : 4);
                if (tag != COMPRESSION) {
                    in.skipBytes(isBig ? 8 : 4);
                    continue;
                }
                long value = switch (type) {
                    case TIFFTag.TIFF_SHORT -> in.readUnsignedShort();
                    case TIFFTag.TIFF_LONG -> in.readUnsignedInt();
                    case LONG8 -> in.readLong();
                    default -> -1;
                };
                return value == JBIG || value == T85;
            }
            return false;
        } catch (IOException | IndexOutOfBoundsException e) {
            return false;
        } finally {
            in.reset();
            in.setByteOrder(saved);
        }
    }

    /** Byte order of the file. */
    public ByteOrder byteOrder() {
        return order;
    }

    /** True for a BigTIFF file. */
    public boolean isBigTiff() {
        return big;
    }

    /** The pages, in the order of the directory chain. */
    public List<TiffPage> pages() {
        return List.copyOf(pages);
    }

    /** Name of a Compression value, as the error messages give it. */
    public static String compressionName(int compression) {
        return switch (compression) {
            case 1 -> "none";
            case 2 -> "CCITT RLE";
            case 3 -> "CCITT Group 3";
            case 4 -> "CCITT Group 4";
            case 5 -> "LZW";
            case 6 -> "old-style JPEG";
            case 7 -> "JPEG";
            case 8, 32946 -> "Deflate";
            case 32773 -> "PackBits";
            case T85 -> "T.85";
            case JBIG -> "JBIG";
            default -> "unknown";
        };
    }

    private long offset() throws IOException {
        return big ? in.readLong() : in.readUnsignedInt();
    }

    private void walk(long offset) throws IOException {
        Set<Long> seen = new HashSet<>();
        int countSize = big ? 8 : 2;
        int entrySize = big ? 20 : 12;
        while (offset != 0) {
            int number = pages.size() + 1;
            if (pages.size() >= limits.maxPages()) {
                throw TiffException.limit("more than " + limits.maxPages() + " pages, over the page limit");
            }
            String where = "page " + number + ": ";
            if (!seen.add(offset)) {
                throw TiffException.damaged(where + "its directory at " + offset + " is that of an earlier page (damaged)");
            }
            if (offset < 0 || length >= 0 && offset > length - countSize) {
                throw TiffException.damaged(where + "its directory at " + offset + " lies outside the file (cut short or damaged)");
            }
            in.seek(offset);
            long entries = big ? in.readLong() : in.readUnsignedShort();
            if (entries < 0 || entries > MAX_ENTRIES
                    || length >= 0 && offset + countSize + entries * entrySize + (big ? 8 : 4) > length) {
                throw TiffException.damaged(where + "its directory at " + offset + " runs past the end of the file (cut short)");
            }
            List<TiffPage.Entry> fields = new ArrayList<>();
            for (long i = 0; i < entries; i++) {
                long at = in.getStreamPosition();
                int tag = in.readUnsignedShort();
                int type = in.readUnsignedShort();
                long count = big ? in.readLong() : in.readUnsignedInt();
                long valueAt = at + (big ? 12 : 8);
                int size = type == LONG8 || type == 17 || type == 18 ? 8 : TiffTags.typeSize(type);
                if (size > 0 && count >= 0 && count <= (Long.MAX_VALUE >> 4) && count * size > (big ? 8 : 4)) {
                    valueAt = offset();
                }
                fields.add(new TiffPage.Entry(tag, type, count, valueAt));
                in.seek(at + entrySize);
            }
            long next = offset();
            pages.add(page(number, fields));
            offset = next;
        }
    }

    private TiffPage page(int number, List<TiffPage.Entry> fields) throws IOException {
        String where = "page " + number + ": ";
        Map<Integer, TiffPage.Entry> byTag = new HashMap<>();
        List<TiffPage.Entry> descriptive = new ArrayList<>();
        for (TiffPage.Entry field : fields) {
            byTag.putIfAbsent(field.tag(), field);
            int size = TiffTags.typeSize(field.type());
            if (TiffTags.DESCRIPTIVE.contains(field.tag()) && size > 0 && field.count() > 0
                    && field.count() <= MAX_FIELD_BYTES / size && within(field.valueAt(), field.count() * size)) {
                descriptive.add(field);
            }
        }
        TiffPage.Entry offsets = byTag.get(STRIP_OFFSETS);
        TiffPage.Entry counts = byTag.get(STRIP_BYTE_COUNTS);
        for (TiffPage.Entry list : new TiffPage.Entry[] {offsets, counts}) {
            if (list != null && list.count() > limits.maxStrips()) {
                throw TiffException.limit(where + list.count() + " strips, over the strip limit of " + limits.maxStrips() + " per page");
            }
            if (list != null && (integerSize(list.type()) == 0 || !within(list.valueAt(), list.count() * integerSize(list.type())))) {
                throw TiffException.damaged(where + (list == offsets ? "StripOffsets" : "StripByteCounts") + " of "
                        + list.count() + " values of type " + list.type() + " lies outside the file (damaged)");
            }
        }
        return new TiffPage(number, scalar(where, byTag.get(IMAGE_WIDTH), "ImageWidth", 0),
                scalar(where, byTag.get(IMAGE_LENGTH), "ImageLength", 0),
                (int) scalar(where, byTag.get(COMPRESSION), "Compression", 1),
                (int) scalar(where, byTag.get(PHOTOMETRIC), "PhotometricInterpretation", 0),
                (int) scalar(where, byTag.get(BITS_PER_SAMPLE), "BitsPerSample", 1),
                (int) scalar(where, byTag.get(SAMPLES_PER_PIXEL), "SamplesPerPixel", 1),
                scalar(where, byTag.get(ROWS_PER_STRIP), "RowsPerStrip", 0xFFFFFFFFL),
                byTag.containsKey(TILE_WIDTH) || byTag.containsKey(TILE_OFFSETS), offsets, counts, descriptive);
    }

    private boolean within(long at, long bytes) {
        return at >= 0 && bytes >= 0 && (length < 0 || at <= length && bytes <= length - at);
    }

    private static int integerSize(int type) {
        return switch (type) {
            case TIFFTag.TIFF_BYTE -> 1;
            case TIFFTag.TIFF_SHORT -> 2;
            case TIFFTag.TIFF_LONG, TIFFTag.TIFF_IFD_POINTER -> 4;
            case LONG8, 18 -> 8;
            default -> 0;
        };
    }

    /** The first value of an unsigned integer field, {@code absent} without one. */
    private long scalar(String where, TiffPage.Entry field, String name, long absent) throws IOException {
        if (field == null || field.count() == 0) {
            return absent;
        }
        int size = integerSize(field.type());
        if (size == 0 || !within(field.valueAt(), size)) {
            throw TiffException.damaged(where + name + " of field type " + field.type() + " unreadable (damaged)");
        }
        in.seek(field.valueAt());
        long value = integer(size);
        if (value > 0xFFFFFFFFL || value < 0) {
            throw TiffException.damaged(where + name + " " + Long.toUnsignedString(value) + " out of range (damaged)");
        }
        return value;
    }

    private long integer(int size) throws IOException {
        return switch (size) {
            case 1 -> in.readUnsignedByte();
            case 2 -> in.readUnsignedShort();
            case 4 -> in.readUnsignedInt();
            default -> in.readLong();
        };
    }

    private long[] integers(TiffPage.Entry field) throws IOException {
        int size = integerSize(field.type());
        long[] values = new long[(int) field.count()];
        in.seek(field.valueAt());
        for (int i = 0; i < values.length; i++) {
            values[i] = integer(size);
        }
        return values;
    }

    private void check() throws TiffException {
        long records = 0;
        long announced = 0;
        for (TiffPage page : pages) {
            records += page.strips();
            announced = page.pixels() > Long.MAX_VALUE - announced ? Long.MAX_VALUE : announced + page.pixels();
        }
        if (records > limits.maxStripRecords()) {
            throw TiffException.limit(records + " strip records in the file, over the strip record limit of " + limits.maxStripRecords());
        }
        if (announced > limits.maxFilePixels()) {
            throw TiffException.limit("the file's pages announce " + announced + " pixels, over the file pixel limit of "
                    + limits.maxFilePixels());
        }
        if (pages.isEmpty()) {
            throw TiffException.damaged("no pages");
        }
    }

    /**
     * The descriptive fields of page {@code index} (from 0), with its size,
     * compression and photometric interpretation, as a directory of the
     * JDK's TIFF API; {@link TIFFDirectory#getAsMetadata()} makes it
     * ImageIO metadata.  Fields over {@value #MAX_FIELD_BYTES} bytes or lying
     * outside the file are left out.
     */
    public TIFFDirectory directory(int index) throws IOException {
        TiffPage page = pages.get(index);
        TIFFDirectory directory = TiffTags.newDirectory();
        long[][] structure = {{IMAGE_WIDTH, page.width()}, {IMAGE_LENGTH, page.height()},
            {BITS_PER_SAMPLE, page.bitsPerSample()}, {COMPRESSION, page.compression()},
            {PHOTOMETRIC, page.photometric()}, {SAMPLES_PER_PIXEL, page.samplesPerPixel()},
            {ROWS_PER_STRIP, Math.min(page.rowsPerStrip(), page.height())}};
        for (long[] field : structure) {
            boolean small = field[0] != IMAGE_WIDTH && field[0] != IMAGE_LENGTH && field[0] != ROWS_PER_STRIP && field[1] <= 0xFFFF;
            directory.addTIFFField(small
                    ? TiffTags.field((int) field[0], TIFFTag.TIFF_SHORT, new char[] {(char) field[1]})
                    : TiffTags.field((int) field[0], TIFFTag.TIFF_LONG, new long[] {field[1]}));
        }
        for (TiffPage.Entry field : page.descriptive) {
            byte[] raw = new byte[(int) field.count() * TiffTags.typeSize(field.type())];
            in.seek(field.valueAt());
            in.readFully(raw);
            directory.addTIFFField(TiffTags.field(field.tag(), field.type(), (int) field.count(), raw, order));
        }
        return directory;
    }

    /**
     * Page {@code index} (from 0) decoded: rows as {@link PackedImage} holds
     * them, 1 = black whatever the page's photometric interpretation.
     *
     * @throws TiffException naming the page (and the strip where it has
     *     several) for a page that is not made of streams, is over the pixel
     *     limit, or whose stream the decoder refuses (the cause)
     */
    public PackedImage decode(int index) throws IOException {
        return decode(index, new Call());
    }

    private PackedImage decode(int index, Call call) throws IOException {
        TiffPage page = pages.get(index);
        String where = "page " + page.number() + ": ";
        try {
            return decode(page, call);
        } catch (TiffException e) {
            throw new TiffException(where + e.getMessage(), e.code(), e.getCause());
        } catch (EOFException e) {
            throw new TiffException(where + "cut short", TiffException.CONTAINER, e);
        }
    }

    /**
     * Every page decoded, refused before decoding where their pixels
     * together are over {@link TiffLimits#maxTotalPixels()}.  A strip that
     * several pages share is decoded once.
     */
    public List<PackedImage> decodeAll() throws IOException {
        long total = 0;
        for (TiffPage page : pages) {
            total = page.pixels() > Long.MAX_VALUE - total ? Long.MAX_VALUE : total + page.pixels();
            if (total > limits.maxTotalPixels()) {
                throw TiffException.limit(total + " pixels in pages 1 to " + page.number()
                        + " are over the total pixel limit of " + limits.maxTotalPixels());
            }
        }
        List<PackedImage> images = new ArrayList<>();
        Call call = new Call();
        for (int i = 0; i < pages.size(); i++) {
            images.add(decode(i, call));
        }
        return images;
    }

    /** A strip's bytes in the file. */
    private record Span(long offset, long count) {
    }

    /** A strip as decoded: the same bytes give the same rows for the same width, rows and photometric interpretation. */
    private record StripKey(Span span, long rows, long width, int photometric) {
    }

    /** Where a decoded strip's rows are. */
    private record Location(byte[] pixels, int start) {
    }

    /** What one call has decoded and read: strips are decoded once, and read bytes stay within the file's. */
    private static final class Call {
        final Map<StripKey, Location> decoded = new HashMap<>();
        final Set<Span> read = new HashSet<>();
        long bytes;
    }

    private PackedImage decode(TiffPage page, Call call) throws IOException {
        if (!page.isStreams()) {
            throw TiffException.damaged("Compression " + page.compression() + " (" + compressionName(page.compression())
                    + "), not JBIG or T.85");
        }
        long width = page.width();
        long height = page.height();
        if (page.isTiled()) {
            throw TiffException.damaged("tiled; a page of streams has strips");
        }
        if (width == 0 || height == 0 || page.strips() == 0) {
            throw TiffException.damaged("no image (" + width + "x" + height + ", " + page.strips() + " strips)");
        }
        if (page.samplesPerPixel() != 1 || page.bitsPerSample() != 1) {
            throw TiffException.damaged(page.samplesPerPixel() + " samples of " + page.bitsPerSample()
                    + " bits per pixel; a stream has 1 of 1");
        }
        if (page.photometric() > 1) {
            throw TiffException.damaged("PhotometricInterpretation " + page.photometric() + " is not bi-level");
        }
        if (page.pixels() > limits.maxPixels()) {
            throw TiffException.limit("page of " + width + " × " + height + " pixels is over the pixel limit of " + limits.maxPixels());
        }
        int rowBytes = PackedImage.rowBytes((int) Math.min(width, Integer.MAX_VALUE));
        if (width > Integer.MAX_VALUE || (long) rowBytes * height > Integer.MAX_VALUE - 8) {
            throw TiffException.limit("page of " + width + " × " + height + " pixels is larger than one Java array holds");
        }
        long rowsPerStrip = Math.min(page.rowsPerStrip(), height);
        if (rowsPerStrip == 0) {
            throw TiffException.damaged("RowsPerStrip 0");
        }
        long expected = (height + rowsPerStrip - 1) / rowsPerStrip;
        if (page.byteCounts == null) {
            throw TiffException.damaged("no StripByteCounts");
        }
        if (page.strips() != expected || page.byteCounts.count() != expected) {
            throw TiffException.damaged(page.strips() + " strips, " + expected + " expected from " + height + " rows of " + rowsPerStrip);
        }
        long[] offsets = integers(page.offsets);
        long[] counts = integers(page.byteCounts);
        checkOverlap(offsets, counts, call);
        byte[] pixels = new byte[(int) (rowBytes * height)];
        for (int strip = 0; strip < expected; strip++) {
            int top = (int) (strip * rowsPerStrip);
            int rows = (int) Math.min(rowsPerStrip, height - top);
            StripKey key = new StripKey(new Span(offsets[strip], counts[strip]), rows, width, page.photometric());
            Location earlier = call.decoded.get(key);
            if (earlier != null) {
                System.arraycopy(earlier.pixels(), earlier.start(), pixels, top * rowBytes, rows * rowBytes);
                continue;
            }
            String at = expected > 1 ? "strip " + (strip + 1) + ": " : "";
            try {
                decodeStrip(offsets[strip], counts[strip], (int) width, rows, pixels, top * rowBytes);
            } catch (TiffException e) {
                throw new TiffException(at + e.getMessage(), e.code(), e.getCause());
            } catch (BifaxException e) {
                throw new TiffException(at + e.getMessage(), e.code(), e);
            }
            if (page.photometric() == 1) {
                invert(pixels, top * rowBytes, rows, (int) width, rowBytes);
            }
            call.decoded.put(key, new Location(pixels, top * rowBytes));
        }
        return new PackedImage((int) width, (int) height, pixels);
    }

    /**
     * Strips lie apart, so the distinct strips one call reads add up to no
     * more bytes than the file: more means strips that overlap, which would
     * make the decoders read the same bytes again and again (a strip shared
     * whole is decoded once).
     */
    private void checkOverlap(long[] offsets, long[] counts, Call call) throws TiffException {
        if (length < 0) {
            return;
        }
        for (int i = 0; i < offsets.length; i++) {
            Span span = new Span(offsets[i], counts[i]);
            // A strip past the end fails on its own when its turn comes.
            if (within(span.offset(), span.count()) && call.read.add(span) && (call.bytes += span.count()) > length) {
                throw TiffException.damaged("strips overlap: those read hold " + call.bytes
                        + " bytes, more than the file's " + length + " (damaged)");
            }
        }
    }

    private void decodeStrip(long offset, long count, int width, int rows, byte[] pixels, int start)
            throws IOException, BifaxException {
        if (!within(offset, count)) {
            throw TiffException.damaged("data at " + offset + " of " + count + " bytes runs past the end of the file");
        }
        int rowBytes = PackedImage.rowBytes(width);
        byte[] piece = new byte[(int) Math.min(count, PIECE)];
        DecoderOptions options = DecoderOptions.DEFAULTS.maxWidth(width).maxPixels((long) width * rows);
        try (Decoder decoder = new Decoder(options)) {
            in.seek(offset);
            long left = count;
            boolean first = true;
            while (left > 0 && !decoder.done()) {
                int n = (int) Math.min(left, piece.length);
                try {
                    in.readFully(piece, 0, n);
                } catch (EOFException e) {
                    throw TiffException.damaged("data at " + offset + " of " + count + " bytes cut short");
                }
                if (first && n >= HEADER && Bifax.probeHeader(piece, 0, HEADER) == ResultCodes.OK) {
                    checkHeader(piece, width, rows);
                }
                first = false;
                place(decoder.feed(piece, 0, n), rows, rowBytes, pixels, start);
                left -= n;
            }
            place(decoder.finish(), rows, rowBytes, pixels, start);
            if (decoder.rowsDelivered() != rows) {
                throw TiffException.damaged("stream of " + decoder.rowsDelivered() + " rows, " + rows + " expected");
            }
        }
    }

    private static long be32(byte[] b, int at) {
        return ((b[at] & 0xFFL) << 24) | ((b[at + 1] & 0xFF) << 16) | ((b[at + 2] & 0xFF) << 8) | (b[at + 3] & 0xFF);
    }

    private static void checkHeader(byte[] header, int width, int rows) throws TiffException {
        long streamWidth = be32(header, 4);
        long streamHeight = be32(header, 8);
        boolean variable = (header[19] & VLENGTH) != 0;
        if (streamWidth != width) {
            throw TiffException.damaged("stream " + streamWidth + " pixels wide, ImageWidth " + width);
        }
        if (streamHeight < rows || streamHeight != rows && !variable) {
            throw TiffException.damaged("stream of " + streamHeight + " rows, " + rows + " expected");
        }
    }

    private static void place(Rows rows, int expected, int rowBytes, byte[] pixels, int start) throws TiffException {
        if (rows == null || rows.count() == 0) {
            return;
        }
        if (rows.rowBytes() != rowBytes || rows.first() + rows.count() > expected) {
            throw TiffException.damaged("stream of other rows than the strip's " + expected + " of " + rowBytes + " bytes");
        }
        System.arraycopy(rows.data(), 0, pixels, start + rows.first() * rowBytes, rows.count() * rowBytes);
    }

    /** Photometric MinIsBlack: stored 1 = white; padding bits stay clear. */
    private static void invert(byte[] pixels, int start, int rows, int width, int rowBytes) {
        int pad = rowBytes * 8 - width;
        byte last = (byte) (0xFF << pad);
        for (int row = 0; row < rows; row++) {
            int end = start + (row + 1) * rowBytes;
            for (int i = end - rowBytes; i < end; i++) {
                pixels[i] = (byte) ~pixels[i];
            }
            pixels[end - 1] &= last;
        }
    }
}
