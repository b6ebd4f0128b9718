// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;

import javax.imageio.stream.MemoryCacheImageOutputStream;

import org.bifax.Bifax;
import org.bifax.EncoderOptions;
import org.bifax.PackedImage;
import org.bifax.ResultCodes;
import org.bifax.tiff.TestImages;
import org.bifax.tiff.TiffBuilder;
import org.bifax.tiff.TiffReader;
import org.bifax.tiff.TiffWriter;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Hostile files read through ImageIO in a child JVM of 64 MB heap: every one
 * ends in an IIOException with the limit's or the fault's message (or reads,
 * where it is readable) before anything sized from its counts is allocated.
 */
class HostileFilesTest {
    static final String HEAP = "64m";
    static final int JBIG = TiffReader.JBIG;

    @TempDir
    Path dir;

    /** Expected: the outcome, code and the start of the message; "ANY" for the mutations. */
    private final Map<String, String> expected = new LinkedHashMap<>();

    private void add(String name, byte[] file, String outcome) throws IOException {
        Files.write(dir.resolve(name), file);
        expected.put(name, outcome);
    }

    /** Pages of {@code width} × {@code height} sharing one list of {@code strips} strip records. */
    static byte[] sharedStrips(int pages, long width, long height, int strips) {
        TiffBuilder file = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        long[] values = new long[strips];
        long at = file.longs(values);
        for (int i = 0; i < pages; i++) {
            file.page(TiffBuilder.streams(width, height, JBIG, 0, Math.max(1, height / strips), strips, at, at));
        }
        return file.bytes();
    }

