# SPDX-License-Identifier: MIT
"""python3 -m bifax as a real process: conversions between G4, T.85 and
JBIG TIFF, PNG, PBM and streams that keep every pixel, the per-page size
lines, failures that name file and page and leave no output behind, usage
errors, a process killed while writing, and the info report."""
from __future__ import annotations

import io
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import tifffile
from PIL import Image

import bifax
import bifax.convert as convert
import bifax.cli as cli
import bifax.pillow
import bifax.tiff
from conftest import make_image
from test_containers import hostile_files  # noqa: F401 - a fixture: the hostile container classes as files
from test_hostile import damaged_streams

PACKAGE_ROOT = os.path.dirname(os.path.dirname(bifax.__file__))
PAGES = [make_image("text", 173, 120, seed=1), make_image("random", 64, 33, seed=2),
         make_image("white", 1728, 4)]


def run(*arguments: str, code: str | None = None, cwd=None) -> subprocess.CompletedProcess:
    """Runs ``python3 -m bifax ARGUMENTS`` (or ``-c CODE ARGUMENTS``)."""
    environment = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    command = [sys.executable, "-m", "bifax"] if code is None else [sys.executable, "-c", code]
    return subprocess.run([*command, *map(str, arguments)], capture_output=True, text=True, env=environment,
                          cwd=cwd, timeout=120)


def g4_tiff(path, pages) -> None:
    images = [bifax.pillow.to_image(page) for page in pages]
    images[0].save(path, compression="group4", save_all=True, append_images=images[1:], dpi=(204, 196))


def strips(path) -> list[bytes]:
    """The first strip of every page."""
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        return [data[page.dataoffsets[0]:page.dataoffsets[0] + page.databytecounts[0]] for page in tif.pages]


def compressions(path) -> list[int]:
    with tifffile.TiffFile(path) as tif:
        return [int(page.compression) for page in tif.pages]


def size_lines(pages, before, after) -> str:
    return "".join(f"page {n}: {p.shape[1]}x{p.shape[0]}, {b} -> {a} bytes\n"
                   for n, (p, b, a) in enumerate(zip(pages, before, after), 1))


def same_pages(path, pages) -> bool:
    got = convert.read_pages(path)
    return len(got) == len(pages) and all(np.array_equal(a, b) for a, b in zip(got, pages))


def test_g4_to_t85_to_g4_keeps_every_pixel(tmp_path):
    g4, t85, back = tmp_path / "fax.tif", tmp_path / "t85.tif", tmp_path / "back.tiff"
    g4_tiff(g4, PAGES)
    result = run("convert", g4, t85, "--compression", "t85")
    assert result.returncode == 0 and result.stdout == ""
    assert compressions(t85) == [9] * len(PAGES)
    assert strips(t85) == [bifax.encode(page) for page in PAGES]  # the default stream, byte for byte
    assert result.stderr == size_lines(PAGES, convert.page_sizes(g4), convert.page_sizes(t85))
    assert convert.dpi(t85) == pytest.approx((204, 196))  # the input's resolution carried over

    result = run("convert", t85, back, "--compression", "g4", "--dpi", "300")
    assert result.returncode == 0, result.stderr
    assert compressions(back) == [4] * len(PAGES) and same_pages(back, PAGES)
    assert convert.dpi(back) == (300, 300)
    assert sorted(os.listdir(tmp_path)) == ["back.tiff", "fax.tif", "t85.tif"]  # no temporary files left


@pytest.mark.parametrize("output", ["page.png", "page.pbm", "page.bie", "page.jbg", "page.tif"])
def test_one_page_to_every_format(tmp_path, output):
    source = tmp_path / "in.tif"
    g4_tiff(source, PAGES[:1])
    t85 = tmp_path / "t85.tif"
    assert run("convert", source, t85, "--compression", "t85").returncode == 0
    result = run("convert", t85, tmp_path / output)
    assert result.returncode == 0, result.stderr
    assert same_pages(tmp_path / output, PAGES[:1])
    if output.endswith(".png"):
        with Image.open(tmp_path / output) as image:
            assert image.mode == "1"
    if output.endswith(".tif"):
        assert compressions(tmp_path / output) == [34661]


