// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Graphics2D;
import java.awt.Point;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.Random;
import java.util.function.IntFunction;
import java.util.stream.Stream;

import javax.imageio.IIOException;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReadParam;
import javax.imageio.ImageReader;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataFormatImpl;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.spi.IIORegistry;
import javax.imageio.spi.ImageReaderSpi;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageOutputStream;

import org.bifax.Bifax;
import org.bifax.BifaxException;
import org.bifax.EncoderOptions;
import org.bifax.PackedImage;
import org.bifax.tiff.BytesInput;
import org.bifax.tiff.TestImages;
import org.bifax.tiff.TiffTags;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class ImageIOTest {
    @TempDir
    Path dir;

    static ImageWriter writer(String by, String key) {
        Iterator<ImageWriter> writers = by.equals("name") ? ImageIO.getImageWritersByFormatName(key)
                : ImageIO.getImageWritersBySuffix(key);
        assertTrue(writers.hasNext(), "a writer for " + by + " " + key);
        return writers.next();
    }

    static void write(ImageWriter writer, BufferedImage image, ImageWriteParam param, Path file) throws IOException {
        Files.deleteIfExists(file);
        try (ImageOutputStream out = ImageIO.createImageOutputStream(file.toFile())) {
            writer.setOutput(out);
            writer.write(null, new IIOImage(image, null, null), param);
        } finally {
            writer.dispose();
        }
    }

    @ParameterizedTest
    @CsvSource({"name, bie", "name, jbig", "name, JBIG", "suffix, bie", "suffix, jbg"})
    void streamsRoundTripByNameAndSuffix(String by, String key) throws IOException {
        for (int seed = 0; seed < 4; seed++) {
            PackedImage page = TestImages.random(seed, 1 + seed * 37, 1 + seed * 23);
            Path file = dir.resolve("page." + (by.equals("suffix") ? key : "bie"));
            write(writer(by, key), TestImages.image(page), null, file);
            assertArrayEquals(Bifax.encode(page.data(), page.width(), page.height(), EncoderOptions.DEFAULTS), Files.readAllBytes(file));
            BufferedImage read = ImageIO.read(file.toFile());
            assertEquals(BufferedImage.TYPE_BYTE_BINARY, read.getType());
            TestImages.assertSamePixels(page, TestImages.pixels(read), "seed " + seed);
        }
    }

    /** bifaxenc's flags for the same options, and the options. */
    static Stream<Arguments> encoderOptions() {
        return Stream.of(
                Arguments.of(List.of(), EncoderOptions.DEFAULTS),
                Arguments.of(List.of("-s", "3"), EncoderOptions.builder().stripeHeight(3).build()),
                Arguments.of(List.of("-p", "0"), EncoderOptions.builder().typicalPrediction(false).build()),
                Arguments.of(List.of("-p", "72"), EncoderOptions.builder().twoLineTemplate(true).build()),
                Arguments.of(List.of("-m", "0"), EncoderOptions.builder().maxAtOffset(0).build()),
                Arguments.of(List.of("-C", "a comment"), EncoderOptions.builder().comment("a comment".getBytes()).build()));
    }

    /** Images of other kinds whose pixels are all black or white are written as their bi-level twin. */
    static BufferedImage as(int type, PackedImage page) {
        BufferedImage image = new BufferedImage(page.width(), page.height(), type);
        Graphics2D g = image.createGraphics();
        g.drawImage(TestImages.image(page), 0, 0, null);
        g.dispose();
        return image;
    }

    @ParameterizedTest
    @MethodSource("encoderOptions")
    void writesWhatBifaxencWrites(List<String> flags, EncoderOptions options) throws Exception {
        Path bifaxenc = Processes.program("bifaxenc");
        PackedImage page = TestImages.random(flags.hashCode(), 203, 77);
        Path pbm = Files.write(dir.resolve("page.pbm"), TestImages.pbm(page));
        List<String> command = new ArrayList<>(List.of(bifaxenc.toString()));
        command.addAll(flags);
        command.addAll(List.of(pbm.toString(), dir.resolve("c.bie").toString()));
        Processes.Run run = Processes.run(command, null);
        assertEquals(0, run.status(), run.output());
        byte[] expected = Files.readAllBytes(dir.resolve("c.bie"));
        BieImageWriteParam param = new BieImageWriteParam();
        param.setEncoderOptions(options);
        for (int type : new int[] {BufferedImage.TYPE_BYTE_BINARY, BufferedImage.TYPE_INT_RGB, BufferedImage.TYPE_BYTE_GRAY}) {
            write(writer("name", "bie"), type == BufferedImage.TYPE_BYTE_BINARY ? TestImages.image(page) : as(type, page),
                    flags.isEmpty() ? null : param, dir.resolve("j.bie"));
            assertArrayEquals(expected, Files.readAllBytes(dir.resolve("j.bie")), "image type " + type);
        }
        if (flags.isEmpty()) {
            assertTrue(ImageIO.write(TestImages.image(page), "bie", dir.resolve("w.bie").toFile()));
            assertArrayEquals(expected, Files.readAllBytes(dir.resolve("w.bie")), "ImageIO.write");
        }
    }

    @Test
    void writeParametersTheWriterCannotHonourAreRefused() {
        ImageWriter writer = writer("name", "bie");
        ImageWriteParam bands = writer.getDefaultWriteParam();
        bands.setSourceBands(new int[] {0});
        ImageWriteParam offset = writer.getDefaultWriteParam();
        offset.setDestinationOffset(new Point(1, 0));
        for (ImageWriteParam param : List.of(bands, offset)) {
            assertThrows(IllegalArgumentException.class,
                    () -> write(writer("name", "bie"), TestImages.image(TestImages.random(22, 8, 8)), param, dir.resolve("x.bie")));
        }
    }

    /** Reads with a parameter: what it selects, computed pixel by pixel from the whole page. */
    @Test
    void readParametersSelectWhatTheySay() throws IOException {
        PackedImage page = TestImages.random(11, 97, 61);
        Path file = dir.resolve("p.bie");
        Files.write(file, Bifax.encode(page.data(), 97, 61, EncoderOptions.DEFAULTS));
        Random random = new Random(12);
        for (int round = 0; round < 60; round++) {
            ImageReadParam param = new ImageReadParam();
            Rectangle region = new Rectangle(random.nextInt(90), random.nextInt(55), 1 + random.nextInt(97), 1 + random.nextInt(61));
            Rectangle clipped = region.intersection(new Rectangle(0, 0, 97, 61));
            int xs = 1 + random.nextInt(4);
            int ys = 1 + random.nextInt(4);
            int xo = random.nextInt(Math.min(xs, clipped.width));
            int yo = random.nextInt(Math.min(ys, clipped.height));
            param.setSourceRegion(region);
            param.setSourceSubsampling(xs, ys, xo, yo);
            BufferedImage read;
            try (ImageInputStream in = ImageIO.createImageInputStream(file.toFile())) {
                ImageReader reader = ImageIO.getImageReaders(in).next();
                reader.setInput(in);
                read = reader.read(0, param);
            }
            int width = (clipped.width - xo + xs - 1) / xs;
            int height = (clipped.height - yo + ys - 1) / ys;
            assertEquals(width + "x" + height, read.getWidth() + "x" + read.getHeight(), "round " + round);
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) {
                    boolean black = page.pixel(clipped.x + xo + x * xs, clipped.y + yo + y * ys);
                    assertEquals(black, (read.getRGB(x, y) & 0xFFFFFF) == 0, "round " + round + " at " + x + "," + y);
                }
            }
        }
    }

    /** Width and height before reading: the header's, or, where the stream may lower its height, the decoded one. */
    @ParameterizedTest
    @ValueSource(longs = {0, 1000})
    void dimensionsAreTheImagesOwn(long announced) throws IOException {
        PackedImage page = TestImages.random(23, 30, 12);
        EncoderOptions options = announced == 0 ? EncoderOptions.DEFAULTS : EncoderOptions.builder().announceHeight(announced, 5).build();
        ImageReader reader = new BieImageReaderSpi().createReaderInstance(null);
        reader.setInput(new BytesInput(Bifax.encode(page.data(), 30, 12, options)));
        assertEquals(30, reader.getWidth(0));
        assertEquals(12, reader.getHeight(0));
        TestImages.assertSamePixels(page, TestImages.pixels(reader.read(0)), "announced " + announced);
        assertThrows(IndexOutOfBoundsException.class, () -> reader.getWidth(1));
    }

    @Test
    void readIntoAnotherImageAtAnOffset() throws IOException {
        PackedImage page = TestImages.random(13, 20, 10);
        BufferedImage target = new BufferedImage(30, 12, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 12; y++) {
            for (int x = 0; x < 30; x++) {
                target.setRGB(x, y, 0x336699);
            }
        }
        ImageReadParam param = new ImageReadParam();
        param.setDestination(target);
        param.setDestinationOffset(new Point(5, 1));
        ImageReader reader = new BieImageReaderSpi().createReaderInstance(null);
        reader.setInput(new BytesInput(Bifax.encode(page.data(), 20, 10, EncoderOptions.DEFAULTS)));
        assertEquals(target, reader.read(0, param));
        for (int y = 0; y < 12; y++) {
            for (int x = 0; x < 30; x++) {
                boolean inside = x >= 5 && x < 25 && y >= 1 && y < 11;
                int expected = !inside ? 0x336699 : page.pixel(x - 5, y - 1) ? 0 : 0xFFFFFF;
                assertEquals(expected, target.getRGB(x, y) & 0xFFFFFF, x + "," + y);
            }
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {3, 25, -1})
    void damagedStreamsFailWithTheDecodersException(int keep) throws IOException {
        PackedImage page = TestImages.random(14, 64, 64);
        byte[] stream = Bifax.encode(page.data(), 64, 64, EncoderOptions.DEFAULTS);
        byte[] damaged;
        if (keep > 0) {
            damaged = Arrays.copyOf(stream, stream.length - keep);
        } else {
            damaged = stream.clone();
            damaged[20] = (byte) 0xFF;
            damaged[21] = 0x30;
        }
        Path file = Files.write(dir.resolve("d.bie"), damaged);
        BifaxException direct = assertThrows(BifaxException.class, () -> Bifax.decode(damaged));
        IIOException e = assertThrows(IIOException.class, () -> ImageIO.read(file.toFile()));
        BifaxException cause = assertInstanceOf(BifaxException.class, e.getCause());
        assertEquals(direct.code(), cause.code());
        assertEquals(direct.getMessage(), e.getMessage());
    }

    static ImageReaderSpi jdkReader(String className) throws ClassNotFoundException {
        for (Iterator<ImageReaderSpi> it = IIORegistry.getDefaultInstance().getServiceProviders(ImageReaderSpi.class, false); it.hasNext();) {
            ImageReaderSpi spi = it.next();
            if (spi.getClass().getName().equals(className)) {
                return spi;
            }
        }
        throw new ClassNotFoundException(className);
    }

    /** Position of a provider in the registry's order. */
    static int rank(String className) {
        int i = 0;
        for (Iterator<ImageReaderSpi> it = IIORegistry.getDefaultInstance().getServiceProviders(ImageReaderSpi.class, true); it.hasNext(); i++) {
            if (it.next().getClass().getName().equals(className)) {
                return i;
            }
        }
        throw new AssertionError("no " + className);
    }

    /**
     * The JDK's WBMP reader (which takes headers beginning with two zero
     * bytes) and its TIFF reader (which takes every TIFF, as it does ours)
     * come after ours, and ImageIO.read reaches ours.
     */
    @Test
    void oursComeFirstWhereJdkReadersClaimTheSameBytes() throws Exception {
        String wbmp = "com.sun.imageio.plugins.wbmp.WBMPImageReaderSpi";
        String tiff = "com.sun.imageio.plugins.tiff.TIFFImageReaderSpi";
        for (Class<?> ours : List.of(BieImageReaderSpi.class, JbigTiffImageReaderSpi.class)) {
            assertTrue(rank(ours.getName()) < rank(wbmp), ours + " before " + wbmp);
            assertTrue(rank(ours.getName()) < rank(tiff), ours + " before " + tiff);
        }
        PackedImage page = TestImages.random(15, 33, 9);
        Path bie = Files.write(dir.resolve("o.bie"), Bifax.encode(page.data(), 33, 9, EncoderOptions.DEFAULTS));
        Path tif = dir.resolve("o.tif");
        assertTrue(ImageIO.write(TestImages.image(page), "jbig-tiff", tif.toFile()));
        try (ImageInputStream in = ImageIO.createImageInputStream(tif.toFile())) {
            assertTrue(jdkReader(tiff).canDecodeInput(in), "the JDK's TIFF reader claims it");
            assertInstanceOf(JbigTiffImageReader.class, ImageIO.getImageReaders(in).next());
        }
        try (ImageInputStream in = ImageIO.createImageInputStream(bie.toFile())) {
            assertInstanceOf(BieImageReader.class, ImageIO.getImageReaders(in).next());
        }
        for (Path file : List.of(bie, tif)) {
            TestImages.assertSamePixels(page, TestImages.pixels(ImageIO.read(file.toFile())), file.toString());
        }
        Path lzw = dir.resolve("lzw.tif");
        assertTrue(ImageIO.write(TestImages.image(page), "tiff", lzw.toFile()));
        try (ImageInputStream in = ImageIO.createImageInputStream(lzw.toFile())) {
            assertEquals(jdkReader("com.sun.imageio.plugins.tiff.TIFFImageReaderSpi").getPluginClassName(),
                    ImageIO.getImageReaders(in).next().getOriginatingProvider().getPluginClassName());
        }
        TestImages.assertSamePixels(page, TestImages.pixels(ImageIO.read(lzw.toFile())), "TIFF of the JDK's");
    }

    /**
     * Pages written as a TIFF through the write sequence, in this byte order
     * ("BIG_ENDIAN" or "LITTLE_ENDIAN"), compression type and strip height,
     * each with the metadata {@code tags} gives for its index.
     */
    static Path writeTiff(Path file, String order, String compression, long rowsPerStrip, List<PackedImage> pages,
            IntFunction<IIOMetadata> tags) throws IOException {
        ImageWriter writer = writer("name", "jbig-tiff");
        JbigTiffImageWriteParam param = (JbigTiffImageWriteParam) writer.getDefaultWriteParam();
        param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
        param.setCompressionType(compression);
        param.setRowsPerStrip(rowsPerStrip);
        try (ImageOutputStream out = ImageIO.createImageOutputStream(file.toFile())) {
            out.setByteOrder(order.equals("BIG_ENDIAN") ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
            writer.setOutput(out);
            writer.prepareWriteSequence(null);
            for (int i = 0; i < pages.size(); i++) {
                writer.writeToSequence(new IIOImage(TestImages.image(pages.get(i)), null, tags.apply(i)), param);
            }
            writer.endWriteSequence();
        } finally {
            writer.dispose();
        }
        return file;
    }

    @ParameterizedTest
    @CsvSource({"LITTLE_ENDIAN, JBIG, 0, 34661", "BIG_ENDIAN, T.85, 5, 9", "LITTLE_ENDIAN, T.85, 1, 9"})
    void tiffPagesWithTagsThroughImageIO(String order, String compression, long rowsPerStrip, int tag) throws IOException {
        List<PackedImage> pages = List.of(TestImages.random(16, 50, 30), TestImages.random(17, 8, 1), TestImages.random(18, 300, 41));
        Path file = writeTiff(dir.resolve("pages.tif"), order, compression, rowsPerStrip, pages, i -> {
            TIFFDirectory tags = TiffTags.newDirectory();
            tags.addTIFFField(new TIFFField(tags.getTag(TiffTags.PAGE_NAME), TIFFTag.TIFF_ASCII, 1, new String[] {"page " + i}));
            return tags.getAsMetadata();
        });
        TestImages.assertSamePixels(pages.get(0), TestImages.pixels(ImageIO.read(file.toFile())), "ImageIO.read");
        try (ImageInputStream in = ImageIO.createImageInputStream(file.toFile())) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            assertEquals(pages.size(), reader.getNumImages(true));
            for (int i = pages.size() - 1; i >= 0; i--) {
                TestImages.assertSamePixels(pages.get(i), TestImages.pixels(reader.read(i)), "page " + i);
                TIFFDirectory tags = TIFFDirectory.createFromMetadata(reader.getImageMetadata(i));
                assertEquals("page " + i, tags.getTIFFField(TiffTags.PAGE_NAME).getAsString(0));
                assertEquals(tag, tags.getTIFFField(259).getAsInt(0));
                assertArrayEquals(new int[] {i, pages.size()}, tags.getTIFFField(TiffTags.PAGE_NUMBER).getAsInts());
            }
            assertThrows(IndexOutOfBoundsException.class, () -> reader.read(pages.size()));
            assertNotNull(((JbigTiffImageReader) reader).container());
            assertEquals(order.equals("BIG_ENDIAN") ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN,
                    ((JbigTiffImageReader) reader).container().byteOrder());
        }
    }

    /** The JDK's TIFF reader, asked for the container only (never to decode a strip), reads our files' tags alike. */
    @ParameterizedTest
    @CsvSource({"LITTLE_ENDIAN, JBIG, 34661", "BIG_ENDIAN, T.85, 9"})
    void theJdksContainerReaderReadsOurTags(String order, String compression, int tag) throws Exception {
        List<PackedImage> pages = List.of(TestImages.random(20, 77, 20), TestImages.random(21, 9, 31));
        Path file = writeTiff(dir.resolve("jdk.tif"), order, compression, 6, pages, i -> {
            TIFFDirectory tags = TiffTags.newDirectory();
            tags.addTIFFField(new TIFFField(tags.getTag(TiffTags.SOFTWARE), TIFFTag.TIFF_ASCII, 1, new String[] {"test " + i}));
            return tags.getAsMetadata();
        });
        ImageReader jdk = jdkReader("com.sun.imageio.plugins.tiff.TIFFImageReaderSpi").createReaderInstance();
        try (ImageInputStream in = ImageIO.createImageInputStream(file.toFile())) {
            jdk.setInput(in);
            assertEquals(pages.size(), jdk.getNumImages(true));
            for (int i = 0; i < pages.size(); i++) {
                TIFFDirectory tags = TIFFDirectory.createFromMetadata(jdk.getImageMetadata(i));
                PackedImage page = pages.get(i);
                assertEquals(page.width(), tags.getTIFFField(256).getAsLong(0));
                assertEquals(page.height(), tags.getTIFFField(257).getAsLong(0));
                assertEquals(tag, tags.getTIFFField(259).getAsInt(0));
                assertEquals(0, tags.getTIFFField(262).getAsInt(0));
                assertEquals((page.height() + 5) / 6, tags.getTIFFField(273).getCount());
                assertEquals("test " + i, tags.getTIFFField(TiffTags.SOFTWARE).getAsString(0));
            }
        } finally {
            jdk.dispose();
        }
    }

    @Test
    void resolutionInTheStandardMetadata() throws IOException {
        TIFFDirectory tags = TiffTags.newDirectory();
        for (int t : new int[] {TiffTags.X_RESOLUTION, TiffTags.Y_RESOLUTION}) {
            tags.addTIFFField(new TIFFField(tags.getTag(t), TIFFTag.TIFF_RATIONAL,
                    1, new long[][] {{t == TiffTags.X_RESOLUTION ? 204 : 196, 1}}));
        }
        Path file = dir.resolve("res.tif");
        ImageWriter writer = writer("name", "jbig-tiff");
        try (ImageOutputStream out = ImageIO.createImageOutputStream(file.toFile())) {
            writer.setOutput(out);
            writer.write(new IIOImage(TestImages.image(TestImages.random(19, 16, 16)), null, tags.getAsMetadata()));
        }
        try (ImageInputStream in = ImageIO.createImageInputStream(file.toFile())) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            IIOMetadataNode standard = (IIOMetadataNode) reader.getImageMetadata(0)
                    .getAsTree(IIOMetadataFormatImpl.standardMetadataFormatName);
            String size = ((IIOMetadataNode) standard.getElementsByTagName("HorizontalPixelSize").item(0))
                    .getAttribute("value");
            assertEquals(25.4 / 204, Double.parseDouble(size), 1e-6);
        }
    }
}
