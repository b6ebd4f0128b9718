// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;
import java.util.Arrays;

import javax.imageio.IIOException;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.spi.ImageReaderSpi;
import javax.imageio.stream.ImageInputStream;

import org.bifax.Bifax;
import org.bifax.BifaxException;
import org.bifax.Decoder;
import org.bifax.DecoderOptions;
import org.bifax.PackedImage;
import org.bifax.ResultCodes;
import org.bifax.Rows;

/**
 * Reads a stream (.bie, .jbg) as one bi-level image, TYPE_BYTE_BINARY with
 * index 0 white and 1 black.  The input is read in pieces as the decoder
 * takes them and memory follows the rows delivered, within the decoder's
 * limits ({@link #setDecoderOptions}); a stream the decoder refuses raises
 * an IIOException whose cause is the {@link BifaxException}.
 */
public final class BieImageReader extends BilevelImageReader {
    private static final int HEADER = 20;
    private static final int PIECE = 1 << 16;
    private static final int VLENGTH = 0x20;

    private DecoderOptions options = DecoderOptions.DEFAULTS;
    private byte[] header;
    private PackedImage image;

    public BieImageReader(ImageReaderSpi provider) {
        super(provider);
    }

    /** Limits of decoding (width, pixels); {@link DecoderOptions#DEFAULTS} unless set. */
    public void setDecoderOptions(DecoderOptions options) {
        this.options = options == null ? DecoderOptions.DEFAULTS : options;
    }

    public DecoderOptions getDecoderOptions() {
        return options;
    }

    @Override
    void forget() {
        header = null;
        image = null;
    }

    private static void check(int index) {
        if (index != 0) {
            throw new IndexOutOfBoundsException("a stream holds one image, not image " + index);
        }
    }

    /** The 20 header bytes, checked by the decoder; the stream's position is kept. */
    private byte[] header() throws IOException {
        if (header == null) {
            byte[] bytes = Providers.peek(stream(), HEADER);
            int got = bytes.length;
            int code = got < HEADER ? ResultCodes.MORE_INPUT : Bifax.probeHeader(bytes, 0, HEADER);
            if (code != ResultCodes.OK) {
                throw new IIOException(Bifax.strerror(code), new BifaxException(code, got, 0, null, null));
            }
            header = bytes;
        }
        return header;
    }

    private static long be32(byte[] b, int at) {
        return ((b[at] & 0xFFL) << 24) | ((b[at + 1] & 0xFF) << 16) | ((b[at + 2] & 0xFF) << 8) | (b[at + 3] & 0xFF);
    }

    @Override
    public int getNumImages(boolean allowSearch) throws IOException {
        stream();
        return 1;
    }

    @Override
    public int getWidth(int index) throws IOException {
        check(index);
        if (image != null) {
            return image.width();
        }
        long width = be32(header(), 4);
        if (width > options.maxWidth()) {
            return decode(0).width();
        }
        return (int) width;
    }

    @Override
    public int getHeight(int index) throws IOException {
        check(index);
        byte[] bytes = header();
        long height = be32(bytes, 8);
        // A height that may still be lowered, is no int or is over the pixel limit is known (or refused) once decoded.
        if (image == null && (bytes[19] & VLENGTH) == 0 && height <= Integer.MAX_VALUE
                && height <= options.maxPixels() / Math.max(1, be32(bytes, 4))) {
            return (int) height;
        }
        return decode(0).height();
    }

    @Override
    public IIOMetadata getStreamMetadata() {
        return null;
    }

    @Override
    public IIOMetadata getImageMetadata(int index) {
        check(index);
        return null;
    }

    @Override
    PackedImage decode(int index) throws IOException {
        check(index);
        if (image != null) {
            return image;
        }
        ImageInputStream in = stream();
        byte[] piece = new byte[PIECE];
        byte[] rows = new byte[0];
        int rowBytes = 0;
        try (Decoder decoder = new Decoder(options)) {
            Rows got = null;
            while (!decoder.done()) {
                int n = in.read(piece);
                if (n < 0) {
                    got = decoder.finish();
                } else {
                    got = decoder.feed(piece, 0, n);
                }
                if (got != null && got.count() > 0) {
                    rowBytes = got.rowBytes();
                    long end = (long) (got.first() + got.count()) * rowBytes;
                    if (end > Integer.MAX_VALUE - 8) {
                        throw new IIOException("the image's rows outgrow one Java array (2 GiB)");
                    }
                    if (end > rows.length) {
                        rows = Arrays.copyOf(rows, (int) Math.max(end, Math.min(Integer.MAX_VALUE - 8, rows.length * 3L / 2)));
                    }
                    System.arraycopy(got.data(), 0, rows, got.first() * rowBytes, got.count() * rowBytes);
                }
                if (n < 0) {
                    break;
                }
            }
            if (decoder.rowsDelivered() == 0) {
                throw new IIOException("the stream holds no rows");
            }
            image = new PackedImage(decoder.width(), decoder.rowsDelivered(), rows);
        } catch (BifaxException e) {
            throw new IIOException(e.getMessage(), e);
        }
        return image;
    }
}