@pytest.mark.parametrize("options, keywords", [
    ([], {}),
    (["--stripe-rows", "16", "--two-line", "--comment", "fax 1"], {"stripe_rows": 16, "two_line": True,
                                                                    "comment": "fax 1"}),
    (["--no-tpbon", "--vlength", "--max-at", "0"], {"tpbon": False, "vlength": True, "max_at": 0}),
])
@pytest.mark.parametrize("output", ["out.tif", "out.bie"])
def test_encoder_options(tmp_path, options, keywords, output):
    source = tmp_path / "in.pbm"
    bifax.pillow.to_image(PAGES[0]).save(source)
    result = run("convert", source, tmp_path / output, *options)
    assert result.returncode == 0, result.stderr
    expected = bifax.encode(PAGES[0], **keywords)
    if output.endswith(".bie"):
        assert (tmp_path / output).read_bytes() == expected
    else:
        assert strips(tmp_path / output) == [expected]
    size = source.stat().st_size
    assert result.stderr == size_lines(PAGES[:1], [size], [len(expected)])


@pytest.mark.parametrize("options, expected", [
    ([], lambda grey: grey < 128),
    (["--threshold", "40"], lambda grey: grey < 40),
    (["--threshold", "0"], lambda grey: np.zeros_like(grey, bool)),
    (["--dither"], lambda grey: np.asarray(Image.fromarray(grey).convert("1")) == 0),
])
def test_grey_png_is_thresholded(tmp_path, options, expected):
    grey = (np.add.outer(np.arange(50), np.arange(200)) % 256).astype(np.uint8)
    source, output = tmp_path / "grey.png", tmp_path / "out.bie"
    Image.fromarray(grey).save(source)
    result = run("convert", source, output, *options)
    assert result.returncode == 0, result.stderr
    assert np.array_equal(bifax.decode(output.read_bytes()), expected(grey))


def test_several_pages_to_a_stream_are_refused(tmp_path):
    source = tmp_path / "three.tif"
    g4_tiff(source, PAGES)
    for output in ("out.bie", "out.jbg", "out.png", "out.pbm"):
        result = run("convert", source, tmp_path / output)
        assert result.returncode == 1
        assert result.stderr == (f"bifax: {source}: page 2: {tmp_path / output} holds one page and {source} "
                                 "has 3; write a .tif to keep them all\n")
    assert os.listdir(tmp_path) == ["three.tif"]


@pytest.mark.parametrize("arguments", [
    [],
    ["compress", "a", "b"],
    ["convert", "in.png"],
    ["convert", "in.png", "out.bie", "--threshold", "300"],
    ["convert", "in.png", "out.bie", "--threshold", "x"],
    ["convert", "in.png", "out.bie", "--threshold", "9", "--dither"],
    ["convert", "in.png", "out.gif"],
    ["convert", "in.png", "out"],
    ["convert", "in.png", "out.png", "--compression", "t85"],
    ["convert", "in.png", "out.tif", "--compression", "lzw"],
    ["convert", "in.png", "out.png", "--two-line"],
    ["convert", "in.png", "out.tif", "--compression", "g4", "--stripe-rows", "8"],
    ["convert", "in.png", "out.bie", "--stripe-rows", "0"],
    ["convert", "in.png", "out.bie", "--max-at", "128"],
    ["convert", "in.png", "out.tif", "--dpi", "-5"],
    ["info"],
])
def test_usage_errors_exit_2_and_write_nothing(tmp_path, arguments):
    Image.new("1", (8, 8)).save(tmp_path / "in.png")
    result = run(*arguments, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr.startswith("usage: bifax") and "Traceback" not in result.stderr
    assert os.listdir(tmp_path) == ["in.png"]


def damaged_second_page(path) -> None:
    """A JBIG TIFF whose second page's stream is cut short inside the file."""
    data = bytearray(bifax.tiff.to_bytes(PAGES))
    path.write_bytes(bytes(data))
    with tifffile.TiffFile(path) as tif:
        offset, count = tif.pages[1].dataoffsets[0], tif.pages[1].databytecounts[0]
    data[offset + 20:offset + count] = b"\xff\x04" + bytes(count - 22)  # ABORT right after the header
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("case", ["damaged page", "missing input", "not an image", "missing folder"])
def test_failures_name_file_and_page_and_keep_the_old_output(tmp_path, case):
    source, output = tmp_path / "in.tif", tmp_path / "out.tif"
    old = b"the previous output"
    output.write_bytes(old)
    if case == "damaged page":
        damaged_second_page(source)
        expected = f"bifax: {source}: page 2: "
    elif case == "not an image":
        source = tmp_path / "in.png"
        source.write_bytes(b"\0" * 100)
        expected = f"bifax: {source}: "
    elif case == "missing folder":
        g4_tiff(source, PAGES)
        output = tmp_path / "absent" / "out.tif"
        expected = f"bifax: {output}: No such file or directory"
    else:
        source = tmp_path / "absent.tif"
        expected = f"bifax: {source}: No such file or directory"
    result = run("convert", source, output)
    assert result.returncode == 1
    assert result.stderr.startswith(expected) and result.stderr.count("\n") == 1, result.stderr
    assert "Traceback" not in result.stderr
    assert (tmp_path / "out.tif").read_bytes() == old
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".")]


