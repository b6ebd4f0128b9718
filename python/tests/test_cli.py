# SPDX-License-Identifier: MIT
"""python3 -m bifax as a real process: conversions between G4, T.85 and
JBIG TIFF, PNG, PBM and streams that keep every pixel, the per-page size
lines, failures that name file and page and leave no output behind, usage
errors, a process killed while writing, and the info report."""
from __future__ import annotations

import os
import re
import subprocess
import sys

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
        "page 1: 173x120, Compression 9 (JBIG_BW), 2 strips",
        "page 1 strip 1:",
        "page 1 strip 2:",
        "page 2: 64x33, Compression 9 (JBIG_BW)",
    ]
    assert result.stdout.count("  header: XD 173 YD 100 L0 128") == 1
    assert result.stdout.count("  header: XD 173 YD 20 L0 128") == 1
    assert result.stdout.count("  result: All OK (0x00)") == 3

    g4 = tmp_path / "g4.tif"
    g4_tiff(g4, PAGES[:1])
    result = run("info", g4)
    assert result.returncode == 0
    assert result.stdout == "page 1: 173x120, Compression 4 (CCITT_T6), not made of streams\n"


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
