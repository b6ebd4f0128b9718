// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The JDK-facing API: images in and out, the ways of giving a stream, the piecewise decoder's contract, threads. */
class ApiTest {
    static final TestImages.Page PAGE = TestImages.page(TestImages.Kind.TEXT, 203, 77, 11);
    static final byte[] STREAM = Bifax.encode(PAGE.rows(), PAGE.width(), PAGE.height(), EncoderOptions.DEFAULTS);

    static boolean black(BufferedImage im, int x, int y) {
        return (im.getRGB(x, y) & 0xFFFFFF) == 0;
    }

    @Test
    void decodeGivesABinaryImageWithBlackAtIndexOne() throws BifaxException {
        BufferedImage im = Bifax.decode(STREAM);
        assertEquals(BufferedImage.TYPE_BYTE_BINARY, im.getType());
        assertEquals(PAGE.width(), im.getWidth());
        assertEquals(PAGE.height(), im.getHeight());
        int[] index = new int[1];
        for (int y = 0; y < PAGE.height(); y++)
            for (int x = 0; x < PAGE.width(); x++) {
                boolean b = (PAGE.rows()[y * PAGE.rowBytes() + x / 8] >> (7 - x % 8) & 1) != 0;
                assertEquals(b, black(im, x, y));
                assertEquals(b ? 1 : 0, im.getRaster().getPixel(x, y, index)[0]);
            }
        // And back: the image is taken as it is.
        assertArrayEquals(STREAM, Bifax.encode(im));
    }

    @Test
    void everyImageTypeIsThresholdedAsDocumented() {
        // A JDK binary image (index 0 black), RGB, grey and ARGB with the same drawing encode alike.
        int[] types = {BufferedImage.TYPE_BYTE_BINARY, BufferedImage.TYPE_INT_RGB, BufferedImage.TYPE_BYTE_GRAY,
            BufferedImage.TYPE_INT_ARGB, BufferedImage.TYPE_USHORT_GRAY, BufferedImage.TYPE_3BYTE_BGR};
        byte[] expected = null;
        for (int type : types) {
            BufferedImage im = new BufferedImage(90, 40, type);
            Graphics2D g = im.createGraphics();
            g.setColor(Color.WHITE);
            if (type != BufferedImage.TYPE_INT_ARGB)
                g.fillRect(0, 0, 90, 40); // ARGB stays transparent: laid over white
            g.setColor(Color.BLACK);
            g.fillRect(10, 5, 30, 20);
            g.setColor(new Color(100, 100, 100));
            g.fillRect(50, 5, 30, 20);
            g.setColor(new Color(200, 200, 200));
            g.fillRect(50, 30, 30, 8);
            g.dispose();
            byte[] s = Bifax.encode(im);
            if (expected == null)
                expected = s;
            else
                assertArrayEquals(expected, s, "type " + type);
        }
        // A threshold of 0 makes everything white, 256 everything black.
        BufferedImage rgb = new BufferedImage(20, 3, BufferedImage.TYPE_INT_RGB);
        byte[] white = new byte[3 * 3];
        byte[] black = new byte[3 * 3];
        for (int i = 0; i < black.length; i++)
            black[i] = (byte) (i % 3 == 2 ? 0xF0 : 0xFF);
        assertArrayEquals(Bifax.encode(white, 20, 3, EncoderOptions.DEFAULTS),
                Bifax.encode(rgb, EncoderOptions.builder().threshold(0).build()));
        assertArrayEquals(Bifax.encode(black, 20, 3, EncoderOptions.DEFAULTS),
                Bifax.encode(rgb, EncoderOptions.builder().threshold(256).build()));
    }

