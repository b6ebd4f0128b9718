// SPDX-License-Identifier: MIT
package org.bifax;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;

/** Encodes and decodes bi-level images (stub). */
public final class Bifax {
    private Bifax() {
    }

    public static final int DEFAULT_MAX_PIXELS = 89_478_485;
    public static final int DEFAULT_MAX_WIDTH = 8192;

    public static String version() {
        return "1.1.0";
    }

    public static byte[] encode(BufferedImage image) {
        return encode(image, EncoderOptions.DEFAULTS);
    }

    public static byte[] encode(BufferedImage image, EncoderOptions options) {
        throw new UnsupportedOperationException("not yet");
    }

    public static byte[] encode(byte[] packedRows, int width, int height, EncoderOptions options) {
        throw new UnsupportedOperationException("not yet");
    }

    public static BufferedImage decode(byte[] data) throws BifaxException {
        return decode(data, DecoderOptions.DEFAULTS);
    }

    public static BufferedImage decode(byte[] data, DecoderOptions options) throws BifaxException {
        throw new UnsupportedOperationException("not yet");
    }

    public static BufferedImage decode(ByteBuffer data, DecoderOptions options) throws BifaxException {
        throw new UnsupportedOperationException("not yet");
    }

    public static BufferedImage decode(InputStream in, DecoderOptions options) throws BifaxException, IOException {
        throw new UnsupportedOperationException("not yet");
    }

    public static PackedImage decodePacked(byte[] data, DecoderOptions options) throws BifaxException {
        throw new UnsupportedOperationException("not yet");
    }

    public static StreamInfo info(byte[] data) {
        throw new UnsupportedOperationException("not yet");
    }

    public static int probeHeader(byte[] data, int offset, int length) {
        throw new UnsupportedOperationException("not yet");
    }

    public static String strerror(int code) {
        return "unknown";
    }
}
