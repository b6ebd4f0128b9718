# SPDX-License-Identifier: MIT
"""bifax.tiff as a container reader and writer: hostile structures ending in
the documented error or an image within a memory budget (each read in a
child process with a memory cap), every limit settable and liftable, each
page on its own (a damaged page, a file cut anywhere), descriptive tags kept
from a fax TIFF through the writers, resolutions, the streaming writer, and
files that are plainly something else named as such."""
from __future__ import annotations

import io
import os
import re
import signal
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import tifffile
from PIL import Image

import bifax
import bifax.tiff as tiff
import hostile_tiffs
from conftest import make_image

PAGES = [
    make_image("text", 61, 40, seed=1),
    make_image("random", 9, 33, seed=2),
    make_image("white", 130, 5),
    make_image("black", 17, 17),
]

#: The budget of any file of at most 10 MB read with default limits.
MEMORY_BUDGET = 1 << 30

# The child reads the file under an address-space cap (a runaway reader
# ends in MemoryError instead of taking the machine) and reports its
# outcome; the wrapper around it reports the child's peak resident memory.
READER = textwrap.dedent("""
    import resource, sys
    cap = int(sys.argv[1])
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    import bifax, bifax.tiff as tiff
    call, path = sys.argv[2], sys.argv[3]
    try:
        if call == "read":
            print("pages", len(tiff.read(path)))
        elif call == "iter_pages":
            print("pages", sum(1 for page in tiff.iter_pages(path) if page.ok))
        else:
            print("sections", sum(1 for section in tiff.iter_streams(path)))
    except (tiff.TiffError, bifax.BifaxError) as error:
        print("error", error)
""")
PEAK = textwrap.dedent("""
    import resource, subprocess, sys
    result = subprocess.run(sys.argv[1:], capture_output=True, text=True, timeout=300)
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
    print(result.returncode)
    sys.stdout.write(result.stdout + result.stderr)
""")


def read_in_child(call: str, path) -> tuple[int, int, str]:
    """Peak memory in bytes, exit status and output of reading ``path`` in a
    capped child."""
    cap = 3 * MEMORY_BUDGET
    run = subprocess.run([sys.executable, "-c", PEAK, sys.executable, "-c", READER, str(cap), call, str(path)],
                         capture_output=True, text=True, timeout=600)
    peak, status, output = run.stdout.split("\n", 2)
    return int(peak), int(status), output.strip()


#: What each hostile class ends in with default limits, by call.
HOSTILE_OUTCOMES = {
    "pages-share-one-strip-1000": "error .*: the file's pages announce 89473024000 pixels, over the file pixel "
                                  "limit of 17179869184",
    "pages-share-one-strip-24": {"read": "error .*: 626311168 pixels in pages 1 to 7 are over the total pixel limit "
                                        "of 536870912",
                                 "iter_pages": "pages 1",
                                 "iter_streams": "error .*: page 2: strip 1 is a strip of page 1"},
    "distinct-blank-pages-24": {"read": "error .*: 626311168 pixels in pages 1 to 7 are over the total pixel limit "
                                        "of 536870912",
                                "iter_pages": "pages 24", "iter_streams": "sections 24"},
    "strips-share-one-block-20000": {"read": "pages 1", "iter_pages": "pages 1", "iter_streams": "sections 20001"},
    "strips-share-one-block-200000": {"read": "error .*: page 1: page of 1728 \u00d7 200000 pixels is over the pixel "
                                              "limit of 178956970",
                                      "iter_pages": "pages 0",
                                      "iter_streams": "error .*: page 1: 200000 strips, over the strip limit of "
                                                      "65536 per page"},
    "vlength-strips-100": {"read": "error .*: page 1: strip 1: stream of more than 10 rows, 10 expected",
                           "iter_pages": "pages 0", "iter_streams": "sections 101"},
    "overlapping-directories-10000": {"read": "error .*: page 1: no image \\(0x0, 0 strips\\)",
                                      "iter_pages": "pages 0",
                                      "iter_streams": "error .*: page 1: no image"},
    "overlapping-descriptions-10000": {"read": "error .*: page 2: strip 1 is a strip of page 1",
                                       "iter_pages": "pages 1",
                                       "iter_streams": "error .*: page 2: strip 1 is a strip of page 1"},
    "empty-strip-lists-10000": "error .*: 2147480000 strip records in the file, over the strip record limit of "
                               "1048576",
}


