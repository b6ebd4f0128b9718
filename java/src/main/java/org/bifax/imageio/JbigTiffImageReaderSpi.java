// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;
import java.util.Locale;

import javax.imageio.ImageReader;
import javax.imageio.spi.ImageReaderSpi;
import javax.imageio.spi.ServiceRegistry;
import javax.imageio.stream.ImageInputStream;

import org.bifax.Bifax;
import org.bifax.tiff.TiffReader;

/**
 * Provider of {@link JbigTiffImageReader}, format name "jbig-tiff".  It
 * claims only TIFFs whose first page is Compression 34661 or 9, so TIFFs
 * of other compressions stay with the JDK's TIFF reader; it has no suffix
 * or MIME type of its own for the same reason.
 */
public final class JbigTiffImageReaderSpi extends ImageReaderSpi {
    static final String[] NAMES = {"jbig-tiff", "JBIG-TIFF"};

    public JbigTiffImageReaderSpi() {
        super(BieImageReaderSpi.VENDOR, Bifax.version(), NAMES, null, null, JbigTiffImageReader.class.getName(),
                new Class<?>[] {ImageInputStream.class}, new String[] {JbigTiffImageWriterSpi.class.getName()},
                false, null, null, null, null, false, null, null, null, null);
    }

    @Override
    public boolean canDecodeInput(Object source) throws IOException {
        return source instanceof ImageInputStream in && TiffReader.isStreamTiff(in);
    }

    @Override
    public ImageReader createReaderInstance(Object extension) {
        return new JbigTiffImageReader(this);
    }

    @Override
    public String getDescription(Locale locale) {
        return "TIFF reader for JBIG and T.85 pages (bifax)";
    }

    @Override
    public void onRegistration(ServiceRegistry registry, Class<?> category) {
        Providers.aheadOfJdk(registry, category, this);
    }
}
