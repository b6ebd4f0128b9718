# SPDX-License-Identifier: MIT
"""bifax.tiff: pages written and read back in both byte orders, both
photometric interpretations and several strips per page, every tag checked
with tifffile's container API, pages of other compressions, and files the
reader must refuse with the file and the page named."""
from __future__ import annotations

import io
import os
import struct

import numpy as np
import pytest
import tifffile
from PIL import Image

import bifax
import bifax.pillow
import bifax.tiff as tiff
from conftest import make_image, with_newlen

PAGES = [
    make_image("text", 61, 40, seed=1),
    make_image("random", 9, 33, seed=2),
    make_image("white", 130, 5),
    make_image("black", 1, 17),
]


@pytest.fixture(autouse=True)
def tifffile_never_decodes_streams(monkeypatch):
    """Guard for every test here: tifffile never decodes a page whose strips
    are streams, and Pillow is never handed a file holding one."""
    asarray = tifffile.TiffPage.asarray

    def guarded_asarray(page, *args, **kwargs):
        assert page.compression not in (tiff.JBIG, tiff.T85)
        return asarray(page, *args, **kwargs)

    monkeypatch.setattr(tifffile.TiffPage, "asarray", guarded_asarray)
    decode = tifffile.TiffPage.__dict__["decode"]

    def guarded_decode(page):
        assert page.compression not in (tiff.JBIG, tiff.T85)
        return decode.__get__(page, tifffile.TiffPage)

    monkeypatch.setattr(tifffile.TiffPage, "decode", property(guarded_decode))
    image_open = Image.open

    def guarded_open(fp, *args, **kwargs):
        if isinstance(fp, io.BytesIO) and fp.getvalue()[:4] in (b"II*\0", b"MM\0*"):
            with tifffile.TiffFile(io.BytesIO(fp.getvalue())) as tif:
                assert all(page.compression not in (tiff.JBIG, tiff.T85) for page in tif.pages)
        elif not isinstance(fp, io.BytesIO):
            with open(fp, "rb") as file:
                head = file.read(4)
            assert head not in (b"II*\0", b"MM\0*"), "a TIFF file handed to Pillow whole"
        return image_open(fp, *args, **kwargs)

    monkeypatch.setattr(Image, "open", guarded_open)


def page_tags(path) -> list[dict[int, object]]:
    """Every tag of every page, code -> value, through the container API."""
    with tifffile.TiffFile(path) as tif:
        return [{tag.code: tag.value for tag in page.tags.values()} for page in tif.pages]


def strips(path) -> list[list[bytes]]:
    """The raw strip bytes of every page."""
    with tifffile.TiffFile(path) as tif, open(path, "rb") as file:
        result = []
        for page in tif.pages:
            blocks = []
            for offset, count in zip(page.dataoffsets, page.databytecounts):
                file.seek(offset)
                blocks.append(file.read(count))
            result.append(blocks)
        return result


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("photometric", [tiff.MIN_IS_WHITE, tiff.MIN_IS_BLACK])
@pytest.mark.parametrize("rows_per_strip", [None, 1, 7])
@pytest.mark.parametrize("compression", ["jbig", "t85"])
def test_pages_round_trip_with_every_tag(tmp_path, byteorder, photometric, rows_per_strip, compression):
    path = tmp_path / "pages.tif"
    keywords = {"stripe_rows": 4, "two_line": True} if rows_per_strip == 7 else {}
    written = tiff.write(path, PAGES, compression=compression, resolution=(204, 195.5), byteorder=byteorder,
                         _photometric=photometric, _rows_per_strip=rows_per_strip, **keywords)
    assert written == path.stat().st_size
    assert [np.array_equal(a, b) for a, b in zip(tiff.read(path), PAGES)] == [True] * len(PAGES)

    with tifffile.TiffFile(path) as tif:
        assert tif.byteorder == byteorder and not tif.is_bigtiff
    all_strips = strips(path)
    for number, (tags, page, blocks) in enumerate(zip(page_tags(path), PAGES, all_strips)):
        height, width = page.shape
        rows = min(rows_per_strip or height, height)
        assert tags == {
            254: 2, 256: width, 257: height, 258: 1, 259: tiff.COMPRESSIONS[compression],
            262: photometric, 273: tags[273], 277: 1, 278: rows, 279: tuple(map(len, blocks)),
            282: (204, 1), 283: (391, 2), 296: 2, 297: (number, len(PAGES)),
        }
        stored = ~page if photometric == tiff.MIN_IS_BLACK else page
        # Each strip is exactly the encoder's stream of its rows.
        assert blocks == [bifax.encode(stored[top:top + rows], **keywords) for top in range(0, height, rows)]