@pytest.fixture(scope="module")
def hostile_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile")
    paths = {}
    for name, build in hostile_tiffs.CLASSES.items():
        paths[name] = folder / f"{name}.tif"
        paths[name].write_bytes(build())
        assert paths[name].stat().st_size <= 10 << 20
    return paths


@pytest.mark.parametrize("call", ["read", "iter_pages", "iter_streams"])
@pytest.mark.parametrize("name", list(hostile_tiffs.CLASSES))
def test_hostile_containers_end_within_the_memory_budget(hostile_files, name, call):
    peak, status, output = read_in_child(call, hostile_files[name])
    expected = HOSTILE_OUTCOMES[name]
    expected = expected if isinstance(expected, str) else expected[call]
    assert status == 0, output
    assert re.fullmatch(expected + ".*", output, flags=re.S), output
    assert peak < MEMORY_BUDGET, (peak, output)


# ---- limits -------------------------------------------------------------------


def four_pages(tmp_path, **keywords):
    path = tmp_path / "four.tif"
    tiff.write(path, PAGES, **keywords)
    return path


SIZES = [page.size for page in PAGES]  # 2440, 297, 650, 289


@pytest.mark.parametrize("keyword, value, message, streaming", [
    ("max_pixels", 2439, "page 1: page of 61 \u00d7 40 pixels is over the pixel limit of 2439", False),
    ("max_total_pixels", 2440 + 297 + 649, "3387 pixels in pages 1 to 3 are over the total pixel limit of 3386",
     None),
    ("max_file_pixels", 3675, "the file's pages announce 3676 pixels, over the file pixel limit of 3675", True),
    ("max_pages", 3, "more than 3 pages, over the page limit", True),
    ("max_strips", 5, "page 1: 6 strips, over the strip limit of 5 per page", False),
    ("max_strip_records", 14, "15 strip records in the file, over the strip record limit of 14", True),
])
def test_every_limit_is_settable_and_liftable(tmp_path, keyword, value, message, streaming):
    """``streaming``: True for a file-wide limit that iter_pages raises
    before the first page, False for a page's (a Page with the error), None
    for one that bounds only the calls returning every page together."""
    path = four_pages(tmp_path, _rows_per_strip=7)  # 6 + 5 + 1 + 3 strips
    for call in (tiff.read, tiff.read_pages):
        with pytest.raises(tiff.TiffError) as caught:
            pages = call(path, **{keyword: value})
            assert call is tiff.read_pages and not pages[0].ok
            raise pages[0].error
        assert str(caught.value).endswith(message)
    if streaming:
        with pytest.raises(tiff.TiffError, match=f"^{path}: {message}$"):
            next(tiff.iter_pages(path, **{keyword: value}))
    elif streaming is False:
        pages = list(tiff.iter_pages(path, **{keyword: value}))
        assert str(pages[0].error) == message and pages[0].pixels is None
        assert [page.ok for page in pages] == [False, True, True, True]
    else:
        assert all(page.ok for page in tiff.iter_pages(path))
    for lifted in (10**9, None):
        assert [np.array_equal(a, b) for a, b in zip(tiff.read(path, **{keyword: lifted}), PAGES)] == [True] * 4


@pytest.mark.parametrize("keyword", ["max_pixels", "max_total_pixels", "max_file_pixels", "max_pages",
                                     "max_strips", "max_strip_records"])
