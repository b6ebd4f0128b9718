// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Random;
import java.util.function.Function;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The Java codec against the C programs: streams byte for byte equal to
 * bifaxenc's for every option, and decoding (of good, damaged and cut
 * streams) with bifaxdec's rows, result code, bytes used and rows.
 */
class AgainstCProgramsTest {
    @TempDir
    static Path dir;

    /** Pages every option set is tried on: small and odd ones, and pages wide enough to move the AT pixel. */
    static List<TestImages.Page> pages;

    @BeforeAll
    static void makePages() {
        pages = new ArrayList<>(TestImages.mix(20, 10));
        pages.add(TestImages.page(TestImages.Kind.HALFTONE, 1728, 300, 5));
        pages.add(TestImages.page(TestImages.Kind.HALFTONE, 777, 200, 6));
        pages.add(TestImages.page(TestImages.Kind.TEXT, 2000, 150, 7));
    }

    /** bifaxenc's options and the same settings in Java; the page's height passed for -Y. */
    static Stream<Arguments> optionSets() {
        List<Arguments> sets = new ArrayList<>();
        add(sets, "defaults", h -> List.of(), h -> EncoderOptions.DEFAULTS);
        add(sets, "stripes of 1", h -> List.of("-s", "1"), h -> EncoderOptions.builder().stripeHeight(1).build());
        add(sets, "stripes of 7", h -> List.of("-s", "7"), h -> EncoderOptions.builder().stripeHeight(7).build());
        add(sets, "stripes of 100000", h -> List.of("-s", "100000"),
                h -> EncoderOptions.builder().stripeHeight(100000).build());
        add(sets, "no typical prediction", h -> List.of("-p", "0"),
                h -> EncoderOptions.builder().typicalPrediction(false).build());
        add(sets, "two-line template", h -> List.of("-p", "64"),
                h -> EncoderOptions.builder().typicalPrediction(false).twoLineTemplate(true).build());
        add(sets, "two-line with prediction", h -> List.of("-p", "72", "-s", "33"),
                h -> EncoderOptions.builder().twoLineTemplate(true).stripeHeight(33).build());
        add(sets, "AT fixed", h -> List.of("-m", "0"), h -> EncoderOptions.builder().maxAtOffset(0).build());
        add(sets, "AT up to 10", h -> List.of("-m", "10", "-s", "16"),
                h -> EncoderOptions.builder().maxAtOffset(10).stripeHeight(16).build());
        add(sets, "AT up to 40, two-line", h -> List.of("-m", "40", "-p", "72", "-s", "24"),
                h -> EncoderOptions.builder().maxAtOffset(40).twoLineTemplate(true).stripeHeight(24).build());
        add(sets, "comment", h -> List.of("-C", "scanned at 200 dpi"),
                h -> EncoderOptions.builder().comment("scanned at 200 dpi".getBytes()).build());
        add(sets, "empty comment", h -> List.of("-C", ""),
                h -> EncoderOptions.builder().comment(new byte[0]).build());
        add(sets, "variable length", h -> List.of("-p", "40"),
                h -> EncoderOptions.builder().variableLength(true).build());
        add(sets, "NEWLEN midway", h -> List.of("-Y", "" + (h + 17), "" + h / 2, "-s", "10"),
                h -> EncoderOptions.builder().announceHeight(h + 17, h / 2).stripeHeight(10).build());
        add(sets, "NEWLEN after the last row", h -> List.of("-Y", "" + (h + 1), "" + (h - 1)),
                h -> EncoderOptions.builder().announceHeight(h + 1, h - 1).build());
        add(sets, "NEWLEN never reached", h -> List.of("-Y", "" + (h + 3), "" + (h + 5), "-p", "0"),
                h -> EncoderOptions.builder().announceHeight(h + 3, h + 5).typicalPrediction(false).build());
        return sets.stream();
    }

