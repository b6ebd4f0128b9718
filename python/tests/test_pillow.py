# SPDX-License-Identifier: MIT
"""bifax.pillow: the plugin's open/save round trips, how it tells a stream
from other files (the decoder's own header checks), Pillow's
decompression-bomb checks, damaged streams on load, and the conversions
between Pillow images and bool pages."""
from __future__ import annotations

import itertools
import random
import struct
import warnings

import numpy as np
import pytest
from PIL import Image, ImageFile

import bifax
import bifax.header
import bifax.pillow
from conftest import header, make_image, with_newlen


@pytest.fixture(autouse=True, scope="module")
def registered():
    bifax.pillow.register()


def test_registering_again_changes_nothing():
    before = (list(Image.ID), dict(Image.EXTENSION), dict(Image.MIME))
    bifax.pillow.register()
    assert (list(Image.ID), dict(Image.EXTENSION), dict(Image.MIME)) == before
    assert Image.ID.count("BIE") == 1
    assert Image.EXTENSION[".bie"] == Image.EXTENSION[".jbg"] == "BIE"


SAVE_PARAMETERS = [
    {},
    {"stripe_rows": 5, "two_line": True},
    {"tpbon": False, "max_at": 0, "comment": "scanned"},
    {"vlength": True, "stripe_rows": 1},
]


@pytest.mark.parametrize("kind, width, height", [("text", 61, 40), ("random", 9, 33), ("white", 1, 1),
                                                 ("black", 130, 3)])
@pytest.mark.parametrize("parameters", SAVE_PARAMETERS)
@pytest.mark.parametrize("extension", [".bie", ".jbg"])
def test_save_and_open_round_trip(tmp_path, kind, width, height, parameters, extension):
    page = make_image(kind, width, height, seed=width)
    path = tmp_path / f"page{extension}"
    bifax.pillow.to_image(page).save(path, **parameters)
    assert path.read_bytes() == bifax.encode(page, **parameters)  # the encoder's bytes exactly
    with Image.open(path) as image:
        assert (image.format, image.mode, image.size) == ("BIE", "1", (width, height))
        assert np.array_equal(bifax.pillow.as_page(image), page)
    assert Image.MIME["BIE"] == "image/x-jbig"


def test_open_takes_streams_without_the_extension(tmp_path):
    page = make_image("text", 40, 20)
    path = tmp_path / "fax.dat"
    path.write_bytes(bifax.encode(page))
    with Image.open(path) as image:
        assert np.array_equal(bifax.pillow.as_page(image), page)


@pytest.mark.parametrize("frames", [1, 2, 3])
def test_save_all_saves_one_frame_and_refuses_several(tmp_path, frames):
    pages = [make_image("text", 40, 20, seed=seed) for seed in range(frames)]
    images = [bifax.pillow.to_image(page) for page in pages]
    path = tmp_path / "all.jbg"
    if frames == 1:
        images[0].save(path, save_all=True, stripe_rows=7)
        assert path.read_bytes() == bifax.encode(pages[0], stripe_rows=7)
        return
    with pytest.raises(ValueError, match=f"a JBIG/T.85 stream holds one page, {frames} frames given"):
        images[0].save(path, save_all=True, append_images=images[1:])
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("mode", ["L", "RGB", "RGBA", "P", "I"])
def test_save_refuses_other_modes_and_leaves_no_file(tmp_path, mode):
    path = tmp_path / "grey.bie"
    with pytest.raises(OSError, match=rf'mode {mode} .*convert\("1"\)'):
        Image.new(mode, (8, 8)).save(path)
    assert not path.exists()


def decoder_takes(head: bytes) -> bool:
    """Whether the decoder accepts a header: it then waits for more input."""
    decoder = bifax.Decoder(max_width=1 << 21, max_pixels=None)
    try:
        decoder.feed(head)
    except bifax.BifaxError:
        return False
    return True


