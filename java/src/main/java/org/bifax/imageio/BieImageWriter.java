// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;

import javax.imageio.IIOImage;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.spi.ImageWriterSpi;
import javax.imageio.stream.ImageOutputStream;

import org.bifax.Bifax;

/**
 * Writes an image as one stream, byte for byte what bifaxenc writes for the
 * same pixels with the same options (its defaults unless a
 * {@link BieImageWriteParam} says otherwise).  Images other than bi-level
 * are thresholded as {@link Bifax#encode(java.awt.image.BufferedImage,
 * org.bifax.EncoderOptions)} documents.  No metadata is written.
 */
public final class BieImageWriter extends ImageWriter {
    public BieImageWriter(ImageWriterSpi provider) {
        super(provider);
    }

    @Override
    public void setOutput(Object output) {
        super.setOutput(checkOutput(output));
    }

    /** {@code output} where it is an ImageOutputStream or null, IllegalArgumentException otherwise. */
    static Object checkOutput(Object output) {
        if (output != null && !(output instanceof ImageOutputStream)) {
            throw new IllegalArgumentException("output must be an ImageOutputStream, not " + output.getClass().getName());
        }
        return output;
    }

    /** The output, or IllegalStateException without one. */
    static ImageOutputStream stream(Object output) {
        if (output == null) {
            throw new IllegalStateException("no output set");
        }
        return (ImageOutputStream) output;
    }

    @Override
    public ImageWriteParam getDefaultWriteParam() {
        return new BieImageWriteParam(getLocale());
    }

    @Override
    public IIOMetadata getDefaultStreamMetadata(ImageWriteParam param) {
        return null;
    }

    @Override
    public IIOMetadata getDefaultImageMetadata(ImageTypeSpecifier imageType, ImageWriteParam param) {
        return null;
    }

    @Override
    public IIOMetadata convertStreamMetadata(IIOMetadata inData, ImageWriteParam param) {
        return null;
    }

    @Override
    public IIOMetadata convertImageMetadata(IIOMetadata inData, ImageTypeSpecifier imageType, ImageWriteParam param) {
        return null;
    }

    @Override
    public void write(IIOMetadata streamMetadata, IIOImage image, ImageWriteParam param) throws IOException {
        ImageOutputStream out = stream(output);
        if (image.hasRaster()) {
            throw new UnsupportedOperationException("a Raster has no colours to threshold; write an image");
        }
        processImageStarted(0);
        out.write(Bifax.encode(Bilevel.select(image.getRenderedImage(), param), BieImageWriteParam.optionsOf(param)));
        out.flush();
        processImageComplete();
    }
}
