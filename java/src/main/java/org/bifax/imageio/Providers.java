// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.util.Iterator;
import java.util.Set;

import javax.imageio.spi.ServiceRegistry;

/** Orders the plugins ahead of the JDK's readers that claim the same bytes. */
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
}
