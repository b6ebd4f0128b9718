# SPDX-License-Identifier: MIT
"""Damaged, truncated and hostile streams: the same code, bytes and rows as
bifaxdec reports, and nothing but BifaxError (or an image) whatever the
bytes and however they are split."""
from __future__ import annotations

import random
from typing import Callable, List, Tuple, Union

import numpy as np
import pytest

import bifax
from conftest import Failure, header

Outcome = Union[Tuple[str, np.ndarray], Tuple[str, int, int, int, np.ndarray]]


def outcome(decode: Callable[[], np.ndarray]) -> Outcome:
    """("image", array) or ("error", code, consumed, rows, partial); any
    other exception fails the test."""
    try:
        return ("image", decode())
    except bifax.BifaxError as error:
        assert isinstance(error.partial, np.ndarray) and str(error)
        assert isinstance(error.code, int) and isinstance(error.consumed, int) and isinstance(error.rows, int)
        return ("error", error.code, error.consumed, error.rows, error.partial)


def decode_split(stream: bytes, cuts: List[int], **keywords) -> np.ndarray:
    """decode() through Decoder over the given cuts, raising what it raises
    with ``partial`` holding every row delivered, as decode() does; a whole
    image ends at the final height, which a NEWLEN may have lowered below the
    rows delivered."""
    decoder = bifax.Decoder(**keywords)
    parts = []
    bounds = [0, *cuts, len(stream)]
    try:
        for a, b in zip(bounds, bounds[1:]):
            parts.append(decoder.feed(stream[a:b]))
        parts.append(decoder.finish())
    except bifax.BifaxError as error:
        parts.append(error.partial)
        error.partial = join(parts)
        raise
    return join(parts)[:decoder.height]


def join(parts: List[np.ndarray]) -> np.ndarray:
    shaped = [p for p in parts if p.shape != (0, 0)]
    return np.concatenate(shaped) if shaped else parts[-1]


def same(a: Outcome, b: Outcome) -> bool:
    return a[0] == b[0] and a[1:-1] == b[1:-1] and np.array_equal(a[-1], b[-1])


def damaged_streams(sample: List[bytes], seed: int, count: int) -> List[bytes]:
    """Valid streams with one to four faults: bytes changed, marker codes
    put in, bytes dropped or repeated, the end cut off."""
    rng = random.Random(seed)
    markers = [b"\xff\x02", b"\xff\x03", b"\xff\x04", b"\xff\x05", b"\xff\x06", b"\xff\x07", b"\xff\x00", b"\xff",
               b"\xff\x01", b"\xff\x09", b"\xff\x05\x00\x00\x00\x01", b"\xff\x06\x00\x00\x00\x02\x05\x00",
               b"\xff\x07\x00\x00\x00\x03abc", b"\xff\x07\xff\xff\xff\xff"]
    streams = []
    for _ in range(count):
        data = bytearray(rng.choice(sample))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(data) + 1)
            action = rng.randrange(6)
            if action == 0 and at < len(data):
                data[at] = rng.randrange(256)
            elif action == 1 and at < len(data):
                data[at] ^= 1 << rng.randrange(8)
            elif action == 2:
                data[at:at] = rng.choice(markers)
            elif action == 3:
                del data[at:at + rng.randint(1, 8)]
            elif action == 4:
                data[at:at] = data[at:at + rng.randint(1, 16)]
            else:
                del data[max(at, 1):]
        streams.append(bytes(data))
    return streams


def bifaxdec_outcome(programs, stream: bytes) -> Tuple:
    """bifaxdec's verdict in the form of outcome(), without a failure's rows."""
    result = programs.decode(stream)
    return ("error", *result) if isinstance(result, Failure) else ("image", result)


def test_truncated_streams_fail_as_in_bifaxdec(programs, sample_streams):
    for stream in sample_streams[1::2]:
        for length in range(len(stream)):
            mine = outcome(lambda: bifax.decode(stream[:length], max_pixels=None))
            assert mine[:4] == bifaxdec_outcome(programs, stream[:length]), length


def test_damaged_streams_fail_as_in_bifaxdec(programs, sample_streams):
    for number, stream in enumerate(damaged_streams(sample_streams, seed=11, count=300)):
        mine = outcome(lambda: bifax.decode(stream, max_pixels=None))
        theirs = bifaxdec_outcome(programs, stream)
        if theirs[0] == "image":
            assert mine[0] == "image" and np.array_equal(mine[1], theirs[1]), number
        else:
            assert mine[:4] == theirs, (number, stream.hex())


def hostile_inputs(sample: List[bytes]) -> List[bytes]:
    rng = random.Random(5)
    noise = [rng.randbytes(rng.randrange(64)) for _ in range(300)]
    # A valid header for the body, so the noise reaches the coded data and markers.
    bodies = [header(rng.randint(1, 300), rng.randint(1, 2000), stripe_rows=rng.randint(1, 300),
                     max_at=rng.randrange(128), options=rng.choice([0, 0x08, 0x20, 0x28, 0x48, 0x68]))
              + rng.randbytes(rng.randrange(400)) for _ in range(700)]
    return noise + bodies + damaged_streams(sample, seed=12, count=2000)


def test_hostile_bytes_end_in_an_image_or_bifax_error(sample_streams):
    rng = random.Random(7)
    for number, stream in enumerate(hostile_inputs(sample_streams)):
        whole = outcome(lambda: bifax.decode(stream, max_pixels=2**20))
        packed = outcome(lambda: bifax.decode(stream, max_pixels=2**20, packed=True))
        assert whole[0] == packed[0] and whole[1:-1] == packed[1:-1], number
        if whole[0] == "error":
            assert whole[1] != bifax.OK and whole[3] == len(whole[4]), number
        cuts = sorted(rng.sample(range(1, len(stream)), min(len(stream) - 1, rng.randint(1, 6)))) if stream else []
        pieces = outcome(lambda: decode_split(stream, cuts, max_pixels=2**20))
        assert same(whole, pieces), (number, stream.hex(), cuts)