@pytest.mark.parametrize("value", [0, -1, 2.5, True, "10"])
def test_limits_must_be_positive_ints(tmp_path, keyword, value):
    path = four_pages(tmp_path)
    with pytest.raises(ValueError, match=f"{keyword} must be a positive int or None"):
        tiff.read(path, **{keyword: value})


def g4_strip(page: np.ndarray) -> bytes:
    """The G4 strip of a page as a MinIsWhite page holds it, made by Pillow
    (which writes MinIsBlack: a bit of 1 is its white)."""
    out = io.BytesIO()
    Image.fromarray(page).convert("1").save(out, format="TIFF", compression="group4")
    with tifffile.TiffFile(io.BytesIO(out.getvalue())) as tif:
        (offset,), (count,) = tif.pages[0].dataoffsets, tif.pages[0].databytecounts
    return out.getvalue()[offset:offset + count]


@pytest.mark.parametrize("compression, strip", [(tiff.JBIG, bifax.encode), (4, g4_strip)])
def test_pages_never_share_strips(tmp_path, compression, strip):
    path = tmp_path / "shared.tif"
    path.write_bytes(hostile_tiffs.shared_strips(3, 17, 17, 17, 1, strip(PAGES[3]), compression=compression))
    pages = tiff.read_pages(path)
    assert np.array_equal(pages[0].pixels, PAGES[3])
    assert [str(page.error) for page in pages[1:]] == [
        f"page {n}: strip 1 is a strip of page 1; pages do not share strips" for n in (2, 3)]


def test_strips_of_streams_never_overlap(tmp_path):
    path = tmp_path / "shared.tif"
    # One strip repeated within a page is decoded once: rows repeat.
    row = bifax.encode(PAGES[3][:1])
    path.write_bytes(hostile_tiffs.shared_strips(1, 17, 40, 1, 40, row))
    assert np.array_equal(tiff.read(path)[0], np.repeat(PAGES[3][:1], 40, axis=0))
    # A strip that begins inside another: the later page is at fault.
    data = bytearray(tiff.to_bytes(PAGES[:2]))
    with tifffile.TiffFile(io.BytesIO(bytes(data))) as tif:
        first = tif.pages[0].dataoffsets[0]
        entry = tif.pages[1].tags[273]
    struct.pack_into("<I", data, entry.valueoffset, first + 1)
    path.write_bytes(bytes(data))
    pages = tiff.read_pages(path)
    assert pages[0].ok and str(pages[1].error) == "page 2: strip 1 overlaps another strip (damaged)"


# ---- each page on its own ------------------------------------------------------


def damaged_third_page(tmp_path):
    """Four pages, the third of three strips whose second is cut short."""
    data = bytearray(tiff.to_bytes(PAGES[:2] + [PAGES[0]] + PAGES[3:], _rows_per_strip=16))
    with tifffile.TiffFile(io.BytesIO(bytes(data))) as tif:
        entry = tif.pages[2].tags[279]
        counts = list(tif.pages[2].databytecounts)
    struct.pack_into("<I", data, entry.valueoffset + 4, counts[1] - 3)
    path = tmp_path / "damaged.tif"
    path.write_bytes(bytes(data))
    return path


