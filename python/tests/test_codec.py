# SPDX-License-Identifier: MIT
"""encode and decode: the same bytes as bifaxenc, every input form coding the
same, round trips over generated images and options, argument errors."""
from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

import bifax
from conftest import IMAGE_KINDS, make_image

# (keywords of encode, the matching bifaxenc arguments)
OPTION_CASES = [
    ({}, []),
    ({"stripe_rows": 1}, ["-s", "1"]),
    ({"stripe_rows": 7}, ["-s", "7"]),
    ({"stripe_rows": 2**31 - 1}, ["-s", "2147483647"]),
    ({"tpbon": False}, ["-p", "0"]),
    ({"two_line": True}, ["-p", "72"]),
    ({"two_line": True, "tpbon": False}, ["-p", "64"]),
    ({"vlength": True}, ["-p", "40"]),
    ({"max_at": 0}, ["-m", "0"]),
    ({"max_at": 5}, ["-m", "5"]),
    ({"comment": "scanned page 1"}, ["-C", "scanned page 1"]),
    ({"comment": "Grüße".encode()}, ["-C", "Grüße"]),
    ({"comment": ""}, ["-C", ""]),
    ({"stripe_rows": 13, "two_line": True, "vlength": True, "max_at": 40, "comment": "all"},
     ["-s", "13", "-p", "104", "-m", "40", "-C", "all"]),
]

ENCODE_IMAGES = [("text", 203, 150), ("random", 37, 50), ("white", 8, 3), ("black", 1, 1), ("text", 1728, 40)]


@pytest.mark.parametrize("keywords,args", OPTION_CASES, ids=lambda c: str(c))
def test_encode_matches_bifaxenc(programs, keywords, args):
    for kind, width, height in ENCODE_IMAGES:
        image = make_image(kind, width, height, seed=1)
        assert bifax.encode(image, **keywords) == programs.encode(image, *args), (kind, width, height)


def test_periodic_image_moves_at_pixel_as_bifaxenc(programs, sample_streams):
    periodic = bifax.decode(sample_streams[3])
    stream = bifax.encode(periodic, stripe_rows=8)
    assert stream == programs.encode(periodic, "-s", "8")
    assert b"ATMOVE" in programs.run("bifaxinfo", "-", data=stream).stdout


def pillow_one(image: np.ndarray):
    """The image as Pillow mode "1", where 0 is black."""
    from PIL import Image
    pil = Image.fromarray(~image)
    assert pil.mode == "1"
    return pil


INPUT_FORMS = {
    "uint8 0/1": lambda im: im.astype(np.uint8),
    "uint8 0/255": lambda im: im.astype(np.uint8) * 255,
    "int16 -1/0": lambda im: -im.astype(np.int16),
    "uint32": lambda im: im.astype(np.uint32) * 7,
    "int64": lambda im: im.astype(np.int64) << 40,
    "Fortran order": np.asfortranarray,
    "strided view": lambda im: np.repeat(im, 2, axis=1)[:, ::2],
    "Pillow 1": pillow_one,
}


@pytest.mark.parametrize("form", INPUT_FORMS)
def test_input_forms_give_the_same_stream(form):
    for kind, width, height in [("text", 70, 33), ("random", 9, 4), ("black", 16, 2), ("random", 1, 5)]:
        image = make_image(kind, width, height, seed=2)
        assert bifax.encode(INPUT_FORMS[form](image), stripe_rows=5) == bifax.encode(image, stripe_rows=5)


ROUND_TRIP_OPTIONS = [{}, {"stripe_rows": 3, "two_line": True}, {"tpbon": False, "max_at": 0},
                      {"vlength": True, "stripe_rows": 1, "comment": b"\xff\x02 inside"}]


@pytest.mark.parametrize("kind", IMAGE_KINDS)
@pytest.mark.parametrize("options", ROUND_TRIP_OPTIONS, ids=str)
def test_round_trip(kind, options):
    for width in (1, 2, 7, 8, 9, 15, 17, 31, 33, 64, 70):
        for height in (1, 2, 3, 57, 300):
            image = make_image(kind, width, height, seed=width * 1000 + height)
            stream = bifax.encode(image, **options)
            decoded = bifax.decode(stream)
            assert decoded.dtype == np.bool_ and decoded.shape == image.shape
            assert np.array_equal(decoded, image), (width, height)
            packed = bifax.decode(stream, packed=True)
            assert packed.dtype == np.uint8
            assert np.array_equal(packed, np.packbits(image, axis=1)), (width, height)


def test_wide_page_round_trip():
    image = make_image("text", 8192, 60, seed=9)
    assert np.array_equal(bifax.decode(bifax.encode(image)), image)


@pytest.mark.parametrize("bad,error,message", [
    (np.zeros((0, 5), bool), ValueError, "width and height"),
    (np.zeros((5, 0), bool), ValueError, "width and height"),
    (np.zeros(5, bool), ValueError, "2 dimensions"),
    (np.zeros((2, 2, 2), bool), ValueError, "2 dimensions"),
    (np.zeros((2, 2)), TypeError, "bool or integer"),
    (np.zeros((2, 2), complex), TypeError, "bool or integer"),
    ([[0, 1]], TypeError, "NumPy array"),
    (b"\x00", TypeError, "NumPy array"),
])
def test_encode_refuses_bad_images(bad, error, message):
    with pytest.raises(error, match=message):
        bifax.encode(bad)


def test_encode_refuses_pillow_modes_other_than_one():
    from PIL import Image
    for mode in ("L", "RGB", "P"):
        with pytest.raises(ValueError, match=r'convert\("1"\)'):
            bifax.encode(Image.new(mode, (4, 4)))


def test_encode_refuses_dimensions_past_32_bits():
    huge = np.broadcast_to(np.zeros(1, bool), (1, 2**32))  # no memory behind it
    with pytest.raises(ValueError, match="width and height"):
        bifax.encode(huge)


@pytest.mark.parametrize("keywords,error", [
    ({"stripe_rows": 0}, ValueError),
    ({"stripe_rows": -1}, ValueError),
    ({"stripe_rows": 2**32}, ValueError),
    ({"stripe_rows": 2.0}, TypeError),
    ({"max_at": -1}, ValueError),
    ({"max_at": 128}, ValueError),
    ({"max_at": "8"}, TypeError),
    ({"comment": 5}, TypeError),
    ({"comment": ["a"]}, TypeError),
])
def test_encode_refuses_bad_keywords(keywords, error):
    with pytest.raises(error):
        bifax.encode(np.ones((2, 2), bool), **keywords)


def test_version_is_the_headers():
    text = (Path(__file__).resolve().parents[2] / "bifax" / "bifax.h").read_text()
    parts = re.findall(r"^#define BIFAX_VERSION_(?:MAJOR|MINOR|PATCH) +([0-9]+)", text, re.M)
    assert bifax.__version__ == bifax.library_version() == ".".join(parts)
