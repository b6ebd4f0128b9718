// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

import org.junit.jupiter.api.Test;

/**
 * Streams made to hurt: every one ends in a BifaxException or an image,
 * never in another exception, and what a stream can make the decoder
 * allocate is bounded by the limits, not by what it announces.
 */
class HostileInputTest {
    /** A header: width, height, stripe height, MX and options; the rest as the encoder writes it. */
    static byte[] header(long width, long height, long stripe, int mx, int options) {
        byte[] h = new byte[20];
        h[2] = 1;
        put32(h, 4, width);
        put32(h, 8, height);
        put32(h, 12, stripe);
        h[16] = (byte) mx;
        h[19] = (byte) options;
        return h;
    }

    static void put32(byte[] b, int p, long v) {
        for (int i = 0; i < 4; i++)
            b[p + i] = (byte) (v >>> (24 - 8 * i));
    }

    static byte[] concat(byte[]... parts) {
        int n = 0;
        for (byte[] p : parts)
            n += p.length;
        byte[] out = new byte[n];
        int at = 0;
        for (byte[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }

    /** A few bytes announcing 8192 x 4294967295 pixels, one stripe, the rows all padded from a stripe end. */
    static byte[] hugeAnnouncement(int options) {
        return concat(header(8192, 0xFFFFFFFFL, 0xFFFFFFFFL, 0, options), new byte[] {(byte) 0xFF, 0x02});
    }

    /** Seeded inputs of every kind: noise, damaged streams, random headers over real data, marker soup. */
    static List<byte[]> hostile(long seed, int count) {
        Random rnd = new Random(seed);
        List<TestImages.Page> pages = TestImages.mix(seed, 12);
        List<byte[]> good = new ArrayList<>();
        for (TestImages.Page p : pages)
            good.add(Bifax.encode(p.rows(), p.width(), p.height(), RoundTripTest.randomOptions(rnd, p.height())));
        int[] markers = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
        List<byte[]> out = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            byte[] base = good.get(rnd.nextInt(good.size()));
            byte[] s;
            switch (i % 5) {
            case 0 -> {
                s = new byte[rnd.nextInt(200)];
                rnd.nextBytes(s);
            }
            case 1 -> s = RoundTripTest.damaged(rnd, base);
            case 2 -> {
                // A header with random sizes and options over the stripe data of another stream.
                long[] sizes = {0, 1, 7, 8, 9, 8192, 8193, 0x7FFFFFFFL, 0xFFFFFFFFL, rnd.nextInt(3000)};
                byte[] h = header(sizes[rnd.nextInt(sizes.length)], sizes[rnd.nextInt(sizes.length)],
                        sizes[rnd.nextInt(sizes.length)], rnd.nextInt(140), rnd.nextInt(256) & 0x6F);
                if (rnd.nextInt(8) == 0)
                    h[rnd.nextInt(20)] = (byte) rnd.nextInt(256);
                s = concat(h, java.util.Arrays.copyOfRange(base, 20, base.length));
            }
            case 3 -> {
                // Marker segments in random order with random fields.
                byte[] body = new byte[rnd.nextInt(120)];
                for (int k = 0; k < body.length; k++)
                    body[k] = rnd.nextInt(3) == 0 ? (byte) 0xFF
                            : rnd.nextBoolean() ? (byte) markers[rnd.nextInt(markers.length)] : (byte) rnd.nextInt(256);
                s = concat(java.util.Arrays.copyOf(base, 20), body);
            }
            default -> {
                // A real stream cut short, with its tail replaced by noise.
                int cut = rnd.nextInt(base.length);
                byte[] tail = new byte[rnd.nextInt(30)];
                rnd.nextBytes(tail);
                s = concat(java.util.Arrays.copyOf(base, cut), tail);
            }
            }
            out.add(s);
        }
        return out;
    }

    @Test
    void thousandsOfHostileInputsEndOnlyInBifaxException() {
        Random rnd = new Random(9);
        int failures = 0;
        for (byte[] s : hostile(9, 4000)) {
            try {
                PackedImage p = Bifax.decodePacked(s, DecoderOptions.DEFAULTS);
                assertTrue((long) p.height() * p.rowBytes() <= p.data().length);
            } catch (BifaxException e) {
                failures++;
                assertTrue(e.consumed() >= 0 && e.consumed() <= s.length, "consumed " + e.consumed());
                assertEquals(e.rows(), e.partial().height());
                assertTrue(e.getMessage().startsWith(Bifax.strerror(e.code())), e.getMessage());
            } catch (RuntimeException e) {
                fail("not a BifaxException on " + java.util.HexFormat.of().formatHex(s), e);
            }
            // The same through the piecewise decoder, in random pieces, and the report.
            Outcome whole = Outcome.whole(s, DecoderOptions.DEFAULTS);
            // The report decodes as the decoder does, except that it keeps no
            // rows and so refuses no announced height at the header.
            StreamInfo info = Bifax.info(s);
            if (whole.code() != ResultCodes.LIMIT) {
                assertEquals(whole.code(), info.result());
                assertEquals(whole.consumed() < 0 ? info.consumed() : whole.consumed(), info.consumed());
            }
            List<Integer> cuts = Outcome.randomCuts(rnd, s.length, s.length < 300 ? 2 : 1);
            assertEquals(whole, Outcome.pieces(s, DecoderOptions.DEFAULTS, cuts));
        }
        assertTrue(failures > 3000, "too few inputs were refused: " + failures);
    }

    /** Table: stream, limits, code, rows delivered. */
    @Test
    void thePixelLimitBoundsWhatAStreamCanMakeTheDecoderKeep() {
        int limitRows = Bifax.DEFAULT_MAX_PIXELS / 8192;
        Object[][] cases = {
            // A variable height is judged by the rows as they come.
            {hugeAnnouncement(0x28), DecoderOptions.DEFAULTS, ResultCodes.LIMIT, limitRows},
            {hugeAnnouncement(0x20), DecoderOptions.DEFAULTS.maxPixels(8192 * 1000L), ResultCodes.LIMIT, 1000},
            // A fixed one is refused at the header.
            {hugeAnnouncement(0x08), DecoderOptions.DEFAULTS, ResultCodes.LIMIT, 0},
            // Wider than the width limit (which counts whole bytes, as bifaxdec's): refused before any buffer.
            {hugeAnnouncement(0x28), DecoderOptions.DEFAULTS.maxWidth(8184), ResultCodes.NO_MEMORY, 0},
            {hugeAnnouncement(0x28), DecoderOptions.DEFAULTS.maxWidth(8185).maxPixels(8192), ResultCodes.LIMIT, 1},
            // Lifted, a small image goes through whole.
            {concat(header(8192, 3000, 0xFFFFFFFFL, 0, 0x08), new byte[] {(byte) 0xFF, 0x02}),
                    DecoderOptions.DEFAULTS.maxPixels(DecoderOptions.NO_PIXEL_LIMIT), ResultCodes.OK, 3000},
        };
        for (Object[] c : cases) {
            byte[] s = (byte[]) c[0];
            DecoderOptions o = (DecoderOptions) c[1];
            try {
                PackedImage p = Bifax.decodePacked(s, o);
                assertEquals(c[2], ResultCodes.OK);
                assertEquals(c[3], p.height());
            } catch (BifaxException e) {
                assertEquals(c[2], e.code(), e.getMessage());
                assertEquals(c[3], e.rows());
                // Rows stored as they came: at most twice what was delivered.
                assertTrue(e.partial().data().length <= Math.max(64, 2L * e.rows() * 1024), "" + e.partial().data().length);
                if (e.code() == ResultCodes.LIMIT)
                    assertTrue(e.getMessage().contains("maxPixels=" + o.maxPixels()), e.getMessage());
            }
        }
    }

    /** Run in a child JVM with a small heap: the limit must hold there, whatever the stream announces. */
    public static void main(String[] args) {
        int code;
        try {
            Bifax.decodePacked(hugeAnnouncement(0x28), DecoderOptions.DEFAULTS);
            code = ResultCodes.OK;
        } catch (BifaxException e) {
            code = e.code();
        } catch (OutOfMemoryError e) {
            System.out.println("out of memory");
            System.exit(3);
            return;
        }
        long peak = 0;
        for (java.lang.management.MemoryPoolMXBean pool : java.lang.management.ManagementFactory.getMemoryPoolMXBeans())
            if (pool.getType() == java.lang.management.MemoryType.HEAP)
                peak += pool.getPeakUsage().getUsed();
        System.out.println("code " + code + " peak " + peak);
    }

    @Test
    void theLimitHoldsInAJvmOfSixtyFourMegabytes() throws Exception {
        Path java = Path.of(System.getProperty("java.home"), "bin", "java");
        ProcessBuilder pb = new ProcessBuilder(java.toString(), "-Xmx64m", "-cp", System.getProperty("java.class.path"),
                HostileInputTest.class.getName());
        pb.redirectErrorStream(true);
        Process proc = pb.start();
        String out = new String(proc.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        assertEquals(0, proc.waitFor(), out);
        assertTrue(out.startsWith("code " + ResultCodes.LIMIT + " "), out);
        long peak = Long.parseLong(out.substring(out.lastIndexOf(' ') + 1));
        // The rows kept (about 11 MB) and their copies while the store grows.
        assertTrue(peak < 48L << 20, "peak heap " + peak);
    }
}
