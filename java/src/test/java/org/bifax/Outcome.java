// SPDX-License-Identifier: MIT
package org.bifax;

import java.io.ByteArrayOutputStream;
import java.util.List;
import java.util.Random;

/**
 * What decoding a stream came to, comparable across ways of feeding it: the
 * result code, bytes used, rows delivered, width and the rows' bytes.
 */
record Outcome(int code, long consumed, int rows, int width, String pixels) {
    /** Decodes the whole stream in one call. */
    static Outcome whole(byte[] stream, DecoderOptions options) {
        try {
            PackedImage p = Bifax.decodePacked(stream, options);
            return new Outcome(ResultCodes.OK, -1, p.height(), p.width(), hex(p, p.height()));
        } catch (BifaxException e) {
            return new Outcome(e.code(), e.consumed(), e.rows(), e.partial().width(), hex(e.partial(), e.rows()));
        }
    }

    /** Feeds the stream to a Decoder in pieces cut at the given offsets (ascending). */
    static Outcome pieces(byte[] stream, DecoderOptions options, List<Integer> cuts) {
        ByteArrayOutputStream rows = new ByteArrayOutputStream();
        Decoder d = new Decoder(options);
        int from = 0;
        try {
            for (int cut : cuts) {
                take(rows, d.feed(stream, from, cut - from));
                from = cut;
            }
            take(rows, d.feed(stream, from, stream.length - from));
            take(rows, d.finish());
            int height = (int) Math.min(d.rowsDelivered(), d.height());
            byte[] all = rows.toByteArray();
            return new Outcome(ResultCodes.OK, -1, height, d.width(),
                    hex(new PackedImage(d.width(), height, all), height));
        } catch (BifaxException e) {
            take(rows, e.partial());
            byte[] all = rows.toByteArray();
            return new Outcome(e.code(), e.consumed(), e.rows(), d.width(),
                    hex(new PackedImage(d.width(), e.rows(), all), e.rows()));
        }
    }

    /** Random cuts: none, a few, or one at every byte. */
    static List<Integer> randomCuts(Random rnd, int length, int kind) {
        java.util.TreeSet<Integer> cuts = new java.util.TreeSet<>();
        if (kind == 1)
            for (int i = rnd.nextInt(6); i > 0; i--)
                cuts.add(rnd.nextInt(length + 1));
        else if (kind == 2)
            for (int i = 0; i <= length; i++)
                cuts.add(i);
        return List.copyOf(cuts);
    }

    private static void take(ByteArrayOutputStream out, Rows r) {
        out.write(r.data(), 0, r.count() * r.rowBytes());
    }

    private static void take(ByteArrayOutputStream out, PackedImage p) {
        out.write(p.data(), 0, p.height() * p.rowBytes());
    }

    private static String hex(PackedImage p, int rows) {
        int n = rows * p.rowBytes();
        return java.util.HexFormat.of().formatHex(p.data(), 0, Math.min(n, p.data().length));
    }
}
