// SPDX-License-Identifier: MIT
package org.bifax;

import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.DataBufferByte;
import java.awt.image.IndexColorModel;
import java.awt.image.MultiPixelPackedSampleModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.awt.color.ColorSpace;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.util.Objects;

/**
 * Compresses and decompresses bi-level images in the T.85 fax profile of
 * JBIG, in pure Java, producing and reading the same streams byte for byte
 * as the bifax C library.
 *
 * <pre>
 *   byte[] bie = Bifax.encode(image);                       // as bifaxenc writes it
 *   BufferedImage page = Bifax.decode(bie);                 // TYPE_BYTE_BINARY, 1 = black
 *   try (Decoder d = new Decoder()) { Rows r = d.feed(piece); ... d.finish(); }
 * </pre>
 *
 * Every decoding failure is a {@link BifaxException} carrying the result
 * code, the bytes used and the rows delivered.  Decoding is bounded by a
 * width limit and a pixel limit ({@link DecoderOptions}); rows are stored
 * as they arrive, never sized from the height a stream announces.  All
 * methods are safe to call from several threads at once.
 */
public final class Bifax {
    private Bifax() {
    }

    /** Pixels an image may have unless told otherwise (as Pillow's default limit). */
    public static final int DEFAULT_MAX_PIXELS = 89_478_485;
    /** The widest image a decoder takes unless told otherwise, as bifaxdec. */
    public static final int DEFAULT_MAX_WIDTH = 8192;

    private static final String VERSION = "1.1.0";
    private static final String[] TEXTS = {
        "All OK",
        "Reached specified image size",
        "Unexpected end of input data stream",
        "Not enough memory available",
        "ABORT marker segment encountered",
        "Unknown marker segment encountered",
        "Input data stream contains invalid data",
        "Input data stream uses unimplemented JBIG features",
    };

    /** Version of the library, "MAJOR.MINOR.PATCH", equal to the C library's it ports. */
    public static String version() {
        return VERSION;
    }

    /** Text of a result code: the C library's texts, and the pixel limit's. */
    public static String strerror(int code) {
        if (code == ResultCodes.LIMIT)
            return "image larger than the pixel limit";
        if (code < 0 || code > 0x7F)
            return "Unknown error code passed to bifax_strerror()";
        return TEXTS[code >> 4];
    }

    // ---- encoding --------------------------------------------------------

    /** Encodes with bifaxenc's defaults: what it writes for the same pixels. */
    public static byte[] encode(BufferedImage image) {
        return encode(image, EncoderOptions.DEFAULTS);
    }

    /**
     * Encodes an image of any type.  A 1-bit indexed image (such as
     * TYPE_BYTE_BINARY) is taken as it is, its darker palette entry black.
     * Any other is laid over white where it has transparency and made grey
     * (luminance (19595 R + 38470 G + 7471 B + 32768) &gt;&gt; 16, or the
     * top byte of a grey sample); a pixel is black where that is below
     * {@link EncoderOptions#threshold()}.
     */
    public static byte[] encode(BufferedImage image, EncoderOptions options) {
        Objects.requireNonNull(options, "options");
        int width = image.getWidth(), height = image.getHeight();
        return encodeRows(width, height, options, bilevelRows(image, options.threshold()));
    }

    /**
     * Encodes packed rows: height rows of ceil(width/8) bytes one after the
     * other, leftmost pixel in the most significant bit, 1 = black (padding
     * bits ignored).  width and height at least 1.
     */
    public static byte[] encode(byte[] packedRows, int width, int height, EncoderOptions options) {
        Objects.requireNonNull(options, "options");
        if (width < 1 || height < 1)
            throw new IllegalArgumentException("width and height must be at least 1");
        int nb = PackedImage.rowBytes(width);
        if ((long) nb * height > packedRows.length)
            throw new IllegalArgumentException("packedRows holds fewer than " + height + " rows of " + nb + " bytes");
        return encodeRows(width, height, options, (y, row) -> System.arraycopy(packedRows, y * nb, row, 0, nb));
    }

    /** Writes packed row y into row. */
    interface RowSource {
        void fill(int y, byte[] row);
    }

