// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** Child processes of the tests: the C programs, Python, and fresh JVMs. */
final class Processes {
    private Processes() {
    }

    record Run(int status, String output) {
    }

    /** Runs a command, its standard input empty, both outputs together. */
    static Run run(List<String> command, Path directory) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        if (directory != null) {
            builder.directory(directory.toFile());
        }
        Process process = builder.start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        return new Run(process.waitFor(), output);
    }

    private static String setting(String property, String variable) {
        String value = System.getProperty(property);
        return value == null || value.isEmpty() ? System.getenv(variable) : value;
    }

    /** A built C program (bifax.bin.dir or BIFAX_BIN_DIR), or the test skipped. */
    static Path program(String name) {
        String dir = setting("bifax.bin.dir", "BIFAX_BIN_DIR");
        assumeTrue(dir != null && !dir.isEmpty(), "comparison with the C programs skipped: BIFAX_BIN_DIR is not set");
        Path program = Path.of(dir, name);
        assumeTrue(Files.isExecutable(program), "comparison with the C programs skipped: no " + program);
        return program;
    }

    /** The interpreter with the Python package installed (bifax.python or BIFAX_PYTHON), or the test skipped. */
    static String python() {
        String python = setting("bifax.python", "BIFAX_PYTHON");
        assumeTrue(python != null && !python.isEmpty() && Files.isExecutable(Path.of(python)),
                "Python interplay skipped: BIFAX_PYTHON does not name an interpreter with the bifax package");
        return python;
    }

    private static String location(Class<?> type) {
        try {
            return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /**
     * A fresh JVM with the library's classes (its jar's content, services
     * included) and the test classes on its class path, nothing else.
     */
    static List<String> java(String heap, Class<?> main, String... arguments) {
        List<String> command = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xmx" + heap, "-cp", location(BieImageReaderSpi.class) + File.pathSeparator + location(main), main.getName()));
        command.addAll(List.of(arguments));
        return command;
    }
}
