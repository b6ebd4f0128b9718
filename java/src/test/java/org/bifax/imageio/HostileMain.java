// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.awt.image.BufferedImage;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryPoolMXBean;
import java.lang.management.MemoryType;

import javax.imageio.IIOException;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

import org.bifax.BifaxException;
import org.bifax.tiff.TiffException;

/**
 * Run in a child JVM with a small heap: reads each file named on the command
 * line with ImageIO.read and page by page with the reader ImageIO picks,
 * and prints one line per file (name, outcome, code, message; OTHER where
 * none of ours claims it), then the peak heap.  Anything but an image or an IIOException is a fault.
 */
public final class HostileMain {
    private HostileMain() {
    }

    static String outcome(Throwable e) {
        int code = e instanceof TiffException t ? t.code() : e.getCause() instanceof BifaxException b ? b.code() : 0;
        // ImageIO.read wraps a RuntimeException in an IIOException: a fault all the same.
        String kind = e instanceof IIOException && !(e.getCause() instanceof RuntimeException) ? "IIOException"
                : e.getClass().getName() + (e.getCause() == null ? "" : "(" + e.getCause().getClass().getName() + ")");
        return kind + "\t" + code + "\t" + e.getMessage();
    }

    static boolean claimedByUs(File file) {
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            java.util.Iterator<ImageReader> readers = ImageIO.getImageReaders(in);
            return readers.hasNext() && readers.next() instanceof BilevelImageReader;
        } catch (Throwable e) {
            return false;
        }
    }

    public static void main(String[] args) {
        for (String name : args) {
            File file = new File(name);
            if (!claimedByUs(file)) {
                // What none of ours claims is the other readers' business.
                System.out.println(file.getName() + "\tOTHER");
                continue;
            }
            String first;
            try {
                BufferedImage image = ImageIO.read(file);
                first = image == null ? "NONE" : "OK\t0\t" + image.getWidth() + "x" + image.getHeight();
            } catch (Throwable e) {
                first = outcome(e);
            }
            String pages = "OK";
            try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
                java.util.Iterator<ImageReader> readers = ImageIO.getImageReaders(in);
                if (readers.hasNext()) {
                    ImageReader reader = readers.next();
                    reader.setInput(in);
                    int n = reader.getNumImages(true);
                    for (int i = 0; i < Math.min(n, 3); i++) {
                        reader.getImageMetadata(i);
                        reader.read(i);
                    }
                }
            } catch (Throwable e) {
                pages = outcome(e);
            }
            System.out.println(file.getName() + "\t" + first + "\t" + pages.split("\t")[0]);
        }
        long peak = 0;
        for (MemoryPoolMXBean pool : ManagementFactory.getMemoryPoolMXBeans()) {
            if (pool.getType() == MemoryType.HEAP) {
                peak += pool.getPeakUsage().getUsed();
            }
        }
        System.out.println("peak heap\t" + peak);
    }
}
