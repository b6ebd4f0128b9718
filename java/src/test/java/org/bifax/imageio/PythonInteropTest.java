// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.stream.ImageInputStream;

import org.bifax.PackedImage;
import org.bifax.tiff.TestImages;
import org.bifax.tiff.TiffTags;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * TIFF pages written here and read by the Python package, and the other way
 * round, in both byte orders, both compressions, both photometric
 * interpretations (Python writes MinIsBlack on request), several strips
 * a page, and the descriptive tags.  Pages travel as PBM files.  Skipped without BIFAX_PYTHON.
 */
class PythonInteropTest {
    /** The descriptive tags the Python package writes in the tag test, and the fields Java reads from them. */
    static final String PYTHON_TAGS = "270: (2, b'caf\\xe9 page'), 305: (2, b'bifax python'), 282: (5, (300, 1)), "
            + "283: (5, (600, 2)), 296: (3, 2), 297: (3, (0, 1)), 327: (3, 1), 34908: (4, 123), 34910: (4, 4000000000), "
            + "34911: (2, b'dcs')";
    static final List<String> PYTHON_FIELDS = List.of("270 2 caf\u00e9 page", "282 5 300 1", "283 5 600 2", "296 3 2",
            "297 3 0 1", "305 2 bifax python", "327 3 1", "34908 4 123", "34910 4 4000000000", "34911 2 dcs");

    static final String SCRIPT = String.join("\n",
            "import sys, numpy as np, bifax.tiff",
            "def read_pbm(path):",
            "    magic, size, data = open(path, 'rb').read().split(b'\\n', 2)",
            "    w, h = map(int, size.split())",
            "    return np.unpackbits(np.frombuffer(data, np.uint8)).reshape(h, -1)[:, :w].astype(bool)",
            "def write_pbm(path, page):",
            "    h, w = page.shape",
            "    open(path, 'wb').write(b'P4\\n%d %d\\n' % (w, h) + np.packbits(page, axis=1).tobytes())",
            "if sys.argv[1] == 'read':",
            "    for i, page in enumerate(bifax.tiff.read(sys.argv[2])):",
            "        write_pbm('%s/py%d.pbm' % (sys.argv[3], i), page)",
            "elif sys.argv[1] == 'tags':",
            "    for page in bifax.tiff.iter_pages(sys.argv[2], decode=False):",
            "        for code, (kind, value) in sorted(page.tags.items()):",
            "            text = value.decode('latin-1') if isinstance(value, bytes) else ' '.join(map(str, value)) "
                    + "if isinstance(value, tuple) else str(value)",
            "            print(page.number, code, kind, text)",
            "elif sys.argv[1] == 'write-tags':",
            "    tags = {" + PYTHON_TAGS + "}",
            "    open(sys.argv[2], 'wb').write(bifax.tiff.to_bytes([read_pbm(sys.argv[3])], tags=[tags]))",
            "else:",
            "    out, compression, order, photometric, rows = sys.argv[2:7]",
            "    pages = [read_pbm(p) for p in sys.argv[7:]]",
            "    data = bifax.tiff.to_bytes(pages, compression=compression, byteorder=order, resolution=(204, 196),",
            "                               _photometric=int(photometric), _rows_per_strip=int(rows) or None)",
            "    open(out, 'wb').write(data)");

    @TempDir
    Path dir;

    static List<PackedImage> pages() {
        return List.of(TestImages.random(31, 173, 60), TestImages.random(32, 8, 1), TestImages.random(33, 1728, 40));
    }

    /** Runs the script with these arguments; returns what it printed. */
    private String python(List<String> arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(Processes.python(), "-c", SCRIPT));
        command.addAll(arguments);
        Processes.Run run = Processes.run(command, dir);
        assertEquals(0, run.status(), run.output());
        return run.output();
    }

    @ParameterizedTest
    @CsvSource({"LITTLE_ENDIAN, JBIG, 0", "BIG_ENDIAN, T.85, 7", "BIG_ENDIAN, JBIG, 1"})
    void pythonReadsWhatJavaWrites(String order, String compression, long rowsPerStrip) throws Exception {
        Processes.python();
        Path file = ImageIOTest.writeTiff(dir.resolve("java.tif"), order, compression, rowsPerStrip, pages(), i -> null);
        python(List.of("read", file.toString(), dir.toString()));
        for (int i = 0; i < pages().size(); i++) {
            TestImages.assertSamePixels(pages().get(i), TestImages.fromPbm(Files.readAllBytes(dir.resolve("py" + i + ".pbm"))), "page " + i);
        }
    }

    /** Every descriptive tag written here reads the same in Python, and those Python writes the same here. */
    @Test
    void descriptiveTagsTravelBothWays() throws Exception {
        Processes.python();
        Path java = ImageIOTest.writeTiff(dir.resolve("tags.tif"), "LITTLE_ENDIAN", "JBIG", 0, pages().subList(0, 1),
                i -> TestImages.allDescriptive().getAsMetadata());
        List<String> expected = new ArrayList<>();
        for (TIFFField field : TestImages.allDescriptive().getTIFFFields()) {
            expected.add("1 " + TestImages.line(field));
        }
        Collections.sort(expected);
        List<String> printed = new ArrayList<>(List.of(python(List.of("tags", java.toString())).split("\n")));
        Collections.sort(printed);
        assertEquals(expected, printed);

        Path pbm = Files.write(dir.resolve("tags.pbm"), TestImages.pbm(pages().get(0)));
        python(List.of("write-tags", dir.resolve("py-tags.tif").toString(), pbm.toString()));
        try (ImageInputStream in = ImageIO.createImageInputStream(dir.resolve("py-tags.tif").toFile())) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            TIFFDirectory tags = TIFFDirectory.createFromMetadata(reader.getImageMetadata(0));
            List<String> read = new ArrayList<>();
            for (TIFFField field : tags.getTIFFFields()) {
                if (TiffTags.DESCRIPTIVE.contains(field.getTagNumber())) {
                    read.add(TestImages.line(field));
                }
            }
            Collections.sort(read);
            assertEquals(PYTHON_FIELDS, read);
        }
    }

    @ParameterizedTest
    @CsvSource({"jbig, <, 0, 0", "t85, >, 1, 0", "jbig, >, 0, 9", "t85, <, 1, 13"})
    void javaReadsWhatPythonWrites(String compression, String order, int photometric, int rowsPerStrip) throws Exception {
        Processes.python();
        List<String> arguments = new ArrayList<>(List.of("write", dir.resolve("py.tif").toString(), compression, order,
                String.valueOf(photometric), String.valueOf(rowsPerStrip)));
        for (int i = 0; i < pages().size(); i++) {
            Path pbm = Files.write(dir.resolve("java" + i + ".pbm"), TestImages.pbm(pages().get(i)));
            arguments.add(pbm.toString());
        }
        python(arguments);
        try (ImageInputStream in = ImageIO.createImageInputStream(dir.resolve("py.tif").toFile())) {
            ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            assertEquals(pages().size(), reader.getNumImages(true));
            for (int i = 0; i < pages().size(); i++) {
                TestImages.assertSamePixels(pages().get(i), TestImages.pixels(reader.read(i)), "page " + i);
                TIFFDirectory tags = TIFFDirectory.createFromMetadata(reader.getImageMetadata(i));
                assertEquals(204.0, tags.getTIFFField(TiffTags.X_RESOLUTION).getAsDouble(0));
                assertEquals(196.0, tags.getTIFFField(TiffTags.Y_RESOLUTION).getAsDouble(0));
                assertEquals(photometric, tags.getTIFFField(262).getAsInt(0));
            }
        }
    }
}
