// SPDX-License-Identifier: MIT
package org.bifax;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/** Generated bi-level pages for the tests, packed as the codec takes them, and PBM files. */
final class TestImages {
    private TestImages() {
    }

    /** What a page looks like. */
    enum Kind {
        WHITE, BLACK, NOISE, TEXT, HALFTONE, STRIPES
    }

    /** A packed image with a name for test reports. */
    record Page(String name, int width, int height, byte[] rows) {
        int rowBytes() {
            return PackedImage.rowBytes(width);
        }

        @Override
        public String toString() {
            return name + " " + width + "x" + height;
        }
    }

    static Page page(Kind kind, int width, int height, long seed) {
        Random rnd = new Random(seed);
        int nb = PackedImage.rowBytes(width);
        byte[] rows = new byte[nb * height];
        int period = 3 + rnd.nextInt(60);
        boolean[] column = new boolean[period];
        for (int i = 0; i < period; i++)
            column[i] = rnd.nextBoolean();
        // Text: black boxes of glyph size scattered over lines, with blank gaps.
        List<int[]> boxes = new ArrayList<>();
        if (kind == Kind.TEXT)
            for (int i = 0; i < width * height / 300 + 1; i++)
                boxes.add(new int[] {rnd.nextInt(width), rnd.nextInt(height), 1 + rnd.nextInt(9), 1 + rnd.nextInt(12)});
        for (int y = 0; y < height; y++) {
            // Repeated rows now and then: typical prediction has work.
            if (y > 0 && kind != Kind.TEXT && rnd.nextInt(4) == 0) {
                System.arraycopy(rows, (y - 1) * nb, rows, y * nb, nb);
                continue;
            }
            for (int x = 0; x < width; x++) {
                boolean black = switch (kind) {
                case WHITE -> false;
                case BLACK -> true;
                case NOISE -> rnd.nextInt(8) == 0;
                case TEXT -> false;
                case HALFTONE -> column[x % period] ^ (y % 7 == 3 && rnd.nextInt(16) == 0);
                case STRIPES -> (x / (1 + y % 13)) % 3 == 0;
                };
                if (black)
                    set(rows, nb, x, y);
            }
        }
        for (int[] b : boxes)
            for (int y = b[1]; y < Math.min(height, b[1] + b[3]); y++)
                for (int x = b[0]; x < Math.min(width, b[0] + b[2]); x++)
                    if (((x ^ y) & 3) != 0)
                        set(rows, nb, x, y);
        return new Page(kind.name().toLowerCase() + "#" + seed, width, height, rows);
    }

    static void set(byte[] rows, int nb, int x, int y) {
        rows[y * nb + (x >>> 3)] |= (byte) (0x80 >>> (x & 7));
    }

    /** A mix of kinds and sizes, narrow and wide, short and tall; the same for the same seed. */
    static List<Page> mix(long seed, int count) {
        Random rnd = new Random(seed);
        Kind[] kinds = Kind.values();
        List<Page> pages = new ArrayList<>();
        int[][] fixed = {{1, 1}, {1, 40}, {7, 3}, {8, 8}, {9, 300}, {1728, 60}, {300, 257}};
        for (int i = 0; i < count; i++) {
            int w, h;
            if (i < fixed.length) {
                w = fixed[i][0];
                h = fixed[i][1];
            } else {
                w = 1 + rnd.nextInt(rnd.nextBoolean() ? 70 : 1200);
                h = 1 + rnd.nextInt(rnd.nextBoolean() ? 20 : 300);
            }
            pages.add(page(kinds[(i + (int) seed) % kinds.length], w, h, seed * 1000 + i));
        }
        return pages;
    }

    /** A raw PBM file of the page. */
    static byte[] pbm(Page p) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] head = ("P4\n" + p.width() + " " + p.height() + "\n").getBytes(StandardCharsets.US_ASCII);
        out.write(head, 0, head.length);
        out.write(p.rows(), 0, p.rowBytes() * p.height());
        return out.toByteArray();
    }

    /** Width, height and rows of a raw PBM file (as bifaxdec writes them); rows as many as there are bytes. */
    static Page readPbm(byte[] file) {
        int[] pos = {2};
        if (file.length < 2 || file[0] != 'P' || file[1] != '4')
            throw new IllegalArgumentException("not a raw PBM");
        int width = number(file, pos);
        int height = number(file, pos);
        pos[0]++; // the single whitespace byte after the height
        byte[] rows = java.util.Arrays.copyOfRange(file, Math.min(pos[0], file.length), file.length);
        return new Page("pbm", width, height, rows);
    }

    private static int number(byte[] b, int[] pos) {
        while (Character.isWhitespace(b[pos[0]]))
            pos[0]++;
        long v = 0;
        while (pos[0] < b.length && Character.isDigit(b[pos[0]]))
            v = v * 10 + (b[pos[0]++] - '0');
        return (int) v;
    }
}