@pytest.mark.parametrize("resolution, expected", [
    (None, None),
    (200, ((200, 1), (200, 1))),
    ((204, 98), ((204, 1), (98, 1))),
    ((300.5, 0.25), ((601, 2), (1, 4))),
])
def test_resolution_tags(tmp_path, resolution, expected):
    path = tmp_path / "r.tif"
    tiff.write(path, PAGES[:1], resolution=resolution)
    tags = page_tags(path)[0]
    if expected is None:
        assert not {282, 283, 296} & set(tags)
        assert tiff.dpi(path) is None
    else:
        assert (tags[282], tags[283], tags[296]) == (*expected, 2)
        assert tiff.dpi(path) == (expected[0][0] / expected[0][1], expected[1][0] / expected[1][1])


@pytest.mark.parametrize("arguments, error", [
    ({"pages": []}, ValueError),
    ({"pages": [np.zeros((0, 5), bool)]}, ValueError),
    ({"pages": [np.zeros((3, 3, 3), bool)]}, ValueError),
    ({"compression": "g4"}, ValueError),
    ({"resolution": 0}, ValueError),
    ({"resolution": (200, float("nan"))}, ValueError),
    ({"resolution": "200"}, TypeError),
    ({"byteorder": "="}, ValueError),
    ({"stripe_rows": 0}, ValueError),
])
def test_write_refuses_bad_arguments_and_leaves_no_file(tmp_path, arguments, error):
    path = tmp_path / "bad.tif"
    arguments = {"pages": PAGES[:1], **arguments}
    with pytest.raises(error):
        tiff.write(path, **arguments)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("failing", ["write_synced", "replace"])
def test_a_failed_write_keeps_the_old_file(tmp_path, monkeypatch, failing):
    path = tmp_path / "keep.tif"
    tiff.write(path, PAGES[:1])
    before = path.read_bytes()

    def fail(*args, **kwargs):
        raise OSError(28, "No space left on device")

    if failing == "replace":
        monkeypatch.setattr(os, "replace", fail)
    else:
        monkeypatch.setattr(bifax._files, "write_synced", fail)
    with pytest.raises(OSError):
        tiff.write(path, PAGES)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["keep.tif"]


def test_new_files_get_the_umask_permissions(tmp_path):
    path = tmp_path / "mode.tif"
    tiff.write(path, PAGES[:1])
    umask = os.umask(0)
    os.umask(umask)
    assert path.stat().st_mode & 0o777 == 0o666 & ~umask


def stream_page(stream: bytes, width: int, height: int, **tags) -> tiff._Page:
    """A page of one strip holding ``stream``, tags overridable by code."""
    fields = {
        256: (tiff.LONG, width), 257: (tiff.LONG, height), 258: (tiff.SHORT, 1), 259: (tiff.SHORT, tiff.JBIG),
        262: (tiff.SHORT, 0), 277: (tiff.SHORT, 1), 278: (tiff.LONG, height),
    }
    fields.update({int(code[1:]): value for code, value in tags.items()})
    return tiff._Page(fields, [stream])


def patched(stream: bytes, offset: int, value: int) -> bytes:
    return stream[:offset] + bytes([value]) + stream[offset + 1:]


GOOD = bifax.encode(PAGES[0])
HEIGHT, WIDTH = PAGES[0].shape


