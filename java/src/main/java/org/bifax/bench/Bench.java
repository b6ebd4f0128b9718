// SPDX-License-Identifier: MIT
package org.bifax.bench;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

import org.bifax.Bifax;
import org.bifax.BifaxException;
import org.bifax.Decoder;
import org.bifax.DecoderOptions;
import org.bifax.EncoderOptions;
import org.bifax.PackedImage;

/**
 * Throughput of the Java codec on whole pages held in memory, for
 * comparison with the C library's bench_codec on the same pages:
 *
 *   java -cp bifax.jar org.bifax.bench.Bench [--warmup S] [--time S] page.pbm ...
 *
 * Each page (raw or plain PBM) is encoded with the encoder program's
 * defaults and the stream decoded from memory in one call, its rows handed
 * to a listener that ignores them (as bench_codec does: "decode") and kept
 * in a PackedImage (Bifax.decodePacked: "kept"); all are first run for the
 * warm-up time so the JIT has compiled them, then repeated for
 * the measuring time.  Prints megapixels per second (CPU time of the
 * thread, the median of the rounds) per page and over all pages.  A
 * benchmark, not a test: it asserts nothing beyond the round trip.
 */
public final class Bench {
    private Bench() {
    }

    private record Page(String name, int width, int height, byte[] rows) {
    }

    public static void main(String[] args) {
        try {
            run(args);
        } catch (RuntimeException | OutOfMemoryError e) {
            // A message, never a stack trace.
            System.err.println("Bench: " + e);
            System.exit(1);
        }
    }

