// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.ByteArrayOutputStream;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

import org.junit.jupiter.api.Test;

/**
 * The codec against a plain pixel-by-pixel stream writer of the test's own,
 * which forms each context straight from the template's table of pixel
 * positions, independently of the shift registers and white-run shortcuts
 * of the codec: the decoder reads what it writes, including streams the
 * encoder never writes (ATMOVE inside a stripe at any offset, SDRST,
 * COMMENT between stripe data and its end marker), and the encoder writes
 * what it writes where the AT pixel stays in place.
 */
class ModelTest {
    /** A template pixel: row 0 the current one, 1 above, 2 two above; dx relative to x; row -1 the AT pixel. */
    private static final int[][] THREE_LINE = {{2, -1}, {2, 0}, {2, 1}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {-1, 0},
        {0, -2}, {0, -1}};
    private static final int[][] TWO_LINE = {{1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {-1, 0}, {0, -4}, {0, -3},
        {0, -2}, {0, -1}};

    static int pixel(byte[] rows, int nb, int y, long x) {
        if (y < 0 || x < 0 || x >= 8L * nb)
            return 0;
        return rows[y * nb + (int) (x >>> 3)] >> (7 - (int) (x & 7)) & 1;
    }

    /** Codes stripes of an image as a decoder has to read them. */
    static final class Writer {
        final TestImages.Page page;
        final int options;
        int at;
        int prevTypical;
        int next;
        /** Rows above, -1 = none. */
        int above = -1, above2 = -1;

        Writer(TestImages.Page page, int options) {
            this.page = page;
            this.options = options;
        }

        /** A stripe of rows; atmove: {yat, tx} or null; restart: SDRST; commentInside: a COMMENT before the end marker. */
        byte[] stripe(int rows, int[] atmove, boolean restart, boolean commentInside) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            if (atmove != null)
                out.writeBytes(new byte[] {(byte) 0xFF, 0x06, 0, 0, 0, (byte) atmove[0], (byte) atmove[1], 0});
            ByteSink d = new ByteSink(64);
            QmEncoder q = restartable(d);
            for (int i = 0; i < rows; i++) {
                if (atmove != null && i == atmove[0])
                    at = atmove[1];
                codeRow(q, next++);
            }
            q.flush();
            out.writeBytes(d.toByteArray());
            if (commentInside)
                out.writeBytes(new byte[] {(byte) 0xFF, 0x07, 0, 0, 0, 3, (byte) 0xFF, 0x02, 0});
            out.writeBytes(new byte[] {(byte) 0xFF, (byte) (restart ? 0x03 : 0x02)});
            if (restart) {
                Arrays.fill(carried, (byte) 0);
                at = 0;
                prevTypical = 0;
                above = above2 = -1;
            } else {
                System.arraycopy(q.contexts, 0, carried, 0, carried.length);
            }
            return out.toByteArray();
        }

        /** Statistics carried from stripe to stripe (cleared by SDRST). */
        final byte[] carried = new byte[QmTables.CONTEXTS];

        private QmEncoder restartable(ByteSink d) {
            QmEncoder q = new QmEncoder(d);
            System.arraycopy(carried, 0, q.contexts, 0, carried.length);
            return q;
        }

        private void codeRow(QmEncoder q, int y) {
            int nb = page.rowBytes();
            byte[] r = page.rows();
            boolean two = (options & 0x40) != 0;
            if ((options & 0x08) != 0) {
                boolean typical = above >= 0 ? Arrays.equals(r, y * nb, y * nb + nb, r, above * nb, above * nb + nb)
                        : Arrays.equals(r, y * nb, y * nb + nb, new byte[nb], 0, nb);
                int t = typical ? 1 : 0;
                q.encode(two ? 0x195 : 0x0E5, t == prevTypical ? 1 : 0);
                prevTypical = t;
                if (typical) {
                    advance(y);
                    return;
                }
            }
            int[] rowOf = {y, above, above2};
            int[][] taps = two ? TWO_LINE : THREE_LINE;
            for (long x = 0; x < page.width(); x++) {
                int cx = 0;
                for (int[] t : taps) {
                    int p;
                    if (t[0] < 0)
                        p = at == 0 ? pixel(r, nb, above, x + 2) : pixel(r, nb, y, x - at);
                    else
                        p = pixel(r, nb, rowOf[t[0]], x + t[1]);
                    cx = cx << 1 | p;
                }
                q.encode(cx, pixel(r, nb, y, x));
            }
            advance(y);
        }

        private void advance(int y) {
            above2 = above;
            above = y;
        }
    }

    static byte[] header(TestImages.Page p, long stripe, int mx, int options) {
        return HostileInputTest.header(p.width(), p.height(), stripe, mx, options);
    }