@pytest.mark.parametrize("page, message", [
    (stream_page(patched(GOOD, 1, 1), WIDTH, HEIGHT), "unimplemented"),  # a resolution layer
    (stream_page(patched(GOOD, 2, 2), WIDTH, HEIGHT), "unimplemented"),  # two bit planes
    (stream_page(patched(GOOD, 3, 1), WIDTH, HEIGHT), "invalid"),  # fill byte
    (stream_page(GOOD[:-5], WIDTH, HEIGHT), "end of input"),
    (stream_page(GOOD[:12], WIDTH, HEIGHT), "end of input"),
    (stream_page(GOOD, WIDTH + 1, HEIGHT), "ImageWidth 62"),
    (stream_page(GOOD, WIDTH, HEIGHT + 1), "40 rows, 41 expected"),
    (stream_page(GOOD, WIDTH, HEIGHT, t278=(tiff.LONG, 10)), "1 strips, 4 expected"),
    (stream_page(GOOD, WIDTH, HEIGHT, t262=(tiff.SHORT, 2)), "PhotometricInterpretation 2"),
    (stream_page(GOOD, WIDTH, HEIGHT, t258=(tiff.SHORT, 8)), "bits per pixel"),
    (stream_page(b"", WIDTH, HEIGHT), "end of input"),
    (stream_page(GOOD, WIDTH, HEIGHT, t259=(tiff.SHORT, 34999)), "Compression 34999"),
    (stream_page(GOOD, WIDTH, HEIGHT, t325=(tiff.LONG, [3, 4])),
     "tile tags (TileByteCounts); a page of streams has strips"),
    (stream_page(GOOD, WIDTH, HEIGHT, t256=(tiff.ASCII, b"61")), "tag 256 holds no number"),
])
def test_refusals_name_file_and_page(tmp_path, page, message):
    path = tmp_path / "refused.tif"
    good = stream_page(GOOD, WIDTH, HEIGHT)
    path.write_bytes(tiff._container([good, page]))
    with pytest.raises(tiff.TiffError) as caught:
        tiff.read(path)
    text = str(caught.value)
    assert text.startswith(f"{path}: page 2: ")
    assert message.lower() in text.lower()


def test_the_decoder_text_is_the_message_for_unsupported_streams(tmp_path):
    path = tmp_path / "layers.tif"
    layered = patched(GOOD, 1, 1)
    path.write_bytes(tiff._container([stream_page(layered, WIDTH, HEIGHT)]))
    with pytest.raises(bifax.BifaxError) as decoder:
        bifax.decode(layered)
    with pytest.raises(tiff.TiffError, match=f"page 1: {decoder.value}$"):
        tiff.read(path)


@pytest.mark.parametrize("damage", [
    lambda data: data[:20],  # cut before the first IFD
    lambda data: data[:-40],  # cut inside the IFD
    lambda data: data[:8] + bytes(len(data) - 8),  # an IFD of no entries, no strips
    lambda data: b"II*\0" + struct.pack("<I", 1 << 30),  # an IFD beyond the file
    lambda data: b"not a tiff at all",
    lambda data: b"",
])
def test_damaged_containers_are_refused(tmp_path, damage):
    path = tmp_path / "damaged.tif"
    path.write_bytes(damage(tiff.to_bytes(PAGES[:1], resolution=200)))
    with pytest.raises(tiff.TiffError, match=f"^{path}: .+"):
        tiff.read(path)


def g4_tiff(pages) -> bytes:
    """A multi-page CCITT G4 TIFF made by Pillow (MinIsWhite: Pillow's "1" is 0 = black)."""
    images = [Image.fromarray(~page).convert("1") for page in pages]
    out = io.BytesIO()
    images[0].save(out, format="TIFF", compression="group4", save_all=True, append_images=images[1:])
    return out.getvalue()


@pytest.mark.parametrize("make", [tiff.to_bytes, g4_tiff], ids=["jbig", "g4"])
def test_a_file_cut_anywhere_never_reads_as_fewer_pages(tmp_path, make):
    # The container reader stops quietly at a page directory that points
    # past the end, which would drop the pages behind it without a word.
    data = make(PAGES)
    path = tmp_path / "cut.tif"
    for length in range(8, len(data)):
        path.write_bytes(data[:length])
        try:
            pages = tiff.read(path)
        except tiff.TiffError:
            continue
        assert len(pages) == len(PAGES), length
        for got, page in zip(pages, PAGES):
            assert np.array_equal(got, page), length