def test_header_checks_are_the_decoders():
    """For every single-field change of a valid header and for random
    headers near valid ones, the plugin's verdict is the decoder's."""
    base = bytearray(header(1728, 2292, stripe_rows=128, max_at=127))
    candidates = []
    for offset in range(20):
        for value in (0, 1, 2, 0x10, 0x7F, 0x80, 0xFF):
            candidates.append(bytes(base[:offset]) + bytes([value]) + bytes(base[offset + 1:]))
    rng = random.Random(5)
    for _ in range(3000):
        head = bytearray(base)
        for _ in range(rng.randint(1, 3)):
            head[rng.randrange(20)] = rng.choice([0, 1, 2, 0x08, 0x10, 0x20, 0x40, 0x80, rng.randrange(256)])
        candidates.append(bytes(head))
    accepted = 0
    for head in candidates:
        fields = bifax.header.parse(head)
        if fields.width <= 1 << 21:
            assert (bifax.header.refusal(fields) is None) == decoder_takes(head), head.hex()
            accepted += bifax.header.refusal(fields) is None
    assert 100 < accepted < len(candidates) - 100


def refused_header(offset: int, value: bytes) -> bytes:
    head = bytearray(header(64, 64))
    head[offset:offset + len(value)] = value
    return bytes(head)


NOT_STREAMS = [
    pytest.param(b"", id="empty"),
    *[pytest.param(header(64, 64)[:n], id=f"cut-{n}") for n in (1, 15, 16, 19)],
    *[pytest.param(refused_header(offset, value) + bytes(8), id=name) for name, offset, value in [
        ("dl", 0, b"\1"), ("d", 1, b"\1"), ("p0", 2, b"\0"), ("p2", 2, b"\2"), ("fill", 3, b"\1"),
        ("xd0", 4, bytes(4)), ("yd0", 8, bytes(4)), ("l00", 12, bytes(4)), ("mx", 16, b"\x80"),
        ("my", 17, b"\1"), ("order", 18, b"\x10"), ("reserved", 19, b"\x88"), ("dpon", 19, b"\x0c"),
        ("wide", 4, struct.pack(">I", (1 << 20) + 1)),
    ]],
]


@pytest.mark.parametrize("data", NOT_STREAMS)
def test_refused_headers_are_not_streams(tmp_path, data):
    path = tmp_path / "x.bie"
    path.write_bytes(data)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)


@pytest.mark.parametrize("fmt", ["PNG", "PPM", "TIFF", "GIF", "BMP", "PCX", "TGA"])
@pytest.mark.parametrize("size", [(1, 1), (64, 64), (1728, 2)])
def test_other_formats_keep_their_plugins(tmp_path, fmt, size):
    path = tmp_path / "other.bie"  # the extension does not decide
    bifax.pillow.to_image(make_image("random", *size)).save(path, fmt)
    assert not bifax.pillow._accept(path.read_bytes()[:16])
    with Image.open(path) as image:
        assert image.format == fmt


def test_random_bytes_are_not_streams():
    rng = np.random.default_rng(9)
    taken = sum(bifax.header.plausible(rng.bytes(20)) for _ in range(20000))
    assert taken == 0


def test_widest_plausible_stream_is_taken():
    head = header(1 << 20, 1)
    assert bifax.pillow._accept(head[:16]) and bifax.header.plausible(head)


# ---- decompression bombs ----------------------------------------------------------

BOMB = make_image("text", 100, 50, seed=3)  # 5000 pixels


@pytest.mark.parametrize("limit, outcome", [
    (5000, None),
    (4999, Image.DecompressionBombWarning),
    (2500, Image.DecompressionBombWarning),
    (2499, Image.DecompressionBombError),
    (None, None),
])
@pytest.mark.parametrize("announced", [None, 2**32 - 1, 50])
def test_pixel_limit(tmp_path, monkeypatch, limit, outcome, announced):
    """Pillow's checks judge the real size, also for a VLENGTH stream whose
    header announces a placeholder height."""
    path = tmp_path / "bomb.bie"
    if announced is None:
        path.write_bytes(bifax.encode(BOMB))
    else:
        path.write_bytes(with_newlen(bifax.encode(BOMB, stripe_rows=8, vlength=True), announced))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if outcome is Image.DecompressionBombError:
            with pytest.raises(outcome):
                Image.open(path)
        elif outcome is Image.DecompressionBombWarning:
            with pytest.warns(outcome), Image.open(path) as image:
                assert image.size == (100, 50)
        else:
            with Image.open(path) as image:
                assert image.size == (100, 50)
                assert np.array_equal(bifax.pillow.as_page(image), BOMB)


