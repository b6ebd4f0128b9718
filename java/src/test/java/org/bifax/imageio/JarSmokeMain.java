// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.Iterator;
import java.util.List;

import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageOutputStream;

/**
 * What a user of the jar does, in a JVM with nothing but the library on its
 * class path (and this class): plugins found by format name, suffix and MIME
 * type; ImageIO.write and ImageIO.read of streams and TIFF pages.  Prints
 * "ok" and exits 0, or names the first thing that failed and exits 1.
 *     java -cp bifax-1.1.0.jar:test-classes org.bifax.imageio.JarSmokeMain DIR
 */
public final class JarSmokeMain {
    private JarSmokeMain() {
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.out.println("FAILED: " + what);
            System.exit(1);
        }
    }

    private static boolean same(BufferedImage a, BufferedImage b) {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) {
            return false;
        }
        for (int y = 0; y < a.getHeight(); y++) {
            for (int x = 0; x < a.getWidth(); x++) {
                if ((a.getRGB(x, y) & 0xFFFFFF) != (b.getRGB(x, y) & 0xFFFFFF)) {
                    return false;
                }
            }
        }
        return true;
    }

    private static boolean ours(Iterator<?> plugins) {
        return plugins.hasNext() && plugins.next().getClass().getName().startsWith("org.bifax.imageio.");
    }

    public static void main(String[] args) throws IOException {
        File dir = new File(args[0]);
        BufferedImage page = new BufferedImage(123, 45, BufferedImage.TYPE_BYTE_BINARY);
        Graphics2D g = page.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, 123, 45);
        g.setColor(Color.BLACK);
        g.drawString("bifax", 10, 30);
        g.fillOval(80, 5, 30, 30);
        g.dispose();

        for (String name : List.of("bie", "jbig", "jbig-tiff")) {
            check(ours(ImageIO.getImageReadersByFormatName(name)), "a reader named " + name);
            check(ours(ImageIO.getImageWritersByFormatName(name)), "a writer named " + name);
        }
        for (String suffix : List.of("bie", "jbg")) {
            check(ours(ImageIO.getImageReadersBySuffix(suffix)), "a reader for ." + suffix);
            check(ours(ImageIO.getImageWritersBySuffix(suffix)), "a writer for ." + suffix);
        }
        check(ours(ImageIO.getImageReadersByMIMEType("image/x-jbig")), "a reader for image/x-jbig");

        File bie = new File(dir, "smoke.bie");
        check(ImageIO.write(page, "bie", bie), "ImageIO.write by name");
        check(same(page, ImageIO.read(bie)), "ImageIO.read of a stream written by name");
        File jbg = new File(dir, "smoke.jbg");
        ImageWriter writer = ImageIO.getImageWritersBySuffix("jbg").next();
        try (ImageOutputStream out = ImageIO.createImageOutputStream(jbg)) {
            writer.setOutput(out);
            writer.write(page);
        }
        check(same(page, ImageIO.read(jbg)), "ImageIO.read of a stream written by suffix");

        File tif = new File(dir, "smoke.tif");
        check(ImageIO.write(page, "jbig-tiff", tif), "ImageIO.write of a TIFF");
        check(same(page, ImageIO.read(tif)), "ImageIO.read of a JBIG TIFF");
        try (ImageInputStream in = ImageIO.createImageInputStream(tif)) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            check(reader.getNumImages(true) == 1 && same(page, reader.read(0)), "the TIFF's pages");
        }
        System.out.println("ok");
    }
}
