// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.util.Locale;

import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriter;
import javax.imageio.spi.ImageWriterSpi;
import javax.imageio.stream.ImageOutputStream;

import org.bifax.Bifax;

/**
 * Provider of {@link JbigTiffImageWriter}, format name "jbig-tiff"; no
 * suffix, so writing by the suffix "tif" stays with the JDK's TIFF writer.
 */
public final class JbigTiffImageWriterSpi extends ImageWriterSpi {
    public JbigTiffImageWriterSpi() {
        super(BieImageReaderSpi.VENDOR, Bifax.version(), JbigTiffImageReaderSpi.NAMES, null, null,
                JbigTiffImageWriter.class.getName(), new Class<?>[] {ImageOutputStream.class},
                new String[] {JbigTiffImageReaderSpi.class.getName()}, false, null, null, null, null, false, null, null, null, null);
    }

    /** Every image: what is not bi-level is thresholded. */
    @Override
    public boolean canEncodeImage(ImageTypeSpecifier type) {
        return true;
    }

    @Override
    public ImageWriter createWriterInstance(Object extension) {
        return new JbigTiffImageWriter(this);
    }

    @Override
    public String getDescription(Locale locale) {
        return "TIFF writer for JBIG and T.85 pages (bifax)";
    }
}
