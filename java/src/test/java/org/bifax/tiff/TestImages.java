// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.awt.Point;
import java.awt.image.BufferedImage;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.IndexColorModel;
import java.awt.image.MultiPixelPackedSampleModel;
import java.awt.image.Raster;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Random;

import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;

import org.bifax.PackedImage;

/** Generated pages and the conversions the tests compare them through. */
public final class TestImages {
    private TestImages() {
    }

    /**
     * A page like a fax's: blank rows, rows repeating the one above, and
     * rows of random runs, padding bits clear.
     */
    public static PackedImage random(long seed, int width, int height) {
        Random random = new Random(seed);
        int rowBytes = PackedImage.rowBytes(width);
        byte[] data = new byte[rowBytes * height];
        for (int y = 0; y < height; y++) {
            int kind = random.nextInt(4);
            if (kind == 0) {
                continue;
            }
            if (kind == 1 && y > 0) {
                System.arraycopy(data, (y - 1) * rowBytes, data, y * rowBytes, rowBytes);
                continue;
            }
            boolean black = random.nextBoolean();
            for (int x = 0; x < width;) {
                int run = 1 + random.nextInt(Math.max(1, width / 6));
                for (int end = Math.min(width, x + run); x < end; x++) {
                    if (black) {
                        data[y * rowBytes + x / 8] |= (byte) (0x80 >> (x % 8));
                    }
                }
                black = !black;
            }
        }
        return new PackedImage(width, height, data);
    }

    /** Every descriptive tag, with values of the types files carry them in. */
    public static TIFFDirectory allDescriptive() {
        TIFFDirectory d = TiffTags.newDirectory();
        int[] ascii = {TiffTags.DOCUMENT_NAME, TiffTags.IMAGE_DESCRIPTION, TiffTags.MAKE, TiffTags.MODEL, TiffTags.PAGE_NAME,
            TiffTags.SOFTWARE, TiffTags.DATE_TIME, TiffTags.ARTIST, TiffTags.HOST_COMPUTER, TiffTags.COPYRIGHT,
            TiffTags.FAX_SUB_ADDRESS, TiffTags.FAX_DCS};
        for (int tag : ascii) {
            d.addTIFFField(TiffTags.field(tag, TIFFTag.TIFF_ASCII, new String[] {"value of " + tag + " \u00e9"}));
        }
        d.addTIFFField(TiffTags.field(TiffTags.X_RESOLUTION, TIFFTag.TIFF_RATIONAL, new long[][] {{204, 1}}));
        d.addTIFFField(TiffTags.field(TiffTags.Y_RESOLUTION, TIFFTag.TIFF_RATIONAL, new long[][] {{392, 2}}));
        d.addTIFFField(TiffTags.field(TiffTags.RESOLUTION_UNIT, TIFFTag.TIFF_SHORT, new char[] {2}));
        d.addTIFFField(TiffTags.field(TiffTags.PAGE_NUMBER, TIFFTag.TIFF_SHORT, new char[] {4, 9}));
        d.addTIFFField(TiffTags.field(TiffTags.BAD_FAX_LINES, TIFFTag.TIFF_LONG, new long[] {3}));
        d.addTIFFField(TiffTags.field(TiffTags.CLEAN_FAX_DATA, TIFFTag.TIFF_SHORT, new char[] {1}));
        d.addTIFFField(TiffTags.field(TiffTags.CONSECUTIVE_BAD_FAX_LINES, TIFFTag.TIFF_SHORT, new char[] {2}));
        d.addTIFFField(TiffTags.field(TiffTags.FAX_RECV_PARAMS, TIFFTag.TIFF_LONG, new long[] {0x12345678L}));
        d.addTIFFField(TiffTags.field(TiffTags.FAX_RECV_TIME, TIFFTag.TIFF_LONG, new long[] {4000000000L}));
        return d;
    }

    /** A field as one line "tag type values": text as it stands, numbers (a rational's two) apart by spaces. */
    public static String line(TIFFField field) {
        StringBuilder values = new StringBuilder();
        for (int i = 0; i < field.getCount(); i++) {
            String value = switch (field.getType()) {
                case TIFFTag.TIFF_ASCII -> field.getAsString(i);
                case TIFFTag.TIFF_RATIONAL -> field.getAsRational(i)[0] + " " + field.getAsRational(i)[1];
                default -> String.valueOf(field.getAsLong(i));
            };
            values.append(i == 0 ? "" : " ").append(value);
        }
        return field.getTagNumber() + " " + field.getType() + " " + values;
    }

    /** TYPE_BYTE_BINARY, index 0 white and 1 black, sharing the rows. */
    public static BufferedImage image(PackedImage rows) {
        IndexColorModel model = new IndexColorModel(1, 2, new byte[] {-1, 0}, new byte[] {-1, 0}, new byte[] {-1, 0});
        MultiPixelPackedSampleModel layout = new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, rows.width(),
                rows.height(), 1, rows.rowBytes(), 0);
        return new BufferedImage(model, Raster.createWritableRaster(layout,
                new DataBufferByte(rows.data(), rows.rowBytes() * rows.height()), new Point(0, 0)), false, null);
    }

    /** The pixels of any image: black where its colour is black. */
    public static PackedImage pixels(BufferedImage image) {
        int width = image.getWidth();
        int rowBytes = PackedImage.rowBytes(width);
        byte[] data = new byte[rowBytes * image.getHeight()];
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < width; x++) {
                if ((image.getRGB(x, y) & 0xFFFFFF) == 0) {
                    data[y * rowBytes + x / 8] |= (byte) (0x80 >> (x % 8));
                }
            }
        }
        return new PackedImage(width, image.getHeight(), data);
    }

    public static void assertSamePixels(PackedImage expected, PackedImage actual, String what) {
        assertEquals(expected.width() + "x" + expected.height(), actual.width() + "x" + actual.height(), what);
        int bytes = expected.rowBytes() * expected.height();
        assertArrayEquals(Arrays.copyOf(expected.data(), bytes), Arrays.copyOf(actual.data(), bytes), what);
    }

    /** The page as a binary PBM file. */
    public static byte[] pbm(PackedImage rows) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.writeBytes(("P4\n" + rows.width() + " " + rows.height() + "\n").getBytes(StandardCharsets.US_ASCII));
        out.write(rows.data(), 0, rows.rowBytes() * rows.height());
        return out.toByteArray();
    }

    /** A binary PBM file as written by {@link #pbm} and by numpy in the interop test (header "P4\nW H\n"). */
    public static PackedImage fromPbm(byte[] file) {
        String head = new String(file, 0, Math.min(file.length, 64), StandardCharsets.US_ASCII);
        String[] fields = head.split("\\s+", 4);
        int width = Integer.parseInt(fields[1]);
        int height = Integer.parseInt(fields[2]);
        int start = file.length - PackedImage.rowBytes(width) * height;
        return new PackedImage(width, height, Arrays.copyOfRange(file, start, file.length));
    }
}