    static byte[] tiff(List<PackedImage> pages, long rowsPerStrip) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (MemoryCacheImageOutputStream out = new MemoryCacheImageOutputStream(bytes)) {
            TiffWriter writer = new TiffWriter(out);
            for (PackedImage page : pages) {
                writer.writePage(page, JBIG, EncoderOptions.DEFAULTS, rowsPerStrip, null);
            }
            writer.finish();
        }
        return bytes.toByteArray();
    }

    @Test
    void hostileFilesEndInIIOExceptionWithinTheHeap() throws Exception {
        String limit = "IIOException\t" + ResultCodes.LIMIT + "\t";
        String damaged = "IIOException\t-1\t";
        add("pages.tif", sharedStrips(10_001, 8, 8, 1), limit + "more than 10000 pages, over the page limit");
        add("shared.tif", sharedStrips(10_000, 1728, 2200, 214_748), limit + "page 1: 214748 strips, over the strip limit of 65536 per page");
        add("strips.tif", sharedStrips(1, 1728, 200_000, 200_000), limit + "page 1: 200000 strips, over the strip limit of 65536 per page");
        add("records.tif", sharedStrips(17, 1728, 65536, 65536),
                limit + "1114112 strip records in the file, over the strip record limit of 1048576");
        add("filepixels.tif", sharedStrips(1000, 9000, 9000, 1),
                limit + "the file's pages announce 81000000000 pixels, over the file pixel limit of 17179869184");
        add("tall.tif", sharedStrips(1, 8192, 4294967295L, 1),
                limit + "the file's pages announce 35184372080640 pixels, over the file pixel limit of 17179869184");
        add("page.tif", sharedStrips(1, 20000, 20000, 1), limit + "page 1: page of 20000 × 20000 pixels is over the pixel limit of 89478485");

        PackedImage band = TestImages.random(1, 64, 16);
        byte[] stream = Bifax.encode(band.data(), 64, 16, EncoderOptions.DEFAULTS);
        TiffBuilder loop = new TiffBuilder(ByteOrder.BIG_ENDIAN);
        long first = loop.onePage(64, 16, JBIG, 0, stream);
        loop.link(first);
        add("loop.tif", loop.bytes(), damaged + "page 2: its directory at " + first + " is that of an earlier page (damaged)");

        byte[] taller = stream.clone();
        Arrays.fill(taller, 8, 12, (byte) 0xFF);
        TiffBuilder announced = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        announced.onePage(64, 16, JBIG, 0, taller);
        add("announced.tif", announced.bytes(), damaged + "page 1: stream of 4294967295 rows, 16 expected");

        // A stream that may lower its height but goes on past the strip's rows: the strip's pixel cap stops it.
        byte[] white = new byte[8 * 100_000];
        byte[] variable = Bifax.encode(white, 64, 100_000, EncoderOptions.builder().variableLength(true).build());
        TiffBuilder longer = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        longer.onePage(64, 16, JBIG, 0, variable);
        add("longer.tif", longer.bytes(), limit + "page 1: ");

        byte[] wide = Bifax.encode(new byte[1024 * 100_000], 8192, 100_000, EncoderOptions.DEFAULTS);
        add("limit.bie", wide, limit);

        TiffBuilder description = new TiffBuilder(ByteOrder.LITTLE_ENDIAN);
        Map<Integer, TiffBuilder.Entry> entries = TiffBuilder.streams(64, 16, JBIG, 0, 16, 1, description.data(stream), stream.length);
        entries.put(270, new TiffBuilder.Entry(270, 2, 0xFFFFFFF0L, 8));
        description.page(entries);
        add("description.tif", description.bytes(), "OK\t0\t64x16");

        Random random = new Random(20);
        byte[] good = tiff(List.of(TestImages.random(2, 40, 30), TestImages.random(3, 17, 5)), 7);
        byte[] goodStream = Bifax.encode(band.data(), 64, 16, EncoderOptions.builder().stripeHeight(4).build());
        for (int i = 0; i < 300; i++) {
            byte[] base = i % 3 == 2 ? goodStream : good;
            byte[] mutated = base.clone();
            if (i % 5 == 0) {
                mutated = Arrays.copyOf(base, random.nextInt(base.length));
            } else {
                for (int k = 1 + random.nextInt(4); k > 0; k--) {
                    int at = i % 2 == 0 ? random.nextInt(base.length) : base.length - 1 - random.nextInt(Math.min(base.length, 200));
                    mutated[at] = (byte) random.nextInt(256);
                }
            }
            add("m" + i + (i % 3 == 2 ? ".bie" : ".tif"), mutated, "ANY");
        }

        List<String> names = new ArrayList<>(expected.keySet());
        List<String> args = new ArrayList<>();
        for (String name : names) {
            args.add(dir.resolve(name).toString());
        }
        Processes.Run run = Processes.run(Processes.java(HEAP, HostileMain.class, args.toArray(new String[0])), null);
        assertEquals(0, run.status(), run.output());
        Map<String, String> got = new HashMap<>();
        String peak = null;
        for (String line : run.output().split("\n")) {
            String[] fields = line.split("\t", 2);
            if (fields[0].equals("peak heap")) {
                peak = fields[1];
            } else if (fields.length == 2) {
                got.put(fields[0], fields[1]);
            }
        }
        int claimed = 0;
        for (String name : names) {
            String line = got.get(name);
            assertTrue(line != null, name + " not reported:\n" + run.output());
            String want = expected.get(name);
            if (want.equals("ANY")) {
                // OTHER: none of ours recognises what is left of it.
                assertTrue(line.equals("OTHER") || line.matches("(?s)(OK|IIOException)\t.*\t(OK|IIOException)"), name + ": " + line);
                claimed += line.equals("OTHER") ? 0 : 1;
            } else {
                assertTrue(line.startsWith(want), name + ": expected " + want + "\nbut got " + line);
                assertTrue(line.endsWith(want.startsWith("OK") ? "\tOK" : "\tIIOException"), name + ": " + line);
            }
        }
        assertTrue(claimed > 100, "too few mutations still recognised: " + claimed);
        System.out.println("hostile files: " + names.size() + " (" + claimed + " mutations read by ours)" + ", peak heap of the child JVM " + peak + " bytes (-Xmx" + HEAP + ")");
    }
}
