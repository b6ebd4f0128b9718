// SPDX-License-Identifier: MIT
package org.bifax;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The C programs the byte-exact tests compare with: bifaxenc, bifaxdec and
 * bifaxinfo from the directory named by the system property bifax.bin.dir
 * or the environment variable BIFAX_BIN_DIR.  Without one the tests that
 * need them are skipped, saying why.
 */
final class CPrograms {
    private CPrograms() {
    }

    /** A finished process: exit status and both outputs. */
    record Run(int status, byte[] stdout, String stderr) {
    }

    /** What bifaxdec made of a stream: exit status, result code, bytes used, rows, the rows' bytes, its message. */
    record Decoded(int status, int code, long consumed, long rows, byte[] pixels, String text) {
    }

    static Path binDir() {
        String dir = System.getProperty("bifax.bin.dir");
        if (dir == null || dir.isEmpty())
            dir = System.getenv("BIFAX_BIN_DIR");
        assumeTrue(dir != null && !dir.isEmpty(),
                "comparison with the C programs skipped: set BIFAX_BIN_DIR (or -Dbifax.bin.dir) to the directory of bifaxenc, bifaxdec and bifaxinfo");
        Path p = Path.of(dir);
        assumeTrue(Files.isExecutable(p.resolve("bifaxenc")), "no bifaxenc in " + p);
        return p;
    }

    static Run run(List<String> command) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>(command);
        cmd.set(0, binDir().resolve(cmd.get(0)).toString());
        ProcessBuilder pb = new ProcessBuilder(cmd);
        pb.redirectInput(ProcessBuilder.Redirect.PIPE);
        Process proc = pb.start();
        proc.getOutputStream().close();
        // Error output is short; read it on a thread so neither pipe can block the other.
        byte[][] err = new byte[1][];
        Thread t = new Thread(() -> {
            try {
                err[0] = proc.getErrorStream().readAllBytes();
            } catch (IOException e) {
                err[0] = new byte[0];
            }
        });
        t.start();
        byte[] out = proc.getInputStream().readAllBytes();
        int status = proc.waitFor();
        t.join();
        return new Run(status, out, new String(err[0], StandardCharsets.UTF_8));
    }

    /** bifaxenc with the given options over the page; the stream it writes. */
    static byte[] encode(Path dir, TestImages.Page page, List<String> options) throws IOException, InterruptedException {
        Path in = Files.createTempFile(dir, "page", ".pbm");
        Path out = Files.createTempFile(dir, "page", ".bie");
        Files.write(in, TestImages.pbm(page));
        List<String> cmd = new ArrayList<>();
        cmd.add("bifaxenc");
        cmd.addAll(options);
        cmd.add(in.toString());
        cmd.add(out.toString());
        Run r = run(cmd);
        if (r.status() != 0)
            throw new IllegalStateException("bifaxenc failed: " + r.stderr());
        return Files.readAllBytes(out);
    }

    /** bifaxinfo -v over the stream: its report. */
    static String info(Path dir, byte[] stream) throws IOException, InterruptedException {
        Path in = Files.createTempFile(dir, "stream", ".bie");
        Files.write(in, stream);
        return new String(run(List.of("bifaxinfo", "-v", in.toString())).stdout(), StandardCharsets.ISO_8859_1);
    }

    private static final Pattern FAILURE = Pattern.compile(
            "\\(error code 0x([0-9a-f]+), (\\d+) = 0x[0-9a-f]+ BIE bytes and (\\d+) pixel rows processed\\)");

    /** bifaxdec over the stream: its outcome and the rows it wrote. */
    static Decoded decode(Path dir, byte[] stream) throws IOException, InterruptedException {
        Path in = Files.createTempFile(dir, "stream", ".bie");
        Path out = Files.createTempFile(dir, "stream", ".pbm");
        Files.write(in, stream);
        Run r = run(List.of("bifaxdec", in.toString(), out.toString()));
        byte[] file = Files.readAllBytes(out);
        byte[] pixels = file.length == 0 ? new byte[0] : TestImages.readPbm(file).rows();
        if (r.status() == 0)
            return new Decoded(0, ResultCodes.OK, -1, -1, pixels, "");
        Matcher m = FAILURE.matcher(r.stderr());
        if (!m.find())
            throw new IllegalStateException("bifaxdec said: " + r.stderr());
        Matcher t = Pattern.compile("Problem with input file '[^']*': (.*)").matcher(r.stderr());
        return new Decoded(r.status(), Integer.parseInt(m.group(1), 16), Long.parseLong(m.group(2)),
                Long.parseLong(m.group(3)), pixels, t.find() ? t.group(1) : r.stderr());
    }
}
