# SPDX-License-Identifier: MIT
"""bifax.convert: pages written in every format and read back unchanged,
page sizes, the one-page formats' refusal of several pages, and unreadable
or damaged files reported with their name."""
from __future__ import annotations

import io
import random

import numpy as np
import pytest
import tifffile
from PIL import Image

import bifax
import bifax.convert as convert
import bifax.pillow
import bifax.tiff
from conftest import make_image

PAGES = [make_image("text", 61, 40, seed=1), make_image("random", 9, 33, seed=2), make_image("black", 130, 1)]


@pytest.mark.parametrize("fmt", sorted(convert.FORMATS))
def test_every_format_round_trips(tmp_path, fmt):
    pages = PAGES[:1] if fmt in convert.SINGLE_PAGE else PAGES
    path = tmp_path / f"out{convert.FORMATS[fmt]}"
    written = convert.write_pages(path, pages, fmt)
    assert written == path.stat().st_size
    got = convert.read_pages(path)
    assert [np.array_equal(a, b) for a, b in zip(got, pages)] == [True] * len(pages)
    sizes = convert.page_sizes(path)
    assert len(sizes) == len(pages)
    if fmt in convert.SINGLE_PAGE:
        assert sizes == [written]
    else:
        with tifffile.TiffFile(path) as tif:
            assert sizes == [sum(page.databytecounts) for page in tif.pages]
            assert [page.compression for page in tif.pages] == [{"jbig-tiff": 34661, "t85-tiff": 9,
                                                                 "g4-tiff": 4}[fmt]] * len(pages)


@pytest.mark.parametrize("fmt", ["bie", "jbig-tiff", "t85-tiff"])
@pytest.mark.parametrize("keywords", [{}, {"stripe_rows": 3, "two_line": True, "comment": "x"},
                                      {"tpbon": False, "vlength": True, "max_at": 0}])
def test_encode_keywords_reach_the_encoder(tmp_path, fmt, keywords):
    path = tmp_path / "out"
    convert.write_pages(path, PAGES[:1], fmt, **keywords)
    stream = bifax.encode(PAGES[0], **keywords)
    if fmt == "bie":
        assert path.read_bytes() == stream
    else:
        assert convert.page_sizes(path) == [len(stream)]
        with tifffile.TiffFile(path) as tif:
            offset = tif.pages[0].dataoffsets[0]
        assert path.read_bytes()[offset:offset + len(stream)] == stream


@pytest.mark.parametrize("fmt, extension", [("png", ".png"), ("g4-tiff", ".tif"), ("jbig-tiff", ".tif"),
                                            ("t85-tiff", ".tif")])
@pytest.mark.parametrize("resolution", [200, (204, 98)])
def test_resolution_is_written_and_read_back(tmp_path, fmt, extension, resolution):
    path = tmp_path / f"out{extension}"
    convert.write_pages(path, PAGES[:1], fmt, resolution=resolution)
    expected = (resolution, resolution) if isinstance(resolution, int) else resolution
    assert convert.dpi(path) == pytest.approx(expected, abs=0.02)  # PNG holds dots per metre


@pytest.mark.parametrize("fmt", sorted(convert.SINGLE_PAGE))
def test_one_page_formats_refuse_several_pages(tmp_path, fmt):
    path = tmp_path / "out"
    with pytest.raises(convert.ConvertError, match=f"{path}: {fmt} holds one page, 3 given"):
        convert.write_pages(path, PAGES, fmt)
    assert not path.exists()


@pytest.mark.parametrize("pages, fmt, error", [
    (PAGES, "gif", convert.ConvertError),
    ([], "jbig-tiff", convert.ConvertError),
    (PAGES[:1], "bie", TypeError),  # with the keyword below
])
def test_write_refusals(tmp_path, pages, fmt, error):
    path = tmp_path / "out"
    keywords = {"quality": 5} if error is TypeError else {}
    with pytest.raises(error):
        convert.write_pages(path, pages, fmt, **keywords)
    assert not path.exists()


def save_with_pillow(path, pages, fmt, **options):
    images = [bifax.pillow.to_image(page) for page in pages]
    if fmt == "GIF":  # Pillow 9 cannot save "1" frames to a GIF
        images = [image.convert("L") for image in images]
    images[0].save(path, fmt, save_all=len(images) > 1, append_images=images[1:], **options)


@pytest.mark.parametrize("name, fmt, multi", [
    ("in.png", "PNG", False), ("in.pbm", "PPM", False), ("in.bmp", "BMP", False),
    ("in.gif", "GIF", True), ("in.tif", "TIFF", True), ("in.tiff", "TIFF", True), ("in.image", "PNG", False),
])
def test_pillow_formats_are_read_with_all_frames(tmp_path, name, fmt, multi):
    pages = PAGES if multi else PAGES[:1]
    if fmt == "GIF":
        pages = [np.pad(page, ((0, 40 - page.shape[0]), (0, 130 - page.shape[1]))) for page in pages]
    path = tmp_path / name
    save_with_pillow(path, pages, fmt, **({"compression": "group4"} if fmt == "TIFF" else {}))
    got = convert.read_pages(path)
    assert [np.array_equal(a, b) for a, b in zip(got, pages)] == [True] * len(pages)
    sizes = convert.page_sizes(path)
    assert len(sizes) == len(pages) and (fmt == "TIFF" or sum(sizes) == path.stat().st_size)