@pytest.mark.parametrize("function", [tiff.read, tiff.streams, tiff.page_sizes])
def test_a_page_chain_that_loops_is_refused(tmp_path, function):
    # The container reader's own iteration would follow it forever.
    data = bytearray(tiff.to_bytes(PAGES[:2]))
    first = struct.unpack_from("<I", data, 4)[0]
    with tifffile.TiffFile(io.BytesIO(bytes(data))) as tif:
        second = tif.pages[1].offset
    entries = struct.unpack_from("<H", data, second)[0]
    struct.pack_into("<I", data, second + 2 + 12 * entries, first)  # page 2 links back to page 1
    path = tmp_path / "loop.tif"
    path.write_bytes(bytes(data))
    with pytest.raises((tiff.TiffError, ValueError), match="page 3: its directory at .* is that of an earlier page"):
        function(path)


def test_strip_past_the_end_of_the_file(tmp_path):
    path = tmp_path / "short.tif"
    data = bytearray(tiff.to_bytes(PAGES[:1]))
    with tifffile.TiffFile(io.BytesIO(bytes(data))) as tif:
        tag = tif.pages[0].tags[279]
        struct.pack_into("<I", data, tag.valueoffset, 1 << 20)
    path.write_bytes(bytes(data))
    with pytest.raises(tiff.TiffError, match="page 1: .*past the end of the file"):
        tiff.read(path)


@pytest.mark.parametrize("announced_rows, real_rows, ok", [
    (1000, HEIGHT, True),  # a placeholder height lowered by NEWLEN
    (2**32 - 1, HEIGHT, True),
    (1000, HEIGHT - 1, False),  # lowered below what the page's tags say
])
def test_vlength_streams_are_held_to_the_tags(tmp_path, announced_rows, real_rows, ok):
    path = tmp_path / "vlength.tif"
    stream = with_newlen(bifax.encode(PAGES[0][:real_rows], stripe_rows=16, vlength=True), announced_rows)
    path.write_bytes(tiff._container([stream_page(stream, WIDTH, HEIGHT)]))
    if ok:
        assert np.array_equal(tiff.read(path)[0], PAGES[0])
    else:
        with pytest.raises(tiff.TiffError, match=f"page 1: stream of {real_rows} rows, {HEIGHT} expected"):
            tiff.read(path)


def test_pages_past_pillows_pixel_limit_are_refused(tmp_path, monkeypatch):
    path = tmp_path / "big.tif"
    tiff.write(path, PAGES[:1])
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", WIDTH * HEIGHT // 2 - 1)
    with pytest.raises(tiff.TiffError, match=f"page 1: page of 61 × 40 pixels is over the pixel limit of "
                                             f"{WIDTH * HEIGHT - 2}$"):
        tiff.read(path)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", WIDTH * HEIGHT // 2)
    assert len(tiff.read(path)) == 1


@pytest.mark.parametrize("compression", [None, "group4", "group3", "tiff_lzw", "packbits", "tiff_deflate"])
def test_other_compressions_are_read(tmp_path, compression):
    path = tmp_path / "other.tif"
    images = [bifax.pillow.to_image(page) for page in PAGES]
    images[0].save(path, compression=compression, save_all=True, append_images=images[1:])
    assert [np.array_equal(a, b) for a, b in zip(tiff.read(path), PAGES)] == [True] * len(PAGES)


@pytest.mark.parametrize("bigtiff", [False, True])
@pytest.mark.parametrize("photometric", ["miniswhite", "minisblack"])
def test_bilevel_pages_through_tifffile_honour_photometric(tmp_path, photometric, bigtiff):
    path = tmp_path / "bits.tif"
    stored = PAGES[0] if photometric == "miniswhite" else ~PAGES[0]
    tifffile.imwrite(path, stored, photometric=photometric, bigtiff=bigtiff, rowsperstrip=7)
    assert np.array_equal(tiff.read(path)[0], PAGES[0])


