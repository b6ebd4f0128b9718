// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.io.IOException;
import java.util.Arrays;
import java.util.Iterator;
import java.util.Set;

import javax.imageio.spi.ServiceRegistry;
import javax.imageio.stream.ImageInputStream;

/** Ordering the plugins ahead of the JDK's readers that claim the same bytes, and looking at a stream's first bytes. */
final class Providers {
    private Providers() {
    }

    /**
     * The JDK's WBMP reader takes any header beginning with two zero bytes
     * (as a stream's does); its TIFF reader takes every TIFF and then refuses
     * JBIG and T.85 pages.  Ahead of them, ImageIO.read reaches ours first.
     */
    private static final Set<String> CLAIMING = Set.of(
            "com.sun.imageio.plugins.wbmp.WBMPImageReaderSpi",
            "com.sun.imageio.plugins.tiff.TIFFImageReaderSpi");

    static <T> void aheadOfJdk(ServiceRegistry registry, Class<T> category, Object provider) {
        T ours = category.cast(provider);
        for (Iterator<T> it = registry.getServiceProviders(category, false); it.hasNext();) {
            T other = it.next();
            if (CLAIMING.contains(other.getClass().getName())) {
                registry.setOrdering(category, ours, other);
            }
        }
    }

    /** Up to {@code n} bytes from the stream's position (fewer where it ends), the position kept. */
    static byte[] peek(ImageInputStream in, int n) throws IOException {
        byte[] bytes = new byte[n];
        int got = 0;
        in.mark();
        try {
            for (int read; got < n && (read = in.read(bytes, got, n - got)) > 0;) {
                got += read;
            }
        } finally {
            in.reset();
        }
        return got == n ? bytes : Arrays.copyOf(bytes, got);
    }
}
