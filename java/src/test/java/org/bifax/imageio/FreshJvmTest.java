// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The plugins as a user of the jar meets them: a fresh JVM, the library's classes and services only. */
class FreshJvmTest {
    @Test
    void pluginsWorkWithOnlyTheLibraryOnTheClassPath(@TempDir Path dir) throws Exception {
        Processes.Run run = Processes.run(Processes.java("64m", JarSmokeMain.class, dir.toString()), null);
        assertEquals("ok\n", run.output());
        assertEquals(0, run.status());
    }
}