KILL_AT = """
import os, signal, sys
import bifax._files, bifax.cli
def kill(*args, **kwargs):
    os.kill(os.getpid(), signal.SIGKILL)
target = sys.argv.pop(1)
if target == "replace":
    os.replace = kill
elif target == "interrupt-after-replace":
    real_replace = os.replace
    def replace_then_interrupt(*args, **kwargs):
        real_replace(*args, **kwargs)
        os.kill(os.getpid(), signal.SIGINT)
    os.replace = replace_then_interrupt
else:
    real_fsync = os.fsync
    def fsync_then_kill(fd):
        real_fsync(fd)
        kill()
    os.fsync = fsync_then_kill
sys.exit(bifax.cli.main())
"""


@pytest.mark.parametrize("target", ["fsync", "replace"])
def test_a_process_killed_while_writing_loses_nothing(tmp_path, target):
    """Killed after the new file is written and synced (or just before it is
    renamed): the old output is intact, and a second run completes."""
    source, output = tmp_path / "in.tif", tmp_path / "out.tif"
    g4_tiff(source, PAGES)
    old = bifax.tiff.to_bytes(PAGES[:1])
    output.write_bytes(old)
    result = run(target, "convert", source, output, "--compression", "t85", code=KILL_AT)
    assert result.returncode == -9
    assert output.read_bytes() == old
    assert run("convert", source, output, "--compression", "t85").returncode == 0
    assert same_pages(output, PAGES) and compressions(output) == [9] * len(PAGES)


def test_ctrl_c_once_the_output_is_in_place(tmp_path):
    """SIGINT right after the new output is renamed into place: status 130
    and one line, and the new output whole (the old one is gone whole)."""
    source, output = tmp_path / "in.tif", tmp_path / "out.tif"
    g4_tiff(source, PAGES)
    output.write_bytes(bifax.tiff.to_bytes(PAGES[:1]))
    result = run("interrupt-after-replace", "convert", source, output, "--compression", "t85", code=KILL_AT)
    assert (result.returncode, result.stderr) == (130, "bifax: interrupted\n")
    assert same_pages(output, PAGES)
    assert sorted(os.listdir(tmp_path)) == ["in.tif", "out.tif"]


