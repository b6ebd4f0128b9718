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
