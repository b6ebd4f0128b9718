// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.MemoryCacheImageOutputStream;

import org.bifax.Bifax;
import org.bifax.BifaxException;
import org.bifax.EncoderOptions;
import org.bifax.PackedImage;
import org.bifax.ResultCodes;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.EnumSource;
import org.junit.jupiter.params.provider.MethodSource;

class TiffTest {
    enum Order {
        LITTLE(ByteOrder.LITTLE_ENDIAN), BIG(ByteOrder.BIG_ENDIAN);

        final ByteOrder order;

        Order(ByteOrder order) {
            this.order = order;
        }
    }

    static ImageInputStream input(byte[] file) {
        return new BytesInput(file);
    }

    static TiffReader open(byte[] file) throws IOException {
        return new TiffReader(input(file), TiffLimits.DEFAULTS);
    }

    /** A file of these pages written by TiffWriter. */
    static byte[] write(ByteOrder order, List<PackedImage> pages, int compression, EncoderOptions options, long rowsPerStrip,
            TIFFDirectory fields) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (MemoryCacheImageOutputStream out = new MemoryCacheImageOutputStream(bytes)) {
            out.setByteOrder(order);
            TiffWriter writer = new TiffWriter(out);
            for (PackedImage page : pages) {
                writer.writePage(page, compression, options, rowsPerStrip, fields);
            }
            writer.finish();
        }
        return bytes.toByteArray();
    }

    static Stream<Arguments> layouts() {
        List<Arguments> all = new ArrayList<>();
        for (Order order : Order.values()) {
            for (int compression : new int[] {TiffReader.JBIG, TiffReader.T85}) {
                for (long rowsPerStrip : new long[] {0, 1, 7, 1000}) {
                    all.add(Arguments.of(order, compression, rowsPerStrip));
                }
            }
        }
        return all.stream();
    }

    @ParameterizedTest
    @MethodSource("layouts")
    void pagesComeBackAsWritten(Order order, int compression, long rowsPerStrip) throws IOException {
        List<PackedImage> pages = List.of(TestImages.random(1, 61, 40), TestImages.random(2, 1, 3), TestImages.random(3, 200, 17));
        EncoderOptions options = EncoderOptions.builder().stripeHeight(5).build();
        byte[] file = write(order.order, pages, compression, options, rowsPerStrip, null);
        TiffReader reader = open(file);
        assertEquals(order.order, reader.byteOrder());
        assertEquals(pages.size(), reader.pages().size());
        for (int i = 0; i < pages.size(); i++) {
            TiffPage page = reader.pages().get(i);
            long strip = rowsPerStrip == 0 ? page.height() : Math.min(rowsPerStrip, page.height());
            assertEquals(compression, page.compression());
            assertEquals(0, page.photometric());
            assertEquals((page.height() + strip - 1) / strip, page.strips());
            TestImages.assertSamePixels(pages.get(i), reader.decode(i), "page " + (i + 1));
            TIFFField number = reader.directory(i).getTIFFField(TiffTags.PAGE_NUMBER);
            assertArrayEquals(new int[] {i, pages.size()}, number.getAsInts());
        }
        assertEquals(pages.size(), reader.decodeAll().size());
    }

    @ParameterizedTest
    @EnumSource(Order.class)
    void descriptiveTagsComeBackAsWritten(Order order) throws IOException {
        TIFFDirectory written = TestImages.allDescriptive();
        assertEquals(TiffTags.DESCRIPTIVE.size(), written.getNumTIFFFields());
        TiffReader reader = open(write(order.order, List.of(TestImages.random(4, 30, 30)), TiffReader.JBIG,
                EncoderOptions.DEFAULTS, 0, written));
        TIFFDirectory read = TIFFDirectory.createFromMetadata(reader.directory(0).getAsMetadata());
        for (TIFFField field : written.getTIFFFields()) {
            TIFFField back = read.getTIFFField(field.getTagNumber());
            assertEquals(field.getType(), back.getType(), field.getTag().getName());
            assertArrayEquals(TiffTags.raw(field, order.order), TiffTags.raw(back, order.order), field.getTag().getName());
        }
        assertEquals(TiffReader.JBIG, read.getTIFFField(TiffReader.COMPRESSION).getAsInt(0));
    }

    /** Pages the writer does not make: MinIsBlack, and strips sharing one stream. */
    @ParameterizedTest
    @EnumSource(Order.class)
    void minIsBlackAndSharedStripsRead(Order order) throws IOException {
        PackedImage band = TestImages.random(5, 45, 6);
        byte[] stream = Bifax.encode(band.data(), 45, 6, EncoderOptions.DEFAULTS);
        byte[] inverted = band.data().clone();
        for (int y = 0; y < 6; y++) {
            for (int i = 0; i < 6; i++) {
                inverted[y * 6 + i] = (byte) ~inverted[y * 6 + i];
            }
            inverted[y * 6 + 5] &= (byte) 0xF8;
        }
        TiffBuilder file = new TiffBuilder(order.order);
        file.onePage(45, 6, TiffReader.T85, 1, Bifax.encode(inverted, 45, 6, EncoderOptions.DEFAULTS));
        long at = file.data(stream);
        file.page(TiffBuilder.streams(45, 18, TiffReader.JBIG, 0, 6, 3, file.longs(at, at, at),
                file.longs(stream.length, stream.length, stream.length)));
        TiffReader reader = open(file.bytes());
        TestImages.assertSamePixels(band, reader.decode(0), "MinIsBlack");
        byte[] three = new byte[18 * 6];
        for (int i = 0; i < 3; i++) {
            System.arraycopy(band.data(), 0, three, i * 36, 36);
        }
        TestImages.assertSamePixels(new PackedImage(45, 18, three), reader.decode(1), "shared strips");

        // Pages sharing a strip: decoded once for all of them, each as its photometric interpretation says.
        file.page(TiffBuilder.streams(45, 6, TiffReader.JBIG, 1, 6, 1, at, stream.length));
        file.page(TiffBuilder.streams(45, 6, TiffReader.JBIG, 0, 6, 1, at, stream.length));
        List<PackedImage> all = open(file.bytes()).decodeAll();
        TestImages.assertSamePixels(new PackedImage(45, 6, inverted), all.get(2), "shared with MinIsBlack");
        TestImages.assertSamePixels(band, all.get(3), "shared with MinIsWhite");
    }

    /** A BigTIFF page: 8-byte counts and offsets, LONG8 strip fields, entries of 20 bytes. */
    @ParameterizedTest
    @EnumSource(Order.class)
    void bigTiffPagesRead(Order order) throws IOException {
        PackedImage page = TestImages.random(8, 70, 12);
        byte[] stream = Bifax.encode(page.data(), 70, 12, EncoderOptions.DEFAULTS);
        int[][] entries = {{256, 4, 70}, {257, 4, 12}, {259, 3, TiffReader.T85}, {262, 3, 0}, {273, 16, 16}, {278, 16, 12},
            {279, 16, stream.length}, {TiffTags.PAGE_NAME, 2, 0}};
        java.nio.ByteBuffer file = java.nio.ByteBuffer.allocate(16 + stream.length + 8 + 20 * entries.length + 8).order(order.order);
        file.put(order == Order.LITTLE ? (byte) 'I' : (byte) 'M').put(file.get(0)).putShort((short) 43).putShort((short) 8)
                .putShort((short) 0).putLong(16 + stream.length).put(stream).putLong(entries.length);
        for (int[] e : entries) {
            file.putShort((short) e[0]).putShort((short) e[1]).putLong(e[1] == 2 ? 4 : 1);
            if (e[1] == 2) {
                file.put(new byte[] {'f', 'a', 'x', 0}).putInt(0);
            } else if (e[1] == 3) {
                file.putShort((short) e[2]).putShort((short) 0).putInt(0);
            } else if (e[1] == 4) {
                file.putInt(e[2]).putInt(0);
            } else {
                file.putLong(e[2]);
            }
        }
        file.putLong(0);
        TiffReader reader = open(file.array());
        assertEquals(true, reader.isBigTiff());
        TestImages.assertSamePixels(page, reader.decode(0), "BigTIFF");
        assertEquals(1, reader.pages().get(0).strips());
        assertEquals("fax", reader.directory(0).getTIFFField(TiffTags.PAGE_NAME).getAsString(0));
    }

    record Fault(String name, byte[] file, String message, int code) {
        @Override
        public String toString() {
            return name;
        }
    }

    static Stream<Fault> faults() {
        PackedImage page = TestImages.random(6, 40, 8);
        byte[] stream = Bifax.encode(page.data(), 40, 8, EncoderOptions.DEFAULTS);
        List<Fault> all = new ArrayList<>();
        TiffBuilder lzw = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        lzw.onePage(40, 8, 5, 0, stream);
        all.add(new Fault("other compression", lzw.bytes(), "page 1: Compression 5 (LZW), not JBIG or T.85", TiffException.CONTAINER));
        TiffBuilder wide = new TiffBuilder(ByteOrder.BIG_ENDIAN);
        wide.onePage(41, 8, TiffReader.JBIG, 0, stream);
        all.add(new Fault("stream narrower", wide.bytes(), "page 1: stream 40 pixels wide, ImageWidth 41", TiffException.CONTAINER));
        TiffBuilder tall = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        tall.onePage(40, 9, TiffReader.JBIG, 0, stream);
        all.add(new Fault("stream shorter", tall.bytes(), "page 1: stream of 8 rows, 9 expected", TiffException.CONTAINER));
        TiffBuilder cut = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        cut.onePage(40, 8, TiffReader.JBIG, 0, java.util.Arrays.copyOf(stream, stream.length - 3));
        all.add(new Fault("stream cut short", cut.bytes(), "page 1: " + Bifax.strerror(ResultCodes.MORE_INPUT), ResultCodes.MORE_INPUT));
        TiffBuilder strips = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        long at = strips.data(stream);
        strips.page(TiffBuilder.streams(40, 8, TiffReader.JBIG, 0, 3, 2, strips.longs(at, at), strips.longs(9, 9)));
        all.add(new Fault("strips against rows", strips.bytes(), "page 1: 2 strips, 3 expected from 8 rows of 3", TiffException.CONTAINER));
        TiffBuilder overlap = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        long from = overlap.data(stream);
        overlap.data(new byte[8]);
        long[] starts = new long[8];
        long[] lengths = new long[8];
        for (int i = 0; i < 8; i++) {
            starts[i] = from + i;
            lengths[i] = stream.length;
        }
        overlap.page(TiffBuilder.streams(40, 8, TiffReader.JBIG, 0, 1, 8, overlap.longs(starts), overlap.longs(lengths)));
        int size = overlap.bytes().length;
        int fit = (int) ((size) / stream.length) + 1;
        all.add(new Fault("overlapping strips", overlap.bytes(), "page 1: strips overlap: those read hold "
                + (long) fit * stream.length + " bytes, more than the file's " + size + " (damaged)", TiffException.CONTAINER));
        TiffBuilder past = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        past.page(TiffBuilder.streams(40, 8, TiffReader.JBIG, 0, 8, 1, 8, 0xFFFFFFF0L));
        all.add(new Fault("strip past the end", past.bytes(), "page 1: data at 8 of 4294967280 bytes runs past the end of the file",
                TiffException.CONTAINER));
        TiffBuilder uncounted = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        Map<Integer, TiffBuilder.Entry> counted = TiffBuilder.streams(40, 8, TiffReader.JBIG, 0, 8, 1, uncounted.data(stream), stream.length);
        counted.remove(279);
        uncounted.page(counted);
        all.add(new Fault("no byte counts", uncounted.bytes(), "page 1: no StripByteCounts", TiffException.CONTAINER));
        TiffBuilder grey = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        Map<Integer, TiffBuilder.Entry> entries = TiffBuilder.streams(40, 8, TiffReader.JBIG, 0, 8, 1, grey.data(stream), stream.length);
        entries.put(258, new TiffBuilder.Entry(258, TiffBuilder.SHORT, 1, 8));
        grey.page(entries);
        all.add(new Fault("8 bits per sample", grey.bytes(), "page 1: 1 samples of 8 bits per pixel; a stream has 1 of 1",
                TiffException.CONTAINER));
        return all.stream();
    }

    @ParameterizedTest
    @MethodSource("faults")
    void faultsNameThePage(Fault fault) throws IOException {
        TiffReader reader = open(fault.file());
        TiffException e = assertThrows(TiffException.class, () -> reader.decode(0));
        assertEquals(fault.message(), e.getMessage());
        assertEquals(fault.code(), e.code());
        if (fault.code() >= 0) {
            assertInstanceOf(BifaxException.class, e.getCause());
        }
    }

    /** Each limit lowered just below a file of three 10 × 10 pages of two strips: its message, on opening or reading. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "pages          | 2   | more than 2 pages, over the page limit",
        "strips         | 1   | page 1: 2 strips, over the strip limit of 1 per page",
        "strip records  | 5   | 6 strip records in the file, over the strip record limit of 5",
        "file pixels    | 299 | the file's pages announce 300 pixels, over the file pixel limit of 299",
        "pixels         | 99  | page 1: page of 10 × 10 pixels is over the pixel limit of 99",
        "total pixels   | 150 | 200 pixels in pages 1 to 2 are over the total pixel limit of 150"})
    void limitsAreSettableAndSayWhatTheyRefuse(String limit, long value, String message) throws IOException {
        byte[] file = write(ByteOrder.LITTLE_ENDIAN, List.of(TestImages.random(9, 10, 10), TestImages.random(10, 10, 10),
                TestImages.random(11, 10, 10)), TiffReader.JBIG, EncoderOptions.DEFAULTS, 5, null);
        TiffLimits limits = switch (limit) {
            case "pages" -> TiffLimits.DEFAULTS.maxPages(value);
            case "strips" -> TiffLimits.DEFAULTS.maxStrips(value);
            case "strip records" -> TiffLimits.DEFAULTS.maxStripRecords(value);
            case "file pixels" -> TiffLimits.DEFAULTS.maxFilePixels(value);
            case "pixels" -> TiffLimits.DEFAULTS.maxPixels(value);
            default -> TiffLimits.DEFAULTS.maxTotalPixels(value);
        };
        TiffException e = assertThrows(TiffException.class, () -> new TiffReader(input(file), limits).decodeAll());
        assertEquals(message, e.getMessage());
        assertEquals(ResultCodes.LIMIT, e.code());
        assertEquals(3, new TiffReader(input(file), limits.maxPages(TiffLimits.NONE).maxStrips(TiffLimits.NONE)
                .maxStripRecords(TiffLimits.NONE).maxFilePixels(TiffLimits.NONE).maxPixels(TiffLimits.NONE)
                .maxTotalPixels(TiffLimits.NONE)).decodeAll().size(), "lifted");
    }

    @Test
    void onlyStreamTiffsAreClaimed() throws IOException {
        byte[] jbig = write(ByteOrder.BIG_ENDIAN, List.of(TestImages.random(7, 9, 9)), TiffReader.T85, EncoderOptions.DEFAULTS, 0, null);
        assertEquals(true, TiffReader.isStreamTiff(input(jbig)));
        TiffBuilder lzw = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        lzw.onePage(9, 9, 5, 0, new byte[4]);
        assertEquals(false, TiffReader.isStreamTiff(input(lzw.bytes())));
        assertEquals(false, TiffReader.isStreamTiff(input(new byte[] {'I', 'I', 42, 0, -1, -1, -1, 0x7F})));
        assertEquals(false, TiffReader.isStreamTiff(input(new byte[0])));
    }
}