    static byte[] encodeRows(int width, int height, EncoderOptions o, RowSource source) {
        if (width < 1 || height < 1)
            throw new IllegalArgumentException("width and height must be at least 1");
        int nb = PackedImage.rowBytes(width);
        ByteSink out = new ByteSink((int) Math.min(1 << 20, (long) nb * height / 8 + 64));
        boolean announce = o.announcedHeight() != 0;
        EncoderCore enc = new EncoderCore(width, announce ? o.announcedHeight() : height, out);
        enc.comment(o.commentBytes());
        enc.options(o.optionsByte(), Integer.toUnsignedLong(o.stripeHeight()), o.maxAtOffset());
        byte[] row = new byte[nb];
        for (int y = 0; y < height; y++) {
            source.fill(y, row);
            enc.encodeRow(row, 0);
            if (announce && y == o.announceAfterRow())
                enc.setHeight(height);
        }
        return out.toByteArray();
    }

    /** The image's pixels as packed rows, 1 = black. */
    private static RowSource bilevelRows(BufferedImage image, int threshold) {
        int width = image.getWidth();
        ColorModel cm = image.getColorModel();
        Raster raster = image.getRaster();
        if (cm instanceof IndexColorModel && cm.getPixelSize() == 1
                && raster.getSampleModel() instanceof MultiPixelPackedSampleModel
                && raster.getDataBuffer() instanceof DataBufferByte) {
            IndexColorModel icm = (IndexColorModel) cm;
            // Taken as it is: the darker entry is black.
            int invert = icm.getMapSize() < 2 || luminance(icm.getRGB(1)) <= luminance(icm.getRGB(0)) ? 0 : 0xFF;
            MultiPixelPackedSampleModel sm = (MultiPixelPackedSampleModel) raster.getSampleModel();
            byte[] data = ((DataBufferByte) raster.getDataBuffer()).getData();
            int stride = sm.getScanlineStride();
            int nb = PackedImage.rowBytes(width);
            int x0 = raster.getMinX() - raster.getSampleModelTranslateX();
            int y0 = raster.getMinY() - raster.getSampleModelTranslateY();
            int base = raster.getDataBuffer().getOffset() + sm.getOffset(x0, y0);
            int bitOffset = sm.getBitOffset(x0);
            return (y, row) -> {
                int p = base + y * stride;
                if (bitOffset == 0) {
                    for (int i = 0; i < nb; i++)
                        row[i] = (byte) (data[p + i] ^ invert);
                } else {
                    for (int i = 0; i < nb; i++) {
                        int hi = data[p + i] & 0xFF;
                        int lo = p + i + 1 < data.length ? data[p + i + 1] & 0xFF : 0;
                        row[i] = (byte) ((hi << bitOffset | lo >>> (8 - bitOffset)) ^ invert);
                    }
                }
            };
        }
        boolean grey = cm.getColorSpace().getType() == ColorSpace.TYPE_GRAY && raster.getNumBands() == 1
                && !cm.hasAlpha();
        int bits = raster.getSampleModel().getSampleSize(0);
        int[] samples = new int[width];
        return (y, row) -> {
            if (grey) {
                raster.getSamples(raster.getMinX(), raster.getMinY() + y, width, 1, 0, samples);
                int shift = bits - 8;
                for (int x = 0; x < width; x++)
                    samples[x] = shift >= 0 ? samples[x] >>> shift : samples[x] * 255 / ((1 << bits) - 1);
            } else {
                image.getRGB(0, y, width, 1, samples, 0, width);
                for (int x = 0; x < width; x++)
                    samples[x] = luminance(samples[x]);
            }
            java.util.Arrays.fill(row, (byte) 0);
            for (int x = 0; x < width; x++)
                if (samples[x] < threshold)
                    row[x >>> 3] |= (byte) (0x80 >>> (x & 7));
        };
    }

    /** Grey value 0..255 of a non-premultiplied ARGB pixel laid over white. */
    private static int luminance(int argb) {
        int a = argb >>> 24;
        int r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
        if (a != 255) {
            r = (r * a + 255 * (255 - a) + 127) / 255;
            g = (g * a + 255 * (255 - a) + 127) / 255;
            b = (b * a + 255 * (255 - a) + 127) / 255;
        }
        return (19595 * r + 38470 * g + 7471 * b + 0x8000) >> 16;
    }

