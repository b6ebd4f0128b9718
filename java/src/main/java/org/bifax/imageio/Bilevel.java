// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.awt.Point;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.IndexColorModel;
import java.awt.image.MultiPixelPackedSampleModel;
import java.awt.image.Raster;
import java.awt.image.RenderedImage;
import java.awt.image.WritableRaster;

import javax.imageio.IIOParam;
import javax.imageio.ImageTypeSpecifier;

import org.bifax.PackedImage;

/** Bi-level images as the plugins hand them out and take them in. */
final class Bilevel {
    private Bilevel() {
    }

    private static final IndexColorModel WHITE_BLACK = new IndexColorModel(1, 2,
            new byte[] {(byte) 255, 0}, new byte[] {(byte) 255, 0}, new byte[] {(byte) 255, 0});

    /** TYPE_BYTE_BINARY, index 0 white, 1 black: the rows' own bits. */
    static ImageTypeSpecifier type() {
        return new ImageTypeSpecifier(WHITE_BLACK, WHITE_BLACK.createCompatibleSampleModel(1, 1));
    }

    /** True for a bi-level image whose sample 1 is black and 0 white, as the rows store them. */
    static boolean isWhiteBlack(BufferedImage image) {
        ColorModel model = image.getColorModel();
        return model instanceof IndexColorModel index && index.getMapSize() == 2 && image.getRaster().getNumBands() == 1
                && image.getSampleModel().getSampleSize(0) == 1
                && (index.getRGB(0) & 0xFFFFFF) == 0xFFFFFF && (index.getRGB(1) & 0xFFFFFF) == 0;
    }

    /** The rows as an image, sharing their array. */
    static BufferedImage image(PackedImage rows) {
        MultiPixelPackedSampleModel layout = new MultiPixelPackedSampleModel(DataBuffer.TYPE_BYTE, rows.width(),
                rows.height(), 1, rows.rowBytes(), 0);
        DataBufferByte data = new DataBufferByte(rows.data(), rows.rowBytes() * rows.height());
        WritableRaster raster = Raster.createWritableRaster(layout, data, new Point(0, 0));
        return new BufferedImage(WHITE_BLACK, raster, false, null);
    }

    /**
     * The part of {@code image} a write parameter's source region and
     * subsampling select, as an image of the same kind with its origin at
     * 0, 0 (the image itself where they select all of it).  Source bands and
     * a destination offset are refused, not ignored.
     */
    static BufferedImage select(RenderedImage image, IIOParam param) {
        if (param != null && (param.getSourceBands() != null || param.getDestinationOffset().x != 0
                || param.getDestinationOffset().y != 0)) {
            throw new IllegalArgumentException("source bands and a destination offset have no meaning for a bi-level stream");
        }
        Rectangle all = new Rectangle(image.getMinX(), image.getMinY(), image.getWidth(), image.getHeight());
        Rectangle region = param == null || param.getSourceRegion() == null ? all : all.intersection(param.getSourceRegion());
        int xStep = param == null ? 1 : param.getSourceXSubsampling();
        int yStep = param == null ? 1 : param.getSourceYSubsampling();
        int xOffset = param == null ? 0 : param.getSubsamplingXOffset();
        int yOffset = param == null ? 0 : param.getSubsamplingYOffset();
        int width = region.width <= xOffset ? 0 : (region.width - xOffset + xStep - 1) / xStep;
        int height = region.height <= yOffset ? 0 : (region.height - yOffset + yStep - 1) / yStep;
        if (width == 0 || height == 0) {
            throw new IllegalArgumentException("the source region and subsampling select no pixels");
        }
        if (image instanceof BufferedImage buffered && region.equals(all) && xStep == 1 && yStep == 1 && image.getMinX() == 0
                && image.getMinY() == 0) {
            return buffered;
        }
        ColorModel model = image.getColorModel();
        WritableRaster out = model.createCompatibleWritableRaster(width, height);
        Raster in = image.getData(new Rectangle(region.x + xOffset, region.y + yOffset,
                (width - 1) * xStep + 1, (height - 1) * yStep + 1));
        Object pixel = null;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                pixel = in.getDataElements(region.x + xOffset + x * xStep, region.y + yOffset + y * yStep, pixel);
                out.setDataElements(x, y, pixel);
            }
        }
        return new BufferedImage(model, out, model.isAlphaPremultiplied(), null);
    }
}