    private static void add(List<Arguments> sets, String name, Function<Integer, List<String>> c,
            Function<Integer, EncoderOptions> java) {
        sets.add(Arguments.of(name, c, java));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("optionSets")
    void encodesAsBifaxenc(String name, Function<Integer, List<String>> c, Function<Integer, EncoderOptions> java)
            throws Exception {
        CPrograms.binDir();
        // Each option set on a few pages, a different few each time, always one wide halftone.
        int k = Math.abs(name.hashCode());
        List<TestImages.Page> chosen = List.of(pages.get(k % 10), pages.get((k / 10) % 10), pages.get(10 + k % 3));
        for (TestImages.Page p : chosen) {
            byte[] expected = CPrograms.encode(dir, p, c.apply(p.height()));
            byte[] actual = Bifax.encode(p.rows(), p.width(), p.height(), java.apply(p.height()));
            assertArrayEquals(expected, actual, name + " on " + p);
        }
    }

    @Test
    void theAtPixelMovesOnHalftones() {
        // The comparison above means most where the encoder moves the AT pixel.
        TestImages.Page p = pages.get(10);
        byte[] s = Bifax.encode(p.rows(), p.width(), p.height(), EncoderOptions.DEFAULTS);
        boolean atmove = false;
        for (int i = 0; i + 1 < s.length; i++)
            atmove |= (s[i] & 0xFF) == 0xFF && s[i + 1] == 0x06;
        assertTrue(atmove, "no ATMOVE in " + p);
    }

    /** Streams to decode: good ones of several options, then damaged and cut copies of them. */
    static Stream<Arguments> streams() {
        makePages();
        Random rnd = new Random(77);
        List<Arguments> out = new ArrayList<>();
        EncoderOptions[] opts = {
            EncoderOptions.DEFAULTS,
            EncoderOptions.builder().stripeHeight(5).twoLineTemplate(true).build(),
            EncoderOptions.builder().typicalPrediction(false).maxAtOffset(50).stripeHeight(20).build(),
            EncoderOptions.builder().announceHeight(400, 20).stripeHeight(8).comment(new byte[] {1, 2}).build(),
        };
        for (int i = 0; i < pages.size(); i += 1) {
            TestImages.Page p = pages.get(i);
            byte[] good = Bifax.encode(p.rows(), p.width(), p.height(), opts[i % opts.length]);
            out.add(Arguments.of("good " + p, good));
            if (i % 2 == 0) {
                byte[] bad = good.clone();
                for (int n = 1 + rnd.nextInt(3); n > 0; n--)
                    bad[rnd.nextInt(bad.length)] = (byte) rnd.nextInt(256);
                out.add(Arguments.of("damaged " + p, bad));
                byte[] badBody = good.clone();
                if (badBody.length > 21)
                    badBody[20 + rnd.nextInt(badBody.length - 20)] ^= (byte) (1 << rnd.nextInt(8));
                out.add(Arguments.of("bit flip " + p, badBody));
                out.add(Arguments.of("cut " + p, Arrays.copyOf(good, rnd.nextInt(good.length))));
            }
        }
        // Streams no encoder here writes: the height lowered to 0 before the
        // first row, or below the rows already delivered.
        byte[] head = HostileInputTest.header(30, 9, 4, 0, 0x28);
        out.add(Arguments.of("height lowered to 0", HostileInputTest.concat(head,
                new byte[] {(byte) 0xFF, 0x05, 0, 0, 0, 0, (byte) 0xFF, 0x02})));
        byte[] four = Arrays.copyOf(Bifax.encode(new byte[4 * 9], 30, 9, EncoderOptions.builder().stripeHeight(4)
                .variableLength(true).build()), 26);
        out.add(Arguments.of("height lowered below the rows", HostileInputTest.concat(four,
                new byte[] {(byte) 0xFF, 0x02, (byte) 0xFF, 0x05, 0, 0, 0, 2})));
        return out.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("streams")
    void decodesAsBifaxdec(String name, byte[] stream) throws Exception {
        CPrograms.Decoded c = CPrograms.decode(dir, stream);
        try {
            PackedImage img = Bifax.decodePacked(stream, DecoderOptions.DEFAULTS);
            assertEquals(ResultCodes.OK, c.code(), "Java decoded what bifaxdec refused");
            int bytes = img.height() * img.rowBytes();
            assertArrayEquals(Arrays.copyOf(c.pixels(), bytes), Arrays.copyOf(img.data(), bytes));
        } catch (BifaxException e) {
            assertEquals(Integer.toHexString(c.code()), Integer.toHexString(e.code()), e.getMessage());
            assertEquals(c.text(), e.getMessage());
            assertEquals(c.consumed(), e.consumed(), "bytes used");
            assertEquals(c.rows(), e.rows(), "rows");
            PackedImage partial = e.partial();
            assertArrayEquals(c.pixels(), Arrays.copyOf(partial.data(), partial.height() * partial.rowBytes()));
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("streams")
    void reportsAsBifaxinfo(String name, byte[] stream) throws Exception {
        assertEquals(CPrograms.info(dir, stream), Bifax.info(stream).toString(true));
    }

    @Test
    void reportsOddStreamsAsBifaxinfo() throws Exception {
        byte[] good = Bifax.encode(pages.get(3).rows(), pages.get(3).width(), pages.get(3).height(),
                EncoderOptions.builder().comment("a \"quoted\" \\ comment \u00e9 that runs on past sixty-four bytes of preview, surely".getBytes(
                        java.nio.charset.StandardCharsets.UTF_8)).stripeHeight(3).build());
        byte[][] odd = {
            new byte[0], new byte[7], Arrays.copyOf(good, 20), Arrays.copyOf(good, 21), Arrays.copyOf(good, 23),
            Arrays.copyOf(good, 40), HostileInputTest.concat(good, new byte[] {1, 2, 3}),
            HostileInputTest.concat(Arrays.copyOf(good, 20), new byte[] {(byte) 0xFF, 0x06, 0, 0, 0, 1, 9, 1,
                (byte) 0xFF, 0x09, (byte) 0xFF}),
            HostileInputTest.concat(Arrays.copyOf(good, 20), new byte[] {(byte) 0xFF, 0x05, 0, 0}),
        };
        for (byte[] s : odd)
            assertEquals(CPrograms.info(dir, s), Bifax.info(s).toString(true), HexFormat.of().formatHex(s));
    }
}