def test_grey_and_palette_pages_are_thresholded(tmp_path):
    grey = (np.arange(40 * 61).reshape(40, 61) % 256).astype(np.uint8)
    path = tmp_path / "grey.tif"
    images = [Image.fromarray(grey), Image.fromarray(grey).convert("P"), Image.fromarray(grey * 257 // 1)]
    images[0].save(path, compression="tiff_lzw", save_all=True, append_images=images[1:2])
    pages = tiff.read(path, threshold=100)
    assert np.array_equal(pages[0], grey < 100)
    assert np.array_equal(pages[1], np.asarray(images[1].convert("L")) < 100)
    deep = tmp_path / "deep.tif"
    tifffile.imwrite(deep, grey.astype(np.uint16) * 257, photometric="minisblack")
    assert np.array_equal(tiff.read(deep)[0], grey < 128)


def test_mixed_file_hands_pillow_only_the_page_it_reads(tmp_path):
    """A JBIG page and a G4 page in one file: the G4 page reaches Pillow in
    a file of its own (the autouse guard checks that no stream goes along)."""
    g4 = tmp_path / "g4.tif"
    bifax.pillow.to_image(PAGES[1]).save(g4, compression="group4")
    with tifffile.TiffFile(g4) as tif:
        page = tif.pages[0]
        tags = {code: (kind, page.tags[code].value) for code, kind in tiff._PILLOW_TAGS.items()
                if code in page.tags and code != 273}
        blocks = [g4.read_bytes()[offset:offset + count]
                  for offset, count in zip(page.dataoffsets, page.databytecounts)]
    mixed = tmp_path / "mixed.tif"
    g4_page = tiff._Page({code: (kind, int(v) if not isinstance(v, tuple) else v) for code, (kind, v) in tags.items()},
                         blocks)
    mixed.write_bytes(tiff._container([stream_page(GOOD, WIDTH, HEIGHT), g4_page], ">"))
    pages = tiff.read(mixed)
    assert np.array_equal(pages[0], PAGES[0]) and np.array_equal(pages[1], PAGES[1])
    assert tiff.page_sizes(mixed) == [len(GOOD), sum(map(len, blocks))]


def test_read_page_reads_a_page_of_a_file_open_in_tifffile(tmp_path):
    path = tmp_path / "pages.tif"
    tiff.write(path, PAGES, _rows_per_strip=7)
    with tifffile.TiffFile(path) as tif:
        for page, source in zip(tif.pages, PAGES):
            assert np.array_equal(tiff.read_page(tif, page), source)
        assert tif.pages[0].tags[256].value == PAGES[0].shape[1]  # the file is still open


def test_iter_streams_gives_each_strip_once(tmp_path):
    path = tmp_path / "strips.tif"
    top, middle = bifax.encode(PAGES[0][:16]), bifax.encode(PAGES[0][16:32])
    page = stream_page(top, WIDTH, 48, t278=(tiff.LONG, 16))
    page.blocks = [top, middle, top]
    data = bytearray(tiff._container([page, stream_page(GOOD, WIDTH, HEIGHT)]))
    with tifffile.TiffFile(io.BytesIO(bytes(data))) as tif:  # the third strip at the first's bytes
        offsets = tif.pages[0].tags[273]
        first = tif.pages[0].dataoffsets[0]
    struct.pack_into("<I", data, offsets.valueoffset + 8, first)
    path.write_bytes(bytes(data))
    assert list(tiff.iter_streams(path)) == tiff.streams(path) == [
        ("page 1", "61x48, Compression 34661 (JBIG), 3 strips", None),
        ("page 1 strip 1", None, top),
        ("page 1 strip 2", None, middle),
        ("page 1 strip 3", "the same stream as strip 1", None),
        ("page 2", "61x40, Compression 34661 (JBIG)", GOOD),
    ]
    pixels = tiff.read(path)[0]
    assert np.array_equal(pixels, np.concatenate([PAGES[0][:32], PAGES[0][:16]]))