    @Test
    void theDecoderReadsWhatThePlainWriterCodes() {
        Random rnd = new Random(424242);
        List<TestImages.Page> pages = TestImages.mix(8, 150);
        for (TestImages.Page p : pages) {
            int options = (rnd.nextBoolean() ? 0x08 : 0) | (rnd.nextBoolean() ? 0x40 : 0)
                    | (rnd.nextInt(3) == 0 ? 0x20 : 0);
            int l0 = 1 + rnd.nextInt(rnd.nextBoolean() ? 9 : 100);
            int mx = rnd.nextInt(4) == 0 ? rnd.nextInt(128) : 127;
            int first = (options & 0x40) != 0 ? 5 : 3;
            ByteArrayOutputStream s = new ByteArrayOutputStream();
            s.writeBytes(header(p, l0, mx, options));
            Writer w = new Writer(p, options);
            for (int done = 0; done < p.height();) {
                int rows = Math.min(l0, p.height() - done);
                int[] atmove = null;
                if (mx >= first && rnd.nextBoolean()) {
                    // Often inside the stripe, sometimes beyond it (never applied).
                    int yat = rnd.nextInt(4) == 0 ? l0 + rnd.nextInt(3) : rnd.nextInt(l0);
                    int tx = rnd.nextInt(5) == 0 ? 0 : first + rnd.nextInt(mx - first + 1);
                    atmove = new int[] {yat, tx};
                }
                if (rnd.nextInt(5) == 0)
                    s.writeBytes(new byte[] {(byte) 0xFF, 0x07, 0, 0, 0, 2, 1, (byte) 0xFF});
                s.writeBytes(w.stripe(rows, atmove, rnd.nextInt(3) == 0, rnd.nextInt(6) == 0));
                done += rows;
            }
            byte[] stream = s.toByteArray();
            Outcome expected = new Outcome(ResultCodes.OK, -1, p.height(), p.width(),
                    java.util.HexFormat.of().formatHex(p.rows(), 0, p.height() * p.rowBytes()));
            assertEquals(expected, Outcome.whole(stream, DecoderOptions.DEFAULTS), p + " options " + options);
            assertEquals(expected, Outcome.pieces(stream, DecoderOptions.DEFAULTS,
                    Outcome.randomCuts(rnd, stream.length, 1)), p + " in pieces");
        }
    }

    @Test
    void anAtMoveTakesEffectAtItsRowWithAnyOffset() {
        // A periodic pattern, so that the AT pixel matters; offsets that the
        // decoder keeps in the row register and ones it reads from the row.
        TestImages.Page p = TestImages.page(TestImages.Kind.HALFTONE, 300, 6, 3);
        for (int options : new int[] {0x00, 0x40, 0x08}) {
            for (int tx : new int[] {0, 3, 5, 7, 8, 11, 31, 32, 33, 39, 40, 64, 127}) {
                if ((options & 0x40) != 0 && tx != 0 && tx < 5)
                    continue;
                for (int yat : new int[] {0, 2, 5, 6}) {
                    byte[] stream = concat(header(p, 6, 127, options),
                            new Writer(p, options).stripe(6, new int[] {yat, tx}, false, false));
                    PackedImage back;
                    try {
                        back = Bifax.decodePacked(stream, DecoderOptions.DEFAULTS);
                    } catch (BifaxException e) {
                        throw new AssertionError("TX " + tx + " YAT " + yat + ": " + e.getMessage(), e);
                    }
                    assertArrayEquals(p.rows(), Arrays.copyOf(back.data(), p.rows().length),
                            "options " + options + " TX " + tx + " YAT " + yat);
                }
            }
        }
    }

    @Test
    void theEncoderWritesWhatThePlainWriterCodesWhereTheAtPixelStays() {
        Random rnd = new Random(5);
        for (TestImages.Page p : TestImages.mix(12, 80)) {
            int options = (rnd.nextBoolean() ? 0x08 : 0) | (rnd.nextBoolean() ? 0x40 : 0);
            int l0 = 1 + rnd.nextInt(rnd.nextBoolean() ? 9 : 300);
            EncoderOptions o = EncoderOptions.builder().stripeHeight(l0).maxAtOffset(0)
                    .typicalPrediction((options & 0x08) != 0).twoLineTemplate((options & 0x40) != 0).build();
            ByteArrayOutputStream s = new ByteArrayOutputStream();
            s.writeBytes(header(p, l0, 0, options));
            Writer w = new Writer(p, options);
            for (int done = 0; done < p.height(); done += l0)
                s.writeBytes(w.stripe(Math.min(l0, p.height() - done), null, false, false));
            assertArrayEquals(s.toByteArray(), Bifax.encode(p.rows(), p.width(), p.height(), o), p + " " + o);
        }
    }

    static byte[] concat(byte[] a, byte[] b) {
        return HostileInputTest.concat(a, b);
    }
}
