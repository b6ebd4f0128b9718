# SPDX-License-Identifier: MIT
"""Shared fixtures: generated bi-level images, hand-made streams and the
command-line programs (found through BIFAX_BIN_DIR; tests that need them
skip without it)."""
from __future__ import annotations

import os
import re
import struct
import subprocess
import tempfile
from pathlib import Path
from typing import Callable, List, NamedTuple, Union

import numpy as np
import pytest

IMAGE_KINDS = ("random", "text", "white", "black")


def make_image(kind: str, width: int, height: int, seed: int = 0) -> np.ndarray:
    """A (height, width) bool image, True = black, of one of IMAGE_KINDS:
    noise, sparse text-like strokes with blank lines, all white, all black."""
    rng = np.random.default_rng([seed, width, height, IMAGE_KINDS.index(kind)])
    if kind == "random":
        return rng.random((height, width)) < 0.3
    if kind == "white":
        return np.zeros((height, width), bool)
    if kind == "black":
        return np.ones((height, width), bool)
    image = np.zeros((height, width), bool)
    for _ in range(max(1, width * height // 300)):
        y, x = int(rng.integers(height)), int(rng.integers(width))
        h, w = int(rng.integers(1, 9)), int(rng.integers(1, 4))
        image[y:y + h, x:x + w] = True  # a stroke
    image[rng.random(height) < 0.2] = False  # blank lines between text lines
    return image


def pbm_bytes(image: np.ndarray) -> bytes:
    """A raw PBM (P4) of a bool image."""
    height, width = image.shape
    return b"P4\n%d %d\n" % (width, height) + np.packbits(image, axis=1).tobytes()


def header(width: int, height: int, *, stripe_rows: int = 128, max_at: int = 0, options: int = 0x08) -> bytes:
    """A stream header with the given fields (one plane, no layers)."""
    return bytes([0, 0, 1, 0]) + struct.pack(">III", width, height, stripe_rows) + bytes([max_at, 0, 0, options])


def with_newlen(stream: bytes, announced: int) -> bytes:
    """A VLENGTH stream: `stream` (whose last stripe ends the image) with the
    header's height raised to `announced` and a NEWLEN back to the real
    height right behind the last stripe's end."""
    real = struct.unpack(">I", stream[8:12])[0]
    head = bytearray(stream[:20])
    head[8:12] = struct.pack(">I", announced)
    head[19] |= 0x20
    return bytes(head) + stream[20:] + b"\xff\x05" + struct.pack(">I", real)


def pbm_image(pbm: bytes) -> np.ndarray:
    """The bool image of a raw PBM (P4) as bifaxdec writes it."""
    match = re.match(rb"P4\s+(\d+)\s+(\d+)\s", pbm)
    assert match, pbm[:20]
    width, height = int(match.group(1)), int(match.group(2))
    rows = np.frombuffer(pbm, np.uint8, offset=match.end()).reshape(height, -1)
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)


class Failure(NamedTuple):
    """What bifaxdec reports for a stream it cannot decode."""
    code: int
    consumed: int
    rows: int


class Programs:
    """The built command-line programs."""

    def __init__(self, directory: Path) -> None:
        self.dir = directory

    def run(self, name: str, *args: str, data: bytes = b"", check: bool = True) -> subprocess.CompletedProcess:
        """Runs a program with `data` on standard input."""
        result = subprocess.run([str(self.dir / name), *args], input=data, capture_output=True, timeout=120)
        if check and result.returncode != 0:
            raise AssertionError(f"{name} {args} failed: {result.stderr.decode(errors='replace')}")
        return result

    def encode(self, image: np.ndarray, *args: str) -> bytes:
        """bifaxenc's stream for the image, with its options."""
        return self.run("bifaxenc", *args, "-", data=pbm_bytes(image)).stdout

    def decode(self, stream: bytes) -> Union[np.ndarray, Failure]:
        """bifaxdec's image for a stream, or its failure.  The output is a
        file: a stream that lowers its height needs a seekable one."""
        with tempfile.TemporaryDirectory() as directory:
            output = Path(directory) / "out.pbm"
            result = self.run("bifaxdec", "-", str(output), data=stream, check=False)
            if result.returncode == 0:
                return pbm_image(output.read_bytes())
        match = re.search(rb"\(error code 0x([0-9a-f]+), (\d+) = 0x[0-9a-f]+ BIE bytes and (\d+) pixel rows",
                          result.stderr)
        assert match, result.stderr
        return Failure(int(match.group(1), 16), int(match.group(2)), int(match.group(3)))


@pytest.fixture(scope="session")
def programs() -> Programs:
    """The programs of BIFAX_BIN_DIR; the test skips when it is unset."""
    directory = os.environ.get("BIFAX_BIN_DIR")
    if not directory:
        pytest.skip("BIFAX_BIN_DIR is not set")
    path = Path(directory)
    for name in ("bifaxenc", "bifaxdec", "bifaxinfo"):
        if not (path / name).is_file():
            pytest.fail(f"BIFAX_BIN_DIR={directory} holds no {name}")
    return Programs(path)


def build_sample_streams() -> List[bytes]:
    """Valid streams that exercise the decoder's paths: several stripes, the
    two-line template, a moving AT pixel, a comment, NEWLEN, no typical
    prediction."""
    import bifax
    text = make_image("text", 203, 150, seed=3)
    # Rows that repeat every 11 pixels: the AT pixel moves to offset 11.
    periodic = np.tile(make_image("random", 11, 64, seed=4), (1, 36))
    return [
        bifax.encode(text, stripe_rows=16),
        bifax.encode(text, two_line=True, stripe_rows=50, comment="a comment"),
        bifax.encode(make_image("random", 61, 70, seed=5), tpbon=False, stripe_rows=9),
        bifax.encode(periodic, stripe_rows=8),
        with_newlen(bifax.encode(make_image("text", 40, 37, seed=6), stripe_rows=10, vlength=True), 5000),
        bifax.encode(make_image("black", 9, 3)),
    ]


@pytest.fixture(scope="session")
def sample_streams() -> List[bytes]:
    """build_sample_streams() once per session."""
    return build_sample_streams()


@pytest.fixture
def image_factory() -> Callable[..., np.ndarray]:
    """make_image as a fixture."""
    return make_image