def test_a_damaged_page_hides_no_other(tmp_path):
    path = damaged_third_page(tmp_path)
    pages = list(tiff.iter_pages(path))
    assert [page.number for page in pages] == [1, 2, 3, 4]
    assert [page.ok for page in pages] == [True, True, False, True]
    for page, source in zip(pages, PAGES[:2] + [None] + PAGES[3:]):
        if source is not None:
            assert np.array_equal(page.pixels, source)
    damaged = pages[2]
    assert isinstance(damaged.error, bifax.BifaxError) and damaged.error.code == bifax.MORE_INPUT
    assert str(damaged.error).startswith("page 3: strip 2: ")
    rows = damaged.pixels.shape[0]
    assert 16 <= rows < 32 and np.array_equal(damaged.pixels, PAGES[0][:rows])
    assert (damaged.width, damaged.height, damaged.compression) == (61, 40, tiff.JBIG)
    with pytest.raises(tiff.TiffError, match=f"^{path}: page 3: strip 2: "):
        tiff.read(path)
    # Without decoding, only the container is judged.
    assert [(page.ok, page.pixels) for page in tiff.iter_pages(path, decode=False)] == [(True, None)] * 4


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_a_file_cut_anywhere_gives_every_page_before_the_cut(tmp_path, byteorder):
    # Each page's region (strips, directory, values) ends where the next begins.
    ends = [len(tiff.to_bytes(PAGES[:n], byteorder=byteorder, resolution=200)) for n in range(1, 5)]
    data = tiff.to_bytes(PAGES, byteorder=byteorder, resolution=200)
    path = tmp_path / "cut.tif"
    for length in range(len(data) + 1):
        path.write_bytes(data[:length])
        try:
            pages = list(tiff.iter_pages(path))
        except tiff.TiffError as error:
            assert length < 16, (length, error)  # no first directory at all
            continue
        whole = sum(1 for end in ends if end <= length)
        assert [page.ok for page in pages] == [True] * whole + [False] * (len(pages) - whole), length
        assert len(pages) == 4 or not pages[-1].ok, length
        for page, source in zip(pages[:whole], PAGES):
            assert np.array_equal(page.pixels, source), length


# ---- descriptive tags -------------------------------------------------------------


def fax_tags(number: int) -> dict[int, tuple[int, object]]:
    """Every descriptive tag, as a received fax carries them."""
    return {
        270: (tiff.ASCII, f"From +1 555 0100, Soci\u00e9t\u00e9 {number}".encode()),
        269: (tiff.ASCII, b"invoice 42"), 285: (tiff.ASCII, f"page {number + 1}".encode()),
        297: (tiff.SHORT, (number, 2)), 271: (tiff.ASCII, b"Maker"), 272: (tiff.ASCII, b"Model 9"),
        305: (tiff.ASCII, b"fax server 3.1"), 306: (tiff.ASCII, b"2026:12:13 10:00:00"),
        315: (tiff.ASCII, b"sender"), 316: (tiff.ASCII, b"host"), 33432: (tiff.ASCII, b"(c) nobody"),
        282: (tiff.RATIONAL, (204, 1)), 283: (tiff.RATIONAL, (196, 2)), 296: (tiff.SHORT, 2),
        326: (tiff.LONG, 3 + number), 327: (tiff.SHORT, 1), 328: (tiff.LONG, 2),
        34908: (tiff.LONG, 0x12345678), 34909: (tiff.ASCII, b"1234"), 34910: (tiff.LONG, 61),
        34911: (tiff.ASCII, b"00 46 1F"),
    }


def g4_fax(path, pages) -> None:
    """A G4 fax TIFF carrying fax_tags: each page's G4 strip made by Pillow,
    the container (with the tags) made here."""
    ifds = []
    for number, page in enumerate(pages):
        out = io.BytesIO()
        Image.fromarray(~page).convert("1").save(out, format="TIFF", compression="group4")
        with tifffile.TiffFile(io.BytesIO(out.getvalue())) as tif:
            source = tif.pages[0]
            blocks = [out.getvalue()[o:o + c] for o, c in zip(source.dataoffsets, source.databytecounts)]
            fields = {code: (kind, int(source.tags[code].value)) for code, kind in
                      ((256, tiff.LONG), (257, tiff.LONG), (258, tiff.SHORT), (259, tiff.SHORT), (262, tiff.SHORT),
                       (278, tiff.LONG))}
        ifds.append(tiff._Page({**fields, **fax_tags(number)}, blocks))
    path.write_bytes(tiff._container(ifds, ">"))


def tifffile_tags(path) -> list[dict[int, tuple]]:
    """The descriptive tags of every page through the container API alone."""
    with tifffile.TiffFile(path) as tif:
        return [{tag.code: (int(tag.dtype), tag.count, tag.value) for tag in page.tags.values()
                 if tag.code in tiff.DESCRIPTIVE_TAGS} for page in tif.pages]


