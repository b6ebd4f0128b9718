// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;

import javax.imageio.IIOException;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.spi.ImageReaderSpi;

import org.bifax.PackedImage;
import org.bifax.tiff.TiffLimits;
import org.bifax.tiff.TiffPage;
import org.bifax.tiff.TiffReader;

/**
 * Reads the pages of a TIFF whose strips are streams (Compression 34661 or
 * 9), one image per page.  A page's metadata is the JDK's TIFF image
 * metadata ("javax_imageio_tiff_image_1.0"; {@link
 * TIFFDirectory#createFromMetadata} reads it back) with the page's size,
 * compression, resolution and descriptive tags; strip offsets are left
 * out.  The container is checked against {@link #setLimits limits} when
 * the first question is asked of it; errors are {@link
 * org.bifax.tiff.TiffException}s, IIOExceptions naming the page.
 */
public final class JbigTiffImageReader extends BilevelImageReader {
    private TiffLimits limits = TiffLimits.DEFAULTS;
    private TiffReader container;

    public JbigTiffImageReader(ImageReaderSpi provider) {
        super(provider);
    }

    /** Limits of the container and its pages; {@link TiffLimits#DEFAULTS} unless set. Set before reading. */
    public void setLimits(TiffLimits limits) {
        this.limits = limits == null ? TiffLimits.DEFAULTS : limits;
        container = null;
    }

    public TiffLimits getLimits() {
        return limits;
    }

    @Override
    void forget() {
        container = null;
    }

    /** The container, read (and checked) on first use. */
    public TiffReader container() throws IOException {
        if (container == null) {
            container = new TiffReader(stream(), limits);
        }
        return container;
    }

    private TiffPage page(int index) throws IOException {
        int pages = container().pages().size();
        if (index < 0 || index >= pages) {
            throw new IndexOutOfBoundsException("page index " + index + " of a file of " + pages + " pages");
        }
        return container.pages().get(index);
    }

    private static int dimension(TiffPage page, long value) throws IIOException {
        if (value > Integer.MAX_VALUE) {
            throw new IIOException("page " + page.number() + ": " + value + " pixels, more than an image holds");
        }
        return (int) value;
    }

    @Override
    public int getNumImages(boolean allowSearch) throws IOException {
        return container().pages().size();
    }

    @Override
    public int getWidth(int index) throws IOException {
        TiffPage page = page(index);
        return dimension(page, page.width());
    }

    @Override
    public int getHeight(int index) throws IOException {
        TiffPage page = page(index);
        return dimension(page, page.height());
    }

    @Override
    public IIOMetadata getStreamMetadata() {
        return null;
    }

    @Override
    public IIOMetadata getImageMetadata(int index) throws IOException {
        page(index);
        return container.directory(index).getAsMetadata();
    }

    @Override
    PackedImage decode(int index) throws IOException {
        page(index);
        return container.decode(index);
    }
}