    // ---- decoding --------------------------------------------------------

    /** Decodes a whole stream with the default limits. */
    public static BufferedImage decode(byte[] data) throws BifaxException {
        return decode(data, DecoderOptions.DEFAULTS);
    }

    /**
     * Decodes a whole stream into a TYPE_BYTE_BINARY image whose index 0 is
     * white and 1 black (its data buffer holds the packed rows).  Bytes after
     * a complete image are ignored.  A stream whose height a NEWLEN lowered to
     * 0 before its first row is complete without a row, which no
     * BufferedImage can hold: it fails with code OK; {@link #decodePacked}
     * returns it.
     */
    public static BufferedImage decode(byte[] data, DecoderOptions options) throws BifaxException {
        return toImage(decodePacked(data, options));
    }

    public static BufferedImage decode(ByteBuffer data, DecoderOptions options) throws BifaxException {
        Decoder d = new Decoder(options);
        d.feedBuffer(data);
        return toImage(finishWhole(d));
    }

    /** Reads in until the image is complete (the rest is left unread, up to the read block) or the stream ends. */
    public static BufferedImage decode(InputStream in, DecoderOptions options) throws BifaxException, IOException {
        Decoder d = new Decoder(options);
        byte[] block = new byte[1 << 16];
        while (!d.done()) {
            int n = in.read(block);
            if (n < 0)
                break;
            d.feedBytes(block, 0, n);
        }
        return toImage(finishWhole(d));
    }

    /** Decodes a whole stream into packed rows; a failure's partial image holds every row delivered. */
    public static PackedImage decodePacked(byte[] data, DecoderOptions options) throws BifaxException {
        Decoder d = new Decoder(options);
        d.feedBytes(data, 0, data.length);
        return finishWhole(d);
    }

    private static PackedImage finishWhole(Decoder d) throws BifaxException {
        d.end();
        Rows r = d.take(false);
        // A NEWLEN may have lowered the height below the rows delivered.
        int rows = (int) Math.min(r.count(), d.height());
        return new PackedImage(d.width(), rows, r.data());
    }

    private static final IndexColorModel WHITE_BLACK = new IndexColorModel(1, 2, new byte[] {(byte) 255, 0},
            new byte[] {(byte) 255, 0}, new byte[] {(byte) 255, 0});

    /** The rows as a TYPE_BYTE_BINARY image over the same bytes (index 0 white, 1 black). */
    static BufferedImage toImage(PackedImage p) throws BifaxException {
        if (p.height() == 0)
            throw new BifaxException(ResultCodes.OK, 0, 0, p, "the image has no rows");
        DataBufferByte buffer = new DataBufferByte(p.data(), p.height() * p.rowBytes());
        WritableRaster raster = Raster.createPackedRaster(buffer, p.width(), p.height(), 1, null);
        return new BufferedImage(WHITE_BLACK, raster, false, null);
    }

    // ---- header and report ------------------------------------------------

    /**
     * What the decoder makes of a header: OK when it takes these 20 bytes
     * (whatever their width), else the result code of the first check that
     * fails, or MORE_INPUT for fewer than 20 bytes.  Allocates no image.
     */
    public static int probeHeader(byte[] data, int offset, int length) {
        Objects.checkFromIndexSize(offset, length, data.length);
        if (length < DecoderCore.BIH_LEN)
            return ResultCodes.MORE_INPUT;
        // Given no line buffer the decoder runs every header check before the
        // width's against the buffer, so NO_MEMORY means it takes the header.
        DecoderCore core = new DecoderCore(null, 0, null);
        int r = core.decode(data, offset, DecoderCore.BIH_LEN, null);
        return r == ResultCodes.NO_MEMORY ? ResultCodes.OK : r;
    }

    /** Header and markers of a stream, as bifaxinfo reports them, with the default width limit. */
    public static StreamInfo info(byte[] data) {
        return info(data, DecoderOptions.DEFAULTS);
    }

    /**
     * The same with other limits: wider than maxWidth fails with NO_MEMORY as
     * bifaxinfo's -x; the pixel limit stops the decoding (result LIMIT),
     * which bounds the work a stream can cause.
     */
    public static StreamInfo info(byte[] data, DecoderOptions options) {
        return StreamInfo.of(data, options);
    }
}
