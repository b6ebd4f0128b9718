// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;
import java.util.List;
import java.util.Random;

import org.junit.jupiter.api.Test;

/**
 * Properties over generated pages and options: every stream decodes back to
 * its page, and every split of a stream, good or damaged, gives the outcome
 * of decoding it whole.
 */
class RoundTripTest {
    private static final DecoderOptions LIMITS = DecoderOptions.DEFAULTS;

    static EncoderOptions randomOptions(Random rnd, int height) {
        EncoderOptions.Builder b = EncoderOptions.builder()
                .stripeHeight(1 + rnd.nextInt(rnd.nextBoolean() ? 8 : 300))
                .typicalPrediction(rnd.nextBoolean())
                .twoLineTemplate(rnd.nextBoolean())
                .maxAtOffset(rnd.nextInt(4) == 0 ? 0 : rnd.nextInt(128));
        if (rnd.nextInt(4) == 0)
            b.comment(new byte[rnd.nextInt(40)]);
        if (rnd.nextInt(4) == 0)
            b.announceHeight(height + 1 + rnd.nextInt(50), rnd.nextInt(height));
        else if (rnd.nextInt(4) == 0)
            b.variableLength(true);
        return b.build();
    }

    @Test
    void everyStreamDecodesToItsPage() throws BifaxException {
        Random rnd = new Random(1);
        for (TestImages.Page p : TestImages.mix(3, 60)) {
            EncoderOptions o = randomOptions(rnd, p.height());
            byte[] s = Bifax.encode(p.rows(), p.width(), p.height(), o);
            PackedImage back = Bifax.decodePacked(s, LIMITS);
            assertEquals(p.height(), back.height(), p + " " + o);
            int n = p.height() * p.rowBytes();
            assertArrayEquals(p.rows(), Arrays.copyOf(back.data(), n), p + " " + o);
        }
    }

    @Test
    void everySplitGivesTheWholeStreamsOutcome() {
        Random rnd = new Random(2);
        for (TestImages.Page p : TestImages.mix(4, 40)) {
            byte[] good = Bifax.encode(p.rows(), p.width(), p.height(), randomOptions(rnd, p.height()));
            byte[][] variants = {good, damaged(rnd, good), Arrays.copyOf(good, rnd.nextInt(good.length + 1))};
            for (byte[] s : variants) {
                Outcome whole = Outcome.whole(s, LIMITS);
                for (int kind = 0; kind < 3; kind++) {
                    // One byte at a time only on short streams: it is the slow split.
                    if (kind == 2 && s.length > 4000)
                        continue;
                    List<Integer> cuts = Outcome.randomCuts(rnd, s.length, kind);
                    assertEquals(whole, Outcome.pieces(s, LIMITS, cuts), p + " cut at " + cuts);
                }
            }
        }
    }

    static byte[] damaged(Random rnd, byte[] s) {
        byte[] d = s.clone();
        for (int n = 1 + rnd.nextInt(4); n > 0; n--) {
            int i = rnd.nextInt(d.length);
            switch (rnd.nextInt(3)) {
            case 0 -> d[i] = (byte) rnd.nextInt(256);
            case 1 -> d[i] ^= (byte) (1 << rnd.nextInt(8));
            default -> d[i] = (byte) 0xFF; // a marker where data was
            }
        }
        return d;
    }
}