def test_stream_files_by_extension(tmp_path):
    for extension in (".bie", ".jbg", ".JBG"):
        path = tmp_path / f"in{extension}"
        path.write_bytes(bifax.encode(PAGES[1]))
        assert np.array_equal(convert.read_pages(path)[0], PAGES[1])


@pytest.mark.parametrize("threshold, dither", [(128, False), (1, False), (200, False), (128, True)])
def test_grey_pages_are_thresholded_or_dithered(tmp_path, threshold, dither):
    grey = np.tile(np.arange(256, dtype=np.uint8), (8, 1))
    path = tmp_path / "grey.png"
    Image.fromarray(grey).save(path)
    got = convert.read_pages(path, threshold=threshold, dither=dither)[0]
    expected = np.asarray(Image.fromarray(grey).convert("1")) == 0 if dither else grey < threshold
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("name, content, message", [
    ("random.png", bytes(range(256)) * 4, ""),
    ("empty.png", b"", "cannot identify"),
    ("cut.bie", bifax.encode(PAGES[0])[:30], "page 1: "),
    ("notes.jbg", b"plain text, not a stream at all", "page 1: "),
    ("cut.tif", None, "page 1: "),
    ("cut.png", None, "page 1: "),
])
def test_unreadable_files_name_the_file(tmp_path, name, content, message):
    path = tmp_path / name
    if content is None:
        convert.write_pages(path, PAGES[:1], "jbig-tiff" if name.endswith(".tif") else "png")
        data = path.read_bytes()
        if name.endswith(".tif"):
            with tifffile.TiffFile(path) as tif:
                offset = tif.pages[0].dataoffsets[0]
            content = data[:offset + 10] + bytes(len(data) - offset - 10)  # the stream zeroed after its header
        else:
            content = data[:60]
    path.write_bytes(content)
    with pytest.raises(convert.ConvertError, match=f"^{path}: ") as caught:
        convert.read_pages(path)
    assert message in str(caught.value)


def test_missing_file_names_the_file(tmp_path):
    path = tmp_path / "absent.png"
    with pytest.raises(convert.ConvertError, match=f"^{path}: No such file"):
        convert.read_pages(path)


def test_unwritable_path_is_a_convert_error(tmp_path):
    path = tmp_path / "no" / "such" / "folder.bie"
    with pytest.raises(convert.ConvertError, match=f"^{path}: No such file"):
        convert.write_pages(path, PAGES[:1], "bie")


@pytest.mark.parametrize("threshold", [-1, 257])
def test_threshold_out_of_range(tmp_path, threshold):
    with pytest.raises(ValueError):
        convert.read_pages(tmp_path / "x.png", threshold=threshold)


def hostile_seeds() -> dict[str, bytes]:
    """Valid files of every kind the reader takes, to be damaged."""
    seeds = {"jbig.tif": bifax.tiff.to_bytes(PAGES[:2], resolution=200, _rows_per_strip=16),
             "page.bie": bifax.encode(PAGES[0], stripe_rows=8)}
    for name, fmt, options in [("g4.tif", "TIFF", {"compression": "group4"}), ("lzw.tif", "TIFF",
                               {"compression": "tiff_lzw"}), ("raw.tif", "TIFF", {}), ("page.png", "PNG", {}),
                               ("page.gif", "GIF", {})]:
        buffer = io.BytesIO()
        images = [bifax.pillow.to_image(page).convert("L" if fmt == "GIF" else "1") for page in PAGES[:2]]
        images[0].save(buffer, fmt, save_all=fmt != "PNG", append_images=images[1:], **options)
        seeds[name] = buffer.getvalue()
    return seeds


SEEDS = hostile_seeds()


@pytest.mark.parametrize("name", sorted(SEEDS))
def test_damaged_files_end_in_a_convert_error(tmp_path, name):
    """A few bytes changed or the file cut: the pages read are bool pages,
    or the failure is a ConvertError naming the file, never anything else."""
    rng, data = random.Random(name), SEEDS[name]
    path = tmp_path / name
    failures = 0
    for _ in range(150):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            damaged[rng.randrange(len(damaged))] = rng.choice([0, 1, 0xFF, rng.randrange(256)])
        if rng.random() < 0.2:
            damaged = damaged[:rng.randrange(len(damaged))]
        path.write_bytes(bytes(damaged))
        try:
            pages = convert.read_pages(path)
        except convert.ConvertError as error:
            assert str(error).startswith(f"{path}: ")
            failures += 1
        else:
            assert pages and all(page.dtype == bool and page.ndim == 2 for page in pages)
    assert failures > 0
