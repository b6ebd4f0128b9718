// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;
import java.util.Locale;

import javax.imageio.ImageReader;
import javax.imageio.spi.ImageReaderSpi;
import javax.imageio.spi.ServiceRegistry;
import javax.imageio.stream.ImageInputStream;

import org.bifax.Bifax;
import org.bifax.ResultCodes;

/**
 * Provider of {@link BieImageReader}: format names "bie" and "jbig",
 * suffixes "bie" and "jbg", MIME type "image/x-jbig".  A stream is
 * recognised by the decoder's verdict on its 20 header bytes.
 */
public final class BieImageReaderSpi extends ImageReaderSpi {
    static final String VENDOR = "bifax";
    static final String[] NAMES = {"bie", "jbig", "BIE", "JBIG"};
    static final String[] SUFFIXES = {"bie", "jbg"};
    static final String[] MIME_TYPES = {"image/x-jbig"};

    public BieImageReaderSpi() {
        super(VENDOR, Bifax.version(), NAMES, SUFFIXES, MIME_TYPES, BieImageReader.class.getName(),
                new Class<?>[] {ImageInputStream.class}, new String[] {BieImageWriterSpi.class.getName()},
                false, null, null, null, null, false, null, null, null, null);
    }

    @Override
    public boolean canDecodeInput(Object source) throws IOException {
        if (!(source instanceof ImageInputStream in)) {
            return false;
        }
        byte[] header = Providers.peek(in, 20);
        return header.length == 20 && Bifax.probeHeader(header, 0, 20) == ResultCodes.OK;
    }

    @Override
    public ImageReader createReaderInstance(Object extension) {
        return new BieImageReader(this);
    }

    @Override
    public String getDescription(Locale locale) {
        return "JBIG/T.85 bi-level image stream reader (bifax)";
    }

    @Override
    public void onRegistration(ServiceRegistry registry, Class<?> category) {
        Providers.aheadOfJdk(registry, category, this);
    }
}