    private static void run(String[] args) {
        double warmup = 3, time = 2;
        List<Path> files = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--warmup") && i + 1 < args.length)
                warmup = seconds(args[++i]);
            else if (args[i].equals("--time") && i + 1 < args.length)
                time = seconds(args[++i]);
            else if (args[i].startsWith("--"))
                usage();
            else
                files.add(Path.of(args[i]));
        }
        if (files.isEmpty())
            usage();
        List<Page> pages = new ArrayList<>();
        for (Path f : files) {
            try {
                pages.add(readPbm(f));
            } catch (java.nio.file.NoSuchFileException e) {
                System.err.println("Bench: " + f + ": no such file");
                System.exit(1);
            } catch (IOException e) {
                System.err.println("Bench: " + f + ": cannot read it (" + e.getMessage() + ")");
                System.exit(1);
            } catch (IllegalArgumentException e) {
                System.err.println("Bench: " + f + ": not a PBM file (" + e.getMessage() + ")");
                System.exit(1);
            }
        }
        DecoderOptions limits = DecoderOptions.DEFAULTS.maxWidth(Integer.MAX_VALUE).maxPixels(DecoderOptions.NO_PIXEL_LIMIT);
        System.out.printf(Locale.ROOT, "%-34s %10s %12s %12s %12s %10s%n", "page", "MPixel", "decode MP/s", "kept MP/s",
                "encode MP/s", "bytes");
        double totalPixels = 0, totalDecode = 0, totalKept = 0, totalEncode = 0;
        for (Page p : pages) {
            byte[] coded = Bifax.encode(p.rows, p.width, p.height, EncoderOptions.DEFAULTS);
            try {
                PackedImage back = Bifax.decodePacked(coded, limits);
                int n = p.height * back.rowBytes();
                if (!Arrays.equals(back.data(), 0, n, p.rows, 0, n))
                    throw new IllegalStateException("round trip differs");
            } catch (BifaxException e) {
                throw new IllegalStateException(p.name + ": " + e.getMessage(), e);
            }
            Runnable decode = () -> {
                try (Decoder d = new Decoder(limits, (data, offset, rowBytes, index) -> { })) {
                    d.feed(coded);
                    d.finish();
                } catch (BifaxException e) {
                    throw new IllegalStateException(e);
                }
            };
            Runnable kept = () -> {
                try {
                    Bifax.decodePacked(coded, limits);
                } catch (BifaxException e) {
                    throw new IllegalStateException(e);
                }
            };
            Runnable encode = () -> Bifax.encode(p.rows, p.width, p.height, EncoderOptions.DEFAULTS);
            run(decode, warmup / 3);
            run(kept, warmup / 3);
            run(encode, warmup / 3);
            double dec = run(decode, time);
            double keep = run(kept, time);
            double enc = run(encode, time);
            double mpix = (double) p.width * p.height / 1e6;
            totalPixels += mpix;
            totalDecode += dec;
            totalKept += keep;
            totalEncode += enc;
            System.out.printf(Locale.ROOT, "%-34s %10.2f %12.1f %12.1f %12.1f %10d%n", p.name, mpix, mpix / dec,
                    mpix / keep, mpix / enc, coded.length);
        }
        System.out.printf(Locale.ROOT, "%-34s %10.2f %12.1f %12.1f %12.1f%n", "all pages", totalPixels,
                totalPixels / totalDecode, totalPixels / totalKept, totalPixels / totalEncode);
    }

    private static void usage() {
        System.err.println("usage: Bench [--warmup seconds] [--time seconds] page.pbm ...");
        System.exit(2);
    }

    private static double seconds(String text) {
        try {
            double v = Double.parseDouble(text);
            if (v >= 0 && v < 1e6)
                return v;
        } catch (NumberFormatException e) {
            // reported below
        }
        System.err.println("Bench: not a number of seconds: " + text);
        System.exit(2);
        return 0;
    }

    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    /**
     * CPU seconds of this thread per call, as bench_codec counts (the
     * machine may be shared): the median of rounds of about 50 ms each, over
     * the given time.
     */
    private static double run(Runnable task, double seconds) {
        long end = System.nanoTime() + (long) (seconds * 1e9);
        List<Double> rounds = new ArrayList<>();
        do {
            long start = THREADS.getCurrentThreadCpuTime();
            int calls = 0;
            long now;
            do {
                task.run();
                calls++;
                now = THREADS.getCurrentThreadCpuTime();
            } while (now - start < 50_000_000L);
            rounds.add((now - start) / 1e9 / calls);
        } while (System.nanoTime() < end);
        rounds.sort(null);
        return rounds.get(rounds.size() / 2);
    }

    /** A PBM file (raw P4 or plain P1, with comments) as packed rows. */
    private static Page readPbm(Path file) throws IOException {
        byte[] b = Files.readAllBytes(file);
        int[] pos = {0};
        String magic = token(b, pos);
        if (!magic.equals("P4") && !magic.equals("P1"))
            throw new IllegalArgumentException("not a PBM file");
        int width = Integer.parseInt(token(b, pos));
        int height = Integer.parseInt(token(b, pos));
        int nb = PackedImage.rowBytes(width);
        byte[] rows = new byte[Math.multiplyExact(nb, height)];
        if (magic.equals("P4")) {
            pos[0]++;
            if (b.length - pos[0] < rows.length)
                throw new IllegalArgumentException("file too short");
            System.arraycopy(b, pos[0], rows, 0, rows.length);
        } else {
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    while (pos[0] < b.length && b[pos[0]] != '0' && b[pos[0]] != '1')
                        pos[0]++;
                    if (pos[0] >= b.length)
                        throw new IllegalArgumentException("file too short");
                    if (b[pos[0]++] == '1')
                        rows[y * nb + (x >>> 3)] |= (byte) (0x80 >>> (x & 7));
                }
        }
        return new Page(file.getFileName().toString(), width, height, rows);
    }

    private static String token(byte[] b, int[] pos) {
        for (;;) {
            while (pos[0] < b.length && Character.isWhitespace(b[pos[0]]))
                pos[0]++;
            if (pos[0] < b.length && b[pos[0]] == '#') {
                while (pos[0] < b.length && b[pos[0]] != '\n')
                    pos[0]++;
                continue;
            }
            break;
        }
        int start = pos[0];
        while (pos[0] < b.length && !Character.isWhitespace(b[pos[0]]))
            pos[0]++;
        if (start == pos[0])
            throw new IllegalArgumentException("header ends early");
        return new String(b, start, pos[0] - start, java.nio.charset.StandardCharsets.US_ASCII);
    }
}
