// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.util.Locale;

import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriter;
import javax.imageio.spi.ImageWriterSpi;
import javax.imageio.stream.ImageOutputStream;

import org.bifax.Bifax;

/** Provider of {@link BieImageWriter}: format names "bie" and "jbig", suffixes "bie" and "jbg". */
public final class BieImageWriterSpi extends ImageWriterSpi {
    public BieImageWriterSpi() {
        super(BieImageReaderSpi.VENDOR, Bifax.version(), BieImageReaderSpi.NAMES, BieImageReaderSpi.SUFFIXES,
                BieImageReaderSpi.MIME_TYPES, BieImageWriter.class.getName(), new Class<?>[] {ImageOutputStream.class},
                new String[] {BieImageReaderSpi.class.getName()}, false, null, null, null, null, false, null, null, null, null);
    }

    /** Every image: what is not bi-level is thresholded. */
    @Override
    public boolean canEncodeImage(ImageTypeSpecifier type) {
        return true;
    }

    @Override
    public ImageWriter createWriterInstance(Object extension) {
        return new BieImageWriter(this);
    }

    @Override
    public String getDescription(Locale locale) {
        return "JBIG/T.85 bi-level image stream writer (bifax)";
    }
}