@pytest.mark.parametrize("compression", ["jbig", "t85"])
def test_a_fax_keeps_every_descriptive_tag_through_the_writers(tmp_path, compression):
    source = tmp_path / "fax.tif"
    pages = [make_image("text", 120, 50, seed=7), make_image("text", 120, 30, seed=8)]
    g4_fax(source, pages)
    read = list(tiff.iter_pages(source))
    assert [page.tags for page in read] == [fax_tags(0), fax_tags(1)]
    assert [page.resolution for page in read] == [(204.0, 98.0)] * 2
    streamed, whole = tmp_path / "streamed.tif", tmp_path / "whole.tif"
    with tiff.Writer(streamed, compression=compression) as out:
        for page in read:
            out.write(page.pixels, tags=page.tags)
    tiff.write(whole, [page.pixels for page in read], compression=compression, tags=[page.tags for page in read])
    assert streamed.read_bytes() == whole.read_bytes()
    assert tifffile_tags(streamed) == tifffile_tags(source)
    back = list(tiff.iter_pages(streamed))
    assert [page.tags for page in back] == [page.tags for page in read]
    assert all(np.array_equal(page.pixels, source) for page, source in zip(back, pages))


@pytest.mark.parametrize("tags, message", [
    ({256: (tiff.LONG, 5)}, "tag 256 is not one that describes the document"),
    ({282: (tiff.RATIONAL, (2**40, 1))}, "tag 282: .* do not fit"),
    ({282: (tiff.RATIONAL, (1, 2, 3))}, "tag 282: a rational takes two numbers"),
    ({297: (tiff.SHORT, (-1, 2))}, "tag 297: .* do not fit"),
    ({270: (99, b"x")}, "tag 270: field type 99"),
    ({270: b"no type"}, "tag 270: give \\(field type, value\\)"),
    ({34910: (tiff.LONG8, 2**33)}, "tag 34910: .* do not fit"),
])
def test_the_writers_refuse_tags_they_cannot_write(tmp_path, tags, message):
    path = tmp_path / "tags.tif"
    with pytest.raises(ValueError, match=message):
        tiff.write(path, PAGES[:1], tags=[tags])
    with tiff.Writer(path) as out:
        with pytest.raises(ValueError, match=message):
            out.write(PAGES[0], tags=tags)
        out.write(PAGES[1])  # a page refused leaves the writer as it was
    assert len(tiff.read(path)) == 1


@pytest.mark.parametrize("fields, expected", [
    ({282: (tiff.RATIONAL, (204, 1)), 283: (tiff.RATIONAL, (98, 1))}, (204.0, 98.0)),
    ({282: (tiff.RATIONAL, (80, 1)), 283: (tiff.RATIONAL, (80, 1)), 296: (tiff.SHORT, 3)}, (203.2, 203.2)),
    ({282: (tiff.RATIONAL, (200, 1)), 283: (tiff.RATIONAL, (200, 1)), 296: (tiff.SHORT, 1)}, None),
    ({282: (tiff.RATIONAL, (200, 0)), 283: (tiff.RATIONAL, (200, 1))}, None),
    ({282: (tiff.RATIONAL, (0, 1)), 283: (tiff.RATIONAL, (0, 0))}, None),
    ({282: (tiff.RATIONAL, (2**32 - 1, 1)), 283: (tiff.RATIONAL, (1, 2**32 - 1))}, (2**32 - 1, 1 / (2**32 - 1))),
    ({282: (tiff.RATIONAL, (200, 1))}, None),
    ({282: (tiff.DOUBLE, 300.0), 283: (tiff.LONG, 300)}, (300.0, 300.0)),
])
def test_extreme_resolutions_read_and_copy_unchanged(tmp_path, fields, expected):
    path = tmp_path / "resolution.tif"
    stream = bifax.encode(PAGES[3])
    page = tiff._Page({256: (tiff.LONG, 17), 257: (tiff.LONG, 17), 259: (tiff.SHORT, tiff.JBIG), **fields},
                      [stream])
    path.write_bytes(tiff._container([page]))
    (read,) = tiff.iter_pages(path)
    assert read.ok and read.resolution == expected
    assert tiff.dpi(path) == expected
    copy = tmp_path / "copy.tif"
    tiff.write(copy, [read.pixels], tags=[read.tags])
    (written,) = tifffile_tags(copy)
    assert written.pop(297) == (tiff.SHORT, 2, (0, 1))  # the writer's own PageNumber
    assert [written] == tifffile_tags(path)
    with pytest.raises(ValueError, match="a resolution of 1e\\+300 dots per inch cannot be written"):
        tiff.write(copy, [read.pixels], tags=[read.tags], resolution=1e300)


