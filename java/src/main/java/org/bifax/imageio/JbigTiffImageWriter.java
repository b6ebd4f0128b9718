// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;

import javax.imageio.IIOException;
import javax.imageio.IIOImage;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOInvalidTreeException;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.spi.ImageWriterSpi;

import org.bifax.tiff.TiffTags;
import org.bifax.tiff.TiffWriter;

/**
 * Writes TIFF files whose strips are streams: one page per image (a whole
 * file per {@link #write(IIOMetadata, IIOImage, ImageWriteParam)}, or a page
 * at a time through the write sequence), MinIsWhite, in the byte order of
 * the output stream.  An image's metadata, TIFF image metadata (as the
 * JDK's TIFF API or {@link #getDefaultImageMetadata} make it), gives the
 * descriptive tags written with the page ({@link TiffTags#DESCRIPTIVE}).
 */
public final class JbigTiffImageWriter extends ImageWriter {
    private TiffWriter sequence;

    public JbigTiffImageWriter(ImageWriterSpi provider) {
        super(provider);
    }

    @Override
    public void setOutput(Object output) {
        super.setOutput(BieImageWriter.checkOutput(output));
        sequence = null;
    }

    @Override
    public ImageWriteParam getDefaultWriteParam() {
        return new JbigTiffImageWriteParam(getLocale());
    }

    @Override
    public IIOMetadata getDefaultStreamMetadata(ImageWriteParam param) {
        return null;
    }

    /** Empty TIFF image metadata with the tag sets of a page, to fill in with the JDK's TIFF API. */
    @Override
    public IIOMetadata getDefaultImageMetadata(ImageTypeSpecifier imageType, ImageWriteParam param) {
        return TiffTags.newDirectory().getAsMetadata();
    }

    @Override
    public IIOMetadata convertStreamMetadata(IIOMetadata inData, ImageWriteParam param) {
        return null;
    }

    @Override
    public IIOMetadata convertImageMetadata(IIOMetadata inData, ImageTypeSpecifier imageType, ImageWriteParam param) {
        try {
            return inData == null ? null : directory(inData).getAsMetadata();
        } catch (IIOException e) {
            return null;
        }
    }

    private static TIFFDirectory directory(IIOMetadata metadata) throws IIOException {
        if (metadata == null) {
            return null;
        }
        try {
            return TIFFDirectory.createFromMetadata(metadata);
        } catch (IllegalArgumentException | IIOInvalidTreeException e) {
            throw new IIOException("the image's metadata is not TIFF image metadata: " + e.getMessage(), e);
        }
    }

    @Override
    public boolean canWriteSequence() {
        return true;
    }

    @Override
    public void write(IIOMetadata streamMetadata, IIOImage image, ImageWriteParam param) throws IOException {
        TiffWriter file = new TiffWriter(BieImageWriter.stream(output));
        writePage(file, image, param);
        file.finish();
    }

    @Override
    public void prepareWriteSequence(IIOMetadata streamMetadata) throws IOException {
        sequence = new TiffWriter(BieImageWriter.stream(output));
    }

    @Override
    public void writeToSequence(IIOImage image, ImageWriteParam param) throws IOException {
        if (sequence == null) {
            throw new IllegalStateException("prepareWriteSequence was not called");
        }
        writePage(sequence, image, param);
    }

    @Override
    public void endWriteSequence() throws IOException {
        if (sequence == null) {
            throw new IllegalStateException("prepareWriteSequence was not called");
        }
        try {
            sequence.finish();
        } finally {
            sequence = null;
        }
    }

    private void writePage(TiffWriter file, IIOImage image, ImageWriteParam param) throws IOException {
        if (image.hasRaster()) {
            throw new UnsupportedOperationException("a Raster has no colours to threshold; write an image");
        }
        processImageStarted(file.pages());
        file.writePage(Bilevel.select(image.getRenderedImage(), param), JbigTiffImageWriteParam.compressionOf(param),
                BieImageWriteParam.optionsOf(param), JbigTiffImageWriteParam.rowsPerStripOf(param), directory(image.getMetadata()));
        processImageComplete();
    }
}
