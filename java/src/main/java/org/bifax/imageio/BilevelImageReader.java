// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.awt.image.WritableRaster;
import java.io.IOException;
import java.util.Iterator;
import java.util.List;

import javax.imageio.ImageReadParam;
import javax.imageio.ImageReader;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.spi.ImageReaderSpi;
import javax.imageio.stream.ImageInputStream;

import org.bifax.PackedImage;

/**
 * What the stream and the TIFF readers share: bi-level images out, the
 * standard read parameters honoured on the decoded rows (source region,
 * subsampling and its offsets, destination image, type and offset).
 */
abstract class BilevelImageReader extends ImageReader {
    BilevelImageReader(ImageReaderSpi provider) {
        super(provider);
    }

    /** The input, or IllegalStateException without one. */
    ImageInputStream stream() {
        if (input == null) {
            throw new IllegalStateException("no input set");
        }
        return (ImageInputStream) input;
    }

    @Override
    public void setInput(Object input, boolean seekForwardOnly, boolean ignoreMetadata) {
        if (input != null && !(input instanceof ImageInputStream)) {
            throw new IllegalArgumentException("input must be an ImageInputStream, not " + input.getClass().getName());
        }
        super.setInput(input, seekForwardOnly, ignoreMetadata);
        forget();
    }

    /** Drops what was read from the previous input. */
    abstract void forget();

    /** Image {@code index} decoded; IndexOutOfBoundsException for an index past the last. */
    abstract PackedImage decode(int index) throws IOException;

    @Override
    public Iterator<ImageTypeSpecifier> getImageTypes(int index) throws IOException {
        getWidth(index);
        return List.of(Bilevel.type()).iterator();
    }

    @Override
    public ImageReadParam getDefaultReadParam() {
        return new ImageReadParam();
    }

    @Override
    public BufferedImage read(int index, ImageReadParam param) throws IOException {
        processImageStarted(index);
        PackedImage rows = decode(index);
        BufferedImage image = param == null || isPlain(param) ? Bilevel.image(rows) : apply(index, rows, param);
        if (abortRequested()) {
            processReadAborted();
        } else {
            processImageComplete();
        }
        return image;
    }

    private static boolean isPlain(ImageReadParam param) {
        return param.getSourceRegion() == null && param.getSourceXSubsampling() == 1 && param.getSourceYSubsampling() == 1
                && param.getSubsamplingXOffset() == 0 && param.getSubsamplingYOffset() == 0 && param.getDestination() == null
                && param.getDestinationType() == null && param.getDestinationOffset().x == 0
                && param.getDestinationOffset().y == 0 && param.getSourceBands() == null && param.getDestinationBands() == null;
    }

    private BufferedImage apply(int index, PackedImage rows, ImageReadParam param) throws IOException {
        checkReadParamBandSettings(param, 1, 1);
        BufferedImage target = getDestination(param, getImageTypes(index), rows.width(), rows.height());
        Rectangle source = new Rectangle();
        Rectangle destination = new Rectangle();
        computeRegions(param, rows.width(), rows.height(), target, source, destination);
        int xStep = param.getSourceXSubsampling();
        int yStep = param.getSourceYSubsampling();
        if (destination.isEmpty()) {
            return target;
        }
        if (Bilevel.isWhiteBlack(target)) {
            WritableRaster raster = target.getRaster();
            for (int y = 0; y < destination.height; y++) {
                for (int x = 0; x < destination.width; x++) {
                    raster.setSample(destination.x + x, destination.y + y, 0,
                            rows.pixel(source.x + x * xStep, source.y + y * yStep) ? 1 : 0);
                }
            }
        } else {
            for (int y = 0; y < destination.height; y++) {
                for (int x = 0; x < destination.width; x++) {
                    target.setRGB(destination.x + x, destination.y + y,
                            rows.pixel(source.x + x * xStep, source.y + y * yStep) ? 0xFF000000 : 0xFFFFFFFF);
                }
            }
        }
        return target;
    }
}