@pytest.mark.parametrize("delay", [0.0, 0.02, 0.05, 0.1, 0.2, 0.4, 0.8])
def test_ctrl_c_while_converting_loses_nothing(tmp_path, delay):
    """SIGINT once the output's temporary file exists, then at later
    moments: status 130 and one line, or a finished run; the old output
    stays whole until the new one replaces it whole; nothing else is left."""
    source, output = tmp_path / "in.tif", tmp_path / "out.tif"
    pages = [make_image("text", 1728, 1100, seed=n) for n in range(12)]
    bifax.tiff.write(source, pages, compression="t85")
    old = bifax.tiff.to_bytes(PAGES[:1])
    output.write_bytes(old)
    process = subprocess.Popen([sys.executable, "-m", "bifax", "convert", str(source), str(output)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    while not [name for name in os.listdir(tmp_path) if name.startswith(".")] and process.poll() is None:
        time.sleep(0.002)
    time.sleep(delay)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=120)
    if process.returncode in (0, -signal.SIGINT) and "interrupted" not in stderr:
        # Finished: a signal landing as the interpreter shuts down ends it as SIGINT does.
        assert stderr.count("\n") == len(pages) and "Traceback" not in stderr, stderr
        assert same_pages(output, pages)
    else:
        assert (process.returncode, stderr.splitlines()[-1]) == (130, "bifax: interrupted"), stderr
        assert "Traceback" not in stderr
        # The old output whole; or, for a signal landing once the new one was
        # renamed into place (while its pages are counted for the report),
        # the new one whole.
        assert output.read_bytes() == old or same_pages(output, pages)
    assert sorted(os.listdir(tmp_path)) == ["in.tif", "out.tif"]


@pytest.mark.parametrize("delay", [0.0, 0.01, 0.03, 0.1])
def test_ctrl_c_while_the_package_loads_ends_in_one_line(tmp_path, delay):
    """SIGINT once the package has begun loading its modules (NumPy's
    libraries mapped), then a little later: status 130 and one line, or a
    finished run, never a traceback."""
    path = tmp_path / "page.bie"
    path.write_bytes(bifax.encode(PAGES[0]))
    process = subprocess.Popen([sys.executable, "-m", "bifax", "info", str(path)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    maps = f"/proc/{process.pid}/maps"
    while process.poll() is None:
        try:
            with open(maps) as file:
                if "numpy" in file.read():
                    break
        except OSError:
            break
        time.sleep(0.001)
    time.sleep(delay)
    process.send_signal(signal.SIGINT)
    _, stderr = process.communicate(timeout=120)
    assert "Traceback" not in stderr, stderr
    if process.returncode not in (0, -signal.SIGINT) or "interrupted" in stderr:
        assert (process.returncode, stderr.splitlines()) == (130, ["bifax: interrupted"]), stderr


LATE_INTERRUPT = """
import atexit, os, runpy, signal, sys, time
def interrupt_at_exit():
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(0.05)
atexit.register(interrupt_at_exit)
sys.argv = ["bifax", "info", sys.argv[1]]
runpy.run_module("bifax", run_name="__main__", alter_sys=True)
"""


def test_ctrl_c_as_the_interpreter_shuts_down_is_too_late_to_matter(tmp_path):
    """SIGINT during the interpreter's own clean-up, after the command has
    ended: its status and output stand, and no traceback is printed."""
    path = tmp_path / "page.bie"
    path.write_bytes(bifax.encode(PAGES[0]))
    result = run(path, code=LATE_INTERRUPT)
    assert (result.returncode, result.stderr) == (0, "")
    assert "result: All OK" in result.stdout, result.stdout


def test_info_on_a_stream(tmp_path):
    path = tmp_path / "page.bie"
    path.write_bytes(bifax.encode(PAGES[0], stripe_rows=64, comment="hello"))
    result = run("info", path)
    assert result.returncode == 0, result.stderr
    size = path.stat().st_size
    assert result.stdout.splitlines() == [
        "header: XD 173 YD 120 L0 64 MX 127 options TPBON (0x08) order 0x00 DL 0 D 0 P 1 fill 0 MY 0",
        '20 COMMENT length 5 "hello"',
        *[line for line in result.stdout.splitlines() if re.fullmatch(r"\d+ SDNORM", line)],
        f"stripes 2, coded bytes {size - 20 - 11 - 4}",
        "rows 120, height 120",
        f"bytes used {size}, unused 0",
        "result: All OK (0x00)",
    ]


def test_info_lines_are_those_of_the_bifaxinfo_program(programs, sample_streams, monkeypatch):
    """Valid, cut and damaged streams: the same report, line for line."""
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)  # the program has no pixel limit
    streams = [*sample_streams, *damaged_streams(sample_streams, seed=21, count=150),
               *(stream[:length] for stream in sample_streams[::3] for length in range(0, len(stream), 5))]
    for stream in streams:
        expected = programs.run("bifaxinfo", "-x", str(1 << 20), "-", data=stream, check=False)
        lines, complete = cli.stream_report(stream)
        assert "".join(line + "\n" for line in lines) == expected.stdout.decode("latin-1"), stream.hex()
        assert complete == (expected.returncode == 0)


def test_a_reader_that_goes_away_ends_the_program_quietly(tmp_path):
    # As `info pages.tif | head -1`: no traceback, the status of SIGPIPE.
    path = tmp_path / "pages.tif"
    bifax.tiff.write(path, PAGES * 20, _rows_per_strip=7)
    read, write = os.pipe()
    command = [sys.executable, "-m", "bifax", "info", str(path)]
    process = subprocess.Popen(command, stdout=write, stderr=subprocess.PIPE,
                               env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    os.close(write)
    os.read(read, 10)
    os.close(read)
    _, stderr = process.communicate(timeout=120)
    assert process.returncode == 141, stderr
    assert stderr == b""


def test_info_on_tiff_pages(tmp_path):
    path = tmp_path / "pages.tif"
    bifax.tiff.write(path, PAGES[:2], compression="t85", _rows_per_strip=100)
    result = run("info", path)
    assert result.returncode == 0, result.stderr
    titles = [line for line in result.stdout.splitlines() if not line.startswith("  ")]
    assert titles == [
        "page 1: 173x120, Compression 9 (T.85), 2 strips",
        "page 2: 64x33, Compression 9 (T.85)",
    ]
    assert [line for line in result.stdout.splitlines() if re.search(r"strip \d+:$|strips$", line)] == [
        titles[0], "  strip 1:", "  strip 2:"]
    assert result.stdout.count("  header: XD 173 YD 100 L0 128") == 1
    assert result.stdout.count("  header: XD 173 YD 20 L0 128") == 1
    assert result.stdout.count("  result: All OK (0x00)") == 3

    g4 = tmp_path / "g4.tif"
    g4_tiff(g4, PAGES[:1])
    result = run("info", g4)
    assert result.returncode == 0
    assert result.stdout == "page 1: 173x120, 204x196 dpi, Compression 4 (CCITT Group 4), not JBIG or T.85\n"


@pytest.mark.parametrize("name, damage, where", [
    ("cut.bie", lambda data: data[:-4], ""),
    ("short.bie", lambda data: data[:12], ""),
    ("pages.tif", None, "page 2: "),
])
def test_info_on_a_damaged_stream_exits_1(tmp_path, name, damage, where):
    path = tmp_path / name
    if damage is None:
        damaged_second_page(path)
    else:
        path.write_bytes(damage(bifax.encode(PAGES[1])))
    result = run("info", path)
    assert result.returncode == 1
    assert result.stdout.rstrip().endswith(")") and "result: " in result.stdout
    assert result.stderr == f"bifax: {path}: {where}the stream does not decode completely\n"


# ---- every page, what a file is, what is kept -----------------------------------------


def four_pages(path, damage: str | None = None) -> list:
    """A 4-page JBIG TIFF; ``damage``: "page 3" (its stream aborted after its
    header) or "cut" (the file cut inside page 4's stream)."""
    pages = [make_image("text", 40 + 8 * n, 30 + 5 * n, seed=n) for n in range(4)]
    data = bytearray(bifax.tiff.to_bytes(pages))
    layout = [(page.dataoffsets[0], page.databytecounts[0]) for page in tifffile.TiffFile(io.BytesIO(bytes(data))).pages]
    if damage == "page 3":
        offset, count = layout[2]
        data[offset + 20:offset + count] = b"\xff\x04" + bytes(count - 22)
    elif damage == "cut":
        data = data[:layout[3][0] + 10]
    path.write_bytes(bytes(data))
    return pages


@pytest.mark.parametrize("damage, failed", [(None, None), ("page 3", 3), ("cut", 4)])
def test_info_reports_every_page(tmp_path, damage, failed):
    path = tmp_path / "four.tif"
    four_pages(path, damage)
    result = run("info", path)
    titles = [line for line in result.stdout.splitlines() if not line.startswith(" ")]
    assert [title.split(":")[0] for title in titles] == ["page 1", "page 2", "page 3", "page 4"]
    assert result.stdout.count("result: All OK (0x00)") == 4 - (failed is not None)
    if failed is None:
        assert (result.returncode, result.stderr) == (0, "")
    else:
        assert result.returncode == 1
        assert result.stderr.startswith(f"bifax: {path}: page {failed}: ") and result.stderr.count("\n") == 1


@pytest.mark.parametrize("name, content, what", [
    ("empty.bie", b"", "empty file"),
    ("page.bie", None, "a PNG image, not a JBIG/T.85 stream"),
    ("photo.tif", b"\xff\xd8\xff\xe0\0\x10JFIF\0" + bytes(40), "a JPEG image, not a JBIG/T.85 stream"),
    ("doc.jbg", b"%PDF-1.4\n" + bytes(40), "a PDF document, not a JBIG/T.85 stream"),
])
def test_info_says_what_a_file_is(tmp_path, name, content, what):
    path = tmp_path / name
    if content is None:
        bifax.pillow.to_image(PAGES[0]).save(path, "PNG")
    else:
        path.write_bytes(content)
    result = run("info", path)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"bifax: {path}: {what}\n")


@pytest.mark.parametrize("name, fmt, warning", [
    ("scan.tif", "JPEG", "a JPEG image, not a TIFF; read as such"),
    ("scan.bie", "PNG", "a PNG image, not a JBIG/T.85 stream; read as such"),
    ("scan.png", "PNG", None),
])
def test_convert_reads_a_misnamed_file_by_its_content_and_says_so(tmp_path, name, fmt, warning):
    source = tmp_path / name
    page = PAGES[0]
    bifax.pillow.to_image(page).convert("L").save(source, fmt, **({"quality": 100} if fmt == "JPEG" else {}))
    result = run("convert", source, tmp_path / "out.bie")
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert lines[:-1] == ([f"bifax: {source}: {warning}"] if warning else [])
    assert lines[-1].startswith("page 1: 173x120")
    if fmt == "PNG":
        assert np.array_equal(bifax.decode((tmp_path / "out.bie").read_bytes()), page)


def test_convert_of_an_empty_file_says_so(tmp_path):
    source = tmp_path / "empty.tif"
    source.write_bytes(b"")
    result = run("convert", source, tmp_path / "out.tif")
    assert (result.returncode, result.stderr) == (1, f"bifax: {source}: empty file\n")
    assert sorted(os.listdir(tmp_path)) == ["empty.tif"]


@pytest.mark.parametrize("pages, status, kept, message", [
    ("1,3-4", 1, None, "page 3: "),  # page 3 is damaged: nothing written
    ("1,2,4", 0, [1, 2, 4], None),
    ("4,1-2", 0, [1, 2, 4], None),  # file order
    ("2-", 1, None, "page 3: "),
    ("4", 0, [4], None),
    ("5", 1, None, "page 5: the file has 4"),
    ("0", 2, None, "usage: "),
    ("x", 2, None, "usage: "),
    ("3-1", 2, None, "usage: "),
    ("1,,2", 2, None, "usage: "),
])
def test_pages_pick_readable_pages_out_of_a_damaged_file(tmp_path, pages, status, kept, message):
    source, output = tmp_path / "four.tif", tmp_path / "out.tif"
    originals = four_pages(source, "page 3")
    result = run("convert", source, output, "--pages", pages)
    assert result.returncode == status, result.stderr
    if kept is None:
        assert message in result.stderr and "Traceback" not in result.stderr
        if status == 1:
            assert result.stderr.startswith(f"bifax: {source}: {message}") and result.stderr.count("\n") == 1
        assert sorted(os.listdir(tmp_path)) == ["four.tif"]
    else:
        assert same_pages(output, [originals[number - 1] for number in kept])
        assert [line.split(":")[0] for line in result.stderr.splitlines()] == [f"page {n}" for n in kept]


def test_pages_into_a_one_page_format(tmp_path):
    source = tmp_path / "four.tif"
    originals = four_pages(source)
    assert run("convert", source, tmp_path / "p2.png", "--pages", "2").returncode == 0
    assert same_pages(tmp_path / "p2.png", [originals[1]])
    result = run("convert", source, tmp_path / "p.png", "--pages", "2-3")
    assert result.returncode == 1 and "page 3: " in result.stderr and "the pages chosen are 2" in result.stderr


#: Every descriptive tag, as bifax.tiff.Page.tags gives them back.
FAX_TAGS = {
    270: (2, b"From +1 555 0100"), 269: (2, b"invoice 12"), 285: (2, b"cover"), 297: (3, (0, 2)),
    271: (2, b"FaxCo"), 272: (2, b"FX-9"), 305: (2, b"faxd 2.1"), 306: (2, b"2026:12:13 09:41:00"),
    315: (2, b"A. Sender"), 316: (2, b"fax-gw"), 33432: (2, b"(c) nobody"), 282: (5, (204, 1)),
    283: (5, (98, 1)), 296: (3, 2), 326: (4, 3), 327: (3, 1), 328: (4, 2), 34908: (4, 2), 34909: (2, b"77"),
    34910: (4, 31), 34911: (2, b"dcs-bits"),
}


def test_tiff_to_tiff_keeps_every_descriptive_tag(tmp_path):
    """A G4 fax carrying every tag, to T.85, to JBIG and back to G4: the
    tags read back equal, page by page (the container's own reader)."""
    pages = [make_image("text", 120, 50, seed=n) for n in range(2)]
    tags = [{**FAX_TAGS, 297: (3, (n, 2)), 270: (2, b"From +1 555 01%02d" % n)} for n in range(2)]
    first = tmp_path / "jbig.tif"
    with bifax.tiff.Writer(first) as writer:
        for page, page_tags in zip(pages, tags):
            writer.write(page, tags=page_tags)
    chain = [("fax.tif", "g4"), ("t85.tif", "t85"), ("jbig2.tif", "jbig"), ("back.tif", "g4")]
    source = first
    for name, compression in chain:
        result = run("convert", source, tmp_path / name, "--compression", compression)
        assert result.returncode == 0 and result.stderr.count("\n") == 2, result.stderr
        source = tmp_path / name
        read = list(bifax.tiff.iter_pages(source))
        assert [page.tags for page in read] == tags, name
        assert all(np.array_equal(page.pixels, want) for page, want in zip(read, pages))
        with tifffile.TiffFile(source) as tif:
            assert [page.tags["ImageDescription"].value for page in tif.pages] == [
                "From +1 555 0100", "From +1 555 0101"]


@pytest.mark.parametrize("odd", [
    {270: (4, 7)},  # a text tag typed as a number: crashed the TIFF library
    {34911: (4, 9)},
    {34910: (2, b"00:01:02")},  # a number typed as text: was written as pointer bits
    {34908: (2, b"x")},
    {297: (3, 3)},  # a lone number where a pair goes
    {326: (4, (5, 6)), 327: (4, (1, 2, 3))},  # several where one goes
    {296: (4, 70000)},  # over a SHORT
])
def test_g4_output_leaves_out_tags_of_another_form(tmp_path, odd):
    """Descriptive tags of a type or count the TIFF library does not take
    for them are left out of a G4 page, and the others kept: nothing
    crashes, nothing is written garbled."""
    source, output = tmp_path / "in.tif", tmp_path / "out.tif"
    kept = {269: (2, b"invoice 12"), 328: (4, 2)}
    bifax.tiff.write(source, [PAGES[0]], compression="t85", tags=[{**kept, **odd}])
    result = run("convert", source, output, "--compression", "g4")
    assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr
    (page,) = bifax.tiff.iter_pages(output)
    assert np.array_equal(page.pixels, PAGES[0])
    assert {code: page.tags[code] for code in page.tags if code in {**kept, **odd}} == kept


@pytest.mark.parametrize("dpi, expected", [
    (None, (204, 98)),  # the input's, carried over
    ("300", (300, 300)),
    ("204x196", (204, 196)),
    ("204X98", (204, 98)),
    ("7.7x3.85", (7.7, 3.85)),
])
@pytest.mark.parametrize("output, compression", [("out.png", None), ("out.tif", "t85"), ("out.tif", "g4")])
def test_resolution_reaches_every_output(tmp_path, dpi, expected, output, compression):
    source = tmp_path / "in.tif"
    with bifax.tiff.Writer(source) as writer:
        writer.write(PAGES[0], tags={282: (5, (204, 1)), 283: (5, (98, 1)), 296: (3, 2)})
    arguments = [*(["--dpi", dpi] if dpi else []), *(["--compression", compression] if compression else [])]
    result = run("convert", source, tmp_path / output, *arguments)
    assert result.returncode == 0, result.stderr
    assert convert.dpi(tmp_path / output) == pytest.approx(expected, abs=0.02)  # PNG holds dots per metre


@pytest.mark.parametrize("tags", [
    {282: (5, (4_000_000_000, 1)), 283: (5, (4_000_000_000, 1)), 296: (3, 2)},
    {282: (5, (1, 4_000_000_000)), 283: (5, (1, 4_000_000_000)), 296: (3, 2)},
    {282: (5, (0, 1)), 283: (5, (5, 0)), 296: (3, 3)},
])
@pytest.mark.parametrize("output, compression", [("out.png", None), ("out.tif", "t85"), ("out.tif", "g4"),
                                                 ("out.bie", None)])
def test_extreme_resolutions_never_end_in_a_traceback(tmp_path, tags, output, compression):
    source = tmp_path / "in.tif"
    with bifax.tiff.Writer(source) as writer:
        writer.write(PAGES[0], tags=tags)
    arguments = ["--compression", compression] if compression else []
    result = run("convert", source, tmp_path / output, *arguments)
    assert result.returncode == 0, result.stderr
    assert same_pages(tmp_path / output, PAGES[:1])
    lines = result.stderr.splitlines()
    assert lines[-1].startswith("page 1: ") and all(line.startswith(f"bifax: {source}: page 1: ")
                                                    for line in lines[:-1])
    if compression == "t85":  # the tags themselves are kept as they are
        assert tags.items() <= next(bifax.tiff.iter_pages(tmp_path / output, decode=False)).tags.items()


@pytest.mark.parametrize("spelling", ["same", "dot", "link"])
def test_convert_never_replaces_its_input(tmp_path, spelling):
    source = tmp_path / "fax.tif"
    bifax.tiff.write(source, PAGES[:1])
    before = source.read_bytes()
    output = {"same": source, "dot": tmp_path / "." / "fax.tif", "link": tmp_path / "hard.tif"}[spelling]
    if spelling == "link":
        os.link(source, output)
    result = run("convert", source, output, "--compression", "t85")
    assert result.returncode == 1
    assert result.stderr == f"bifax: {source}: its output {output} would replace it; write to another name\n"
    assert source.read_bytes() == before


def test_version():
    result = run("--version")
    assert result.returncode == 0 and result.stderr == ""
    assert re.fullmatch(r"bifax \d+\.\d+\.\d+\S* \(library \d+\.\d+\.\d+\)\n", result.stdout), result.stdout
    assert f"(library {bifax.library_version()})" in result.stdout


STREAMING = """
import resource, sys
import bifax.cli
status = bifax.cli.main(sys.argv[1:])
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
sys.exit(status)
"""


def test_conversion_streams_pages(tmp_path):
    """Peak memory does not grow with the number of pages (each of 4 MB as
    an array), in a child process whose address space is capped."""
    page = make_image("text", 2048, 2048, seed=9)
    peaks = {}
    for count in (2, 24):
        source = tmp_path / f"in{count}.tif"
        with bifax.tiff.Writer(source, compression="t85") as writer:
            for _ in range(count):
                writer.write(page)
        limit = f"import resource; resource.setrlimit(resource.RLIMIT_AS, ({2 << 30}, {2 << 30}))\n"
        result = run("convert", source, tmp_path / f"out{count}.tif", code=limit + STREAMING)
        assert result.returncode == 0, result.stderr
        assert result.stderr.count("\n") == count
        peaks[count] = int(result.stdout)  # kilobytes
    assert peaks[24] < peaks[2] + 3 * 4096, peaks  # 22 more pages would add 88 MB


CAPPED = """
import resource, subprocess, sys
cap = int(sys.argv[1])
def limit():
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
result = subprocess.run(sys.argv[2:], capture_output=True, text=True, timeout=300, preexec_fn=limit)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
print(result.returncode)
sys.stdout.write(result.stderr)
"""

MEMORY_BUDGET = 1 << 30


@pytest.mark.parametrize("command", ["info", "convert"])
@pytest.mark.parametrize("name", ["pages-share-one-strip-1000", "pages-share-one-strip-24",
                                  "strips-share-one-block-20000", "strips-share-one-block-200000",
                                  "vlength-strips-100", "overlapping-directories-10000",
                                  "overlapping-descriptions-10000", "empty-strip-lists-10000"])
def test_hostile_containers_end_in_one_line_per_fault_within_the_memory_budget(hostile_files, tmp_path, name,
                                                                               command):
    """info and convert in a child whose address space is capped: a clean
    end (convert: one line; info: a line per page at fault), its peak
    memory within the budget."""
    path = hostile_files[name]
    arguments = ["info", str(path)] if command == "info" else ["convert", str(path), str(tmp_path / "out.tif")]
    child = subprocess.run([sys.executable, "-c", CAPPED, str(3 * MEMORY_BUDGET), sys.executable, "-m", "bifax",
                            *arguments], capture_output=True, text=True, timeout=600,
                           env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    peak, status, stderr = child.stdout.split("\n", 2)
    lines = stderr.splitlines()
    assert "Traceback" not in stderr and "internal error" not in stderr, stderr
    if command == "convert" and int(status) == 1:
        assert len(lines) == 1 and not (tmp_path / "out.tif").exists(), stderr
    assert int(status) in (0, 1) and all(line.startswith((f"bifax: {path}: ", "page ")) for line in lines), stderr
    assert int(peak) < MEMORY_BUDGET, (peak, stderr)