# ---- the streaming writer -------------------------------------------------------


@pytest.mark.parametrize("keywords", [{}, {"compression": "t85", "byteorder": ">", "stripe_rows": 8},
                                      {"two_line": True, "tpbon": False}])
def test_the_writer_writes_what_to_bytes_makes(tmp_path, keywords):
    path = tmp_path / "pages.tif"
    with tiff.Writer(path, **keywords) as out:
        for number, page in enumerate(PAGES):
            out.write(page, resolution=(204, 98) if number % 2 else None)
    tags = [tiff._resolution_tags((204, 98) if number % 2 else None) for number in range(len(PAGES))]
    assert path.read_bytes() == tiff.to_bytes(PAGES, tags=tags, **keywords)
    assert os.listdir(tmp_path) == ["pages.tif"]


def test_the_writer_leaves_nothing_when_it_fails(tmp_path):
    path = tmp_path / "out.tif"
    path.write_bytes(b"old")
    with pytest.raises(RuntimeError):
        with tiff.Writer(path) as out:
            out.write(PAGES[0])
            raise RuntimeError("the caller failed")
    out = tiff.Writer(path)
    out.write(PAGES[0])
    out.abort()
    with pytest.raises(ValueError, match="no pages to write"):
        tiff.Writer(path).close()
    with pytest.raises(ValueError, match="stripe_rows"):
        tiff.Writer(path, stripe_rows=0)
    assert os.listdir(tmp_path) == ["out.tif"] and path.read_bytes() == b"old"