    @Test
    void subimagesAreEncodedFromTheirOwnCorner() throws BifaxException {
        BufferedImage whole = Bifax.decode(STREAM);
        BufferedImage sub = whole.getSubimage(13, 9, 100, 50);
        BufferedImage back = Bifax.decode(Bifax.encode(sub));
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 100; x++)
                assertEquals(black(whole, x + 13, y + 9), black(back, x, y), x + "," + y);
    }

    @Test
    void byteArrayBufferAndStreamDecodeAlike() throws Exception {
        byte[] tail = Arrays.copyOf(STREAM, STREAM.length + 5); // bytes after the image are ignored
        PackedImage a = Bifax.decodePacked(tail, DecoderOptions.DEFAULTS);
        BufferedImage[] images = {
            Bifax.decode(tail, DecoderOptions.DEFAULTS),
            Bifax.decode(ByteBuffer.wrap(tail), DecoderOptions.DEFAULTS),
            Bifax.decode(ByteBuffer.allocateDirect(tail.length).put(tail).flip(), DecoderOptions.DEFAULTS),
            Bifax.decode(new ByteArrayInputStream(tail), DecoderOptions.DEFAULTS),
        };
        for (BufferedImage im : images)
            for (int y = 0; y < a.height(); y++)
                for (int x = 0; x < a.width(); x++)
                    assertEquals(a.pixel(x, y), black(im, x, y));
        ByteBuffer cut = ByteBuffer.wrap(Arrays.copyOf(STREAM, 100));
        BifaxException e = assertThrows(BifaxException.class, () -> Bifax.decode(cut, DecoderOptions.DEFAULTS));
        assertEquals(ResultCodes.MORE_INPUT, e.code());
        assertEquals(100, e.consumed());
    }

    @Test
    void anImageWithoutRowsIsNoBufferedImage() throws BifaxException {
        byte[] s = HostileInputTest.concat(HostileInputTest.header(30, 9, 4, 0, 0x28),
                new byte[] {(byte) 0xFF, 0x05, 0, 0, 0, 0, (byte) 0xFF, 0x02});
        PackedImage p = Bifax.decodePacked(s, DecoderOptions.DEFAULTS);
        assertEquals(30, p.width());
        assertEquals(0, p.height());
        BifaxException e = assertThrows(BifaxException.class, () -> Bifax.decode(s));
        assertEquals(ResultCodes.OK, e.code());
    }

    @Test
    void theDecoderRepeatsItsFailureWithoutRowsAndIgnoresInputOnceDone() throws BifaxException {
        byte[] bad = STREAM.clone();
        bad[19] = (byte) 0x80; // invalid options
        Decoder d = new Decoder();
        BifaxException first = assertThrows(BifaxException.class, () -> d.feed(bad));
        assertEquals(ResultCodes.INVALID_OPTIONS, first.code());
        assertEquals(20, first.consumed());
        BifaxException again = assertThrows(BifaxException.class, d::finish);
        assertEquals(first.code(), again.code());
        assertEquals(0, again.partial().height());

        Decoder ok = new Decoder();
        Rows r = ok.feed(STREAM);
        assertEquals(0, r.first());
        Rows rest = ok.finish();
        assertEquals(PAGE.height(), r.count() + rest.count());
        assertTrue(ok.done());
        assertEquals(ResultCodes.OK, ok.result());
        assertEquals(0, ok.feed(new byte[] {1, 2, 3}).count());
        assertEquals(PAGE.width(), ok.width());
        assertEquals(PAGE.height(), ok.height());
    }

    @ParameterizedTest
    @CsvSource({
        // header field (byte offset), value, result of probeHeader
        "-1, 0, 0x00", "0, 1, 0x61", "3, 1, 0x62", "18, 0x10, 0x63", "19, 0x80, 0x64", "2, 0, 0x65",
        "7, 0, 0x66", "11, 0, 0x67", "15, 0, 0x68", "16, 128, 0x69", "1, 1, 0x79", "2, 2, 0x7a", "17, 1, 0x7b",
        "19, 0x10, 0x7d", "6, 0xFF, 0x00"})
    void probeHeaderAnswersAsTheDecoder(int offset, int value, String expected) {
        byte[] h = Arrays.copyOf(STREAM, 20);
        if (offset >= 0)
            h[offset] = (byte) value;
        if (offset == 7 || offset == 6)
            h[4] = h[5] = h[6] = 0; // width 0, or up to 65535 with byte 6
        if (offset == 6)
            h[6] = (byte) 0xFF;
        if (offset == 11)
            h[8] = h[9] = h[10] = 0;
        if (offset == 15)
            h[12] = h[13] = h[14] = 0;
        assertEquals(Integer.decode(expected), Bifax.probeHeader(h, 0, 20));
        assertEquals(ResultCodes.MORE_INPUT, Bifax.probeHeader(h, 0, 19));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "0x00 | All OK", "0x20 | Unexpected end of input data stream", "0x30 | Not enough memory available",
        "0x40 | ABORT marker segment encountered", "0x50 | Unknown marker segment encountered",
        "0x6E | Input data stream contains invalid data",
        "0x7D | Input data stream uses unimplemented JBIG features", "0x100 | image larger than the pixel limit",
        "0x80 | Unknown error code passed to bifax_strerror()", "-1 | Unknown error code passed to bifax_strerror()"})
    void strerrorTexts(String code, String text) {
        assertEquals(text, Bifax.strerror(Integer.decode(code)));
    }

    @Test
    void encoderOptionsRefuseWhatTheEncoderCannotUse() {
        assertThrows(IllegalArgumentException.class, () -> EncoderOptions.builder().stripeHeight(0));
        assertThrows(IllegalArgumentException.class, () -> EncoderOptions.builder().maxAtOffset(128));
        assertThrows(IllegalArgumentException.class, () -> EncoderOptions.builder().threshold(257));
        assertThrows(IllegalArgumentException.class, () -> DecoderOptions.DEFAULTS.maxPixels(0));
        assertThrows(IllegalArgumentException.class, () -> Bifax.encode(new byte[0], 0, 1, EncoderOptions.DEFAULTS));
        assertThrows(IllegalArgumentException.class, () -> Bifax.encode(new byte[3], 8, 4, EncoderOptions.DEFAULTS));
    }

    @Test
    void aRowListenerGetsEveryRowAndKeepsNone() throws BifaxException {
        byte[] seen = new byte[PAGE.rows().length];
        int[] count = {0};
        Decoder d = new Decoder(DecoderOptions.DEFAULTS, (data, offset, rowBytes, index) -> {
            assertEquals(count[0]++, index);
            System.arraycopy(data, offset, seen, index * rowBytes, rowBytes);
        });
        for (int i = 0; i < STREAM.length; i += 7)
            assertEquals(0, d.feed(STREAM, i, Math.min(7, STREAM.length - i)).count());
        assertEquals(0, d.finish().count());
        assertArrayEquals(PAGE.rows(), seen);
        assertEquals(PAGE.height(), d.rowsDelivered());

        // What the listener throws ends decoding and comes out of the call.
        Decoder failing = new Decoder(DecoderOptions.DEFAULTS, (data, offset, rowBytes, index) -> {
            if (index == 5)
                throw new IllegalStateException("disk full");
        });
        IllegalStateException e = assertThrows(IllegalStateException.class, () -> failing.feed(STREAM));
        assertEquals("disk full", e.getMessage());
        assertEquals(5, failing.rowsDelivered());
        BifaxException after = assertThrows(BifaxException.class, failing::finish);
        assertEquals(ResultCodes.INTERRUPTED, after.code());
    }

    @Test
    void infoListsTheMarkersAndStripesOfAStream() {
        TestImages.Page p = TestImages.page(TestImages.Kind.HALFTONE, 1728, 100, 5);
        byte[] s = Bifax.encode(p.rows(), p.width(), p.height(), EncoderOptions.builder().stripeHeight(40)
                .comment("hi".getBytes(java.nio.charset.StandardCharsets.US_ASCII)).announceHeight(150, 60).build());
        StreamInfo info = Bifax.info(Arrays.copyOf(s, s.length + 3));
        assertTrue(info.complete());
        assertEquals(1728, info.width());
        assertEquals(150, info.announcedHeight());
        assertEquals(100, info.height());
        assertEquals(100, info.rows());
        assertEquals(0x28, info.options());
        assertEquals(3, info.unused());
        List<String> names = new ArrayList<>();
        for (StreamInfo.Marker m : info.markers())
            names.add(m.name() + (m.code() == 0x05 || m.code() == 0x07 ? " " + m.value() : ""));
        // The AT pixel moves at the second stripe; the real height follows the stripe that reaches it.
        assertEquals(List.of("COMMENT 2", "SDNORM", "ATMOVE", "SDNORM", "NEWLEN 100", "SDNORM"), names);
        assertEquals(3, info.stripeCount());
        long coded = 0;
        for (StreamInfo.Stripe st : info.stripes())
            coded += st.codedBytes();
        assertEquals(info.codedBytes(), coded);
        assertEquals(List.of(40L, 40L, 20L), info.stripes().stream().map(StreamInfo.Stripe::rows).toList());

        StreamInfo cut = Bifax.info(Arrays.copyOf(s, 24));
        assertEquals(ResultCodes.MORE_INPUT, cut.result());
        StreamInfo.Marker last = cut.markers().get(cut.markers().size() - 1);
        assertTrue(last.incomplete() && last.code() == 0x07, last.toString());
        assertTrue(cut.toString().endsWith("result: Unexpected end of input data stream (0x20)\n"), cut.toString());
    }

    @Test
    void threadsEncodingAndDecodingAtOnceGetTheSameBytes() throws Exception {
        List<TestImages.Page> pages = TestImages.mix(31, 16);
        List<byte[]> streams = new ArrayList<>();
        for (TestImages.Page p : pages)
            streams.add(Bifax.encode(p.rows(), p.width(), p.height(), EncoderOptions.DEFAULTS));
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<Boolean>> results = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                final int shift = t;
                results.add(pool.submit(() -> {
                    for (int round = 0; round < 5; round++)
                        for (int k = 0; k < pages.size(); k++) {
                            int i = (k + shift) % pages.size();
                            TestImages.Page p = pages.get(i);
                            if (!Arrays.equals(streams.get(i), Bifax.encode(p.rows(), p.width(), p.height(), EncoderOptions.DEFAULTS)))
                                return false;
                            PackedImage back = Bifax.decodePacked(streams.get(i), DecoderOptions.DEFAULTS);
                            int n = p.height() * p.rowBytes();
                            if (!Arrays.equals(p.rows(), 0, n, back.data(), 0, n))
                                return false;
                        }
                    return true;
                }));
            }
            for (Future<Boolean> f : results)
                assertTrue(f.get());
        } finally {
            pool.shutdownNow();
        }
    }
}