def test_vlength_stream_past_the_limit_decodes_no_further(tmp_path, monkeypatch):
    """An all-white VLENGTH stream announcing 2^32-1 rows and never lowering
    them: open stops at twice the limit and refuses the announced size."""
    rows = 400
    white = bifax.encode(np.zeros((rows, 64), bool), vlength=True)
    head = bytearray(white[:20])
    head[8:12] = struct.pack(">I", 2**32 - 1)
    path = tmp_path / "endless.bie"
    path.write_bytes(bytes(head) + white[20:])
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 64 * 100)
    with pytest.raises(Image.DecompressionBombError, match=str(64 * (2**32 - 1))):
        Image.open(path)


# ---- damaged streams ---------------------------------------------------------------


@pytest.mark.parametrize("cut", [21, 0.5, -3])
def test_damaged_stream_fails_on_load_or_keeps_the_rows_before(tmp_path, monkeypatch, cut):
    page = make_image("random", 61, 40, seed=4)
    stream = bifax.encode(page, stripe_rows=8)
    cut = int(len(stream) * cut) if isinstance(cut, float) else cut
    path = tmp_path / "cut.bie"
    path.write_bytes(stream[:cut])
    with pytest.raises(bifax.BifaxError) as error:
        bifax.decode(stream[:cut])
    with Image.open(path) as image:
        assert image.size == (61, 40)
        with pytest.raises(OSError, match=str(error.value)):
            image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(path) as image:
        got = bifax.pillow.as_page(image)
    kept = error.value.rows
    assert np.array_equal(got[:kept], page[:kept]) and not got[kept:].any()


# ---- pages and images -------------------------------------------------------------

GREY = np.arange(256, dtype=np.uint8).reshape(16, 16)


@pytest.mark.parametrize("image, expected", [
    (Image.fromarray(GREY), GREY < 128),
    (Image.fromarray(GREY).convert("RGB"), GREY < 128),
    (Image.fromarray(GREY).convert("P"), np.asarray(Image.fromarray(GREY).convert("P").convert("L")) < 128),
    (Image.fromarray(GREY.astype(np.uint16) * 257), GREY < 128),
    (Image.fromarray(np.dstack([GREY * 0, GREY * 0, GREY * 0, GREY])), GREY >= 128),  # black, fading in
    (Image.fromarray(np.dstack([GREY * 0, GREY])), GREY >= 128),  # the same in grey with alpha
    (Image.fromarray(GREY < 100), GREY >= 100),  # mode "1": 1 is white
])
def test_to_bilevel_thresholds_at_half_by_default(image, expected):
    assert np.array_equal(bifax.pillow.to_bilevel(image), expected)


@pytest.mark.parametrize("threshold", [0, 1, 127, 128, 255, 256])
def test_to_bilevel_threshold_is_exclusive(threshold):
    assert np.array_equal(bifax.pillow.to_bilevel(Image.fromarray(GREY), threshold=threshold), GREY < threshold)


def test_to_bilevel_dithers_as_pillow_does():
    ramp = Image.fromarray(np.tile(np.arange(0, 256, 2, dtype=np.uint8), (32, 1)))
    expected = np.asarray(ramp.convert("1")) == 0
    assert np.array_equal(bifax.pillow.to_bilevel(ramp, dither=True), expected)
    assert 0.4 < expected.mean() < 0.6


@pytest.mark.parametrize("threshold", [-1, 257])
def test_to_bilevel_refuses_thresholds_out_of_range(threshold):
    with pytest.raises(ValueError):
        bifax.pillow.to_bilevel(Image.fromarray(GREY), threshold=threshold)


@pytest.mark.parametrize("width, height", itertools.product([1, 7, 8, 9, 130], [1, 3]))
def test_pages_and_images_convert_both_ways(width, height):
    page = make_image("random", width, height, seed=1)
    image = bifax.pillow.to_image(page)
    assert (image.mode, image.size) == ("1", (width, height))
    assert np.array_equal(bifax.pillow.as_page(image), page)
    assert np.array_equal(bifax.pillow.as_page(page.astype(np.uint8) * 7), page)