def test_a_writer_killed_midway_loses_nothing(tmp_path):
    """A real process killed while it writes: the old file stays whole and
    only a marked temporary file is left."""
    path = tmp_path / "out.tif"
    tiff.write(path, PAGES[:1])
    before = path.read_bytes()
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import sys, numpy as np, bifax.tiff as tiff
        out = tiff.Writer({str(path)!r})
        out.write(np.ones((500, 300), bool))
        out.write(np.ones((500, 300), bool))
        print("written", flush=True)
        sys.stdin.read()
        out.close()
    """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "written\n"
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert path.read_bytes() == before
    left = sorted(os.listdir(tmp_path))
    assert len(left) == 2 and bifax._files.is_temporary(left[0])


# ---- what a file is -------------------------------------------------------------


NOT_STREAMS = [
    (b"", "empty file"),
    (b"\x89PNG\r\n\x1a\n" + bytes(30), "a PNG image, not a JBIG/T.85 stream"),
    (b"\xff\xd8\xff\xe0" + bytes(30), "a JPEG image, not a JBIG/T.85 stream"),
    (b"%PDF-1.7\n" + bytes(30), "a PDF document, not a JBIG/T.85 stream"),
    (b"GIF89a" + bytes(30), "a GIF image, not a JBIG/T.85 stream"),
    (b"BM" + struct.pack("<I", 40) + bytes(34), "a BMP image, not a JBIG/T.85 stream"),
    (b"P4\n3 2\n" + bytes(30), "a PBM/PGM/PPM image, not a JBIG/T.85 stream"),
    (b"RIFF\0\0\0\0WEBPVP8 " + bytes(30), "a WebP image, not a JBIG/T.85 stream"),
    (b"\x1f\x8b\x08" + bytes(30), "a gzip file, not a JBIG/T.85 stream"),
    (b"PK\x03\x04" + bytes(30), "a ZIP archive, not a JBIG/T.85 stream"),
]


@pytest.mark.parametrize("data, text", NOT_STREAMS)
def test_files_that_are_plainly_no_stream_are_named(tmp_path, data, text):
    assert bifax.describe_file(data) == text
    assert bifax.describe_file(data[:16], len(data)) == text
    with pytest.raises(bifax.BifaxError) as caught:
        bifax.decode(data)
    assert str(caught.value) == text and caught.value.code != bifax.OK
    decoder = bifax.Decoder()
    with pytest.raises(bifax.BifaxError, match=f"^{text}$"):
        for at in range(0, len(data), 3):
            decoder.feed(data[at:at + 3])
        decoder.finish()
    assert bifax.info(data)["message"] == text
    path = tmp_path / "named.tif"
    path.write_bytes(data)
    for call in (tiff.read, tiff.read_pages, tiff.iter_pages, tiff.streams):
        with pytest.raises(tiff.TiffError, match=f"^{path}: {text}$"):
            list(call(path))


def test_a_tiff_of_no_pages_is_refused(tmp_path):
    path = tmp_path / "none.tif"
    path.write_bytes(b"MM\0*" + bytes(8))
    for call in (tiff.read, tiff.read_pages, tiff.iter_pages, tiff.streams):
        with pytest.raises(tiff.TiffError, match=f"^{path}: no pages$"):
            list(call(path))


@pytest.mark.parametrize("data", [
    bifax.encode(PAGES[0]), b"II*\0" + bytes(12), b"MM\0*", b"BM" + struct.pack("<I", 5) + bytes(30), b"P7\n",
    b"P4", b"\x89PNG", b"hello world",
])
def test_streams_tiffs_and_unknown_bytes_are_not_named(data):
    assert bifax.describe_file(data) is None


def test_limits_say_their_numbers_and_keep_the_codes():
    wide = bifax.encode(np.zeros((2, 9000), bool))
    for decode in (lambda: bifax.decode(wide), lambda: bifax.Decoder().feed(wide)):
        with pytest.raises(bifax.BifaxError, match="^9000 pixels wide, over the width limit of 8192$") as caught:
            decode()
        assert caught.value.code == bifax.NO_MEMORY
    assert bifax.decode(wide, max_width=9000).shape == (2, 9000)
    assert bifax.decode(wide, max_width=8993).shape == (2, 9000)  # the limit is on whole bytes of a row
    with pytest.raises(bifax.BifaxError, match="^page of 9000 \u00d7 2 pixels is over the pixel limit of 9000$") as caught:
        bifax.decode(wide, max_width=9000, max_pixels=9000)
    assert caught.value.code == bifax.LIMIT and caught.value.rows < 2
    report = bifax.info(wide, max_width=9000, max_pixels=9000)
    assert report["message"] == "page of 9000 \u00d7 2 pixels is over the pixel limit of 9000"
    assert report["result_text"] == bifax.strerror(bifax.LIMIT)
    assert bifax.info(wide, max_width=9000)["message"] is None


def test_the_version_is_the_librarys():
    assert bifax.__version__ == bifax.version == bifax.library_version()


def test_the_tiff_fuzzer_finds_nothing_in_a_short_run(tmp_path):
    """fuzz/tiff_py.py for a fixed number of inputs: every outcome pages or
    the documented errors, within the memory budget (the time an input
    takes is left to runs by hand: this machine is shared)."""
    fuzzer = os.path.join(os.path.dirname(__file__), "..", "..", "fuzz", "tiff_py.py")
    run = subprocess.run([sys.executable, fuzzer, "--runs", "3000", "--seed", "18", "--slow", "0", "--out",
                          str(tmp_path)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "no finding" in run.stdout and os.listdir(tmp_path) == []
