# SPDX-License-Identifier: MIT
"""decode and Decoder: every split of a stream gives the same image, input
buffer forms, trailing bytes, width limit, and the pixel limit that stops
decompression bombs without sizing memory from the announced height."""
from __future__ import annotations

import random
import struct

import numpy as np
import pytest

import bifax
from conftest import header, make_image, with_newlen


def decode_in_pieces(stream: bytes, cuts, **keywords) -> np.ndarray:
    """The image Decoder gives for the stream cut at the given offsets."""
    decoder = bifax.Decoder(**keywords)
    bounds = [0, *cuts, len(stream)]
    parts = [decoder.feed(stream[a:b]) for a, b in zip(bounds, bounds[1:])]
    parts.append(decoder.finish())
    width = decoder.width if not keywords.get("packed") else (decoder.width + 7) // 8
    for part in parts:
        assert part.shape in ((0, 0), (part.shape[0], width))
    assert decoder.rows == decoder.height
    return np.concatenate([p for p in parts if p.size] or [np.zeros((0, width), parts[0].dtype)])


def splits(length: int, seed: int):
    """Cut lists: one byte at a time, and random pieces."""
    rng = random.Random(seed)
    yield list(range(1, length))
    for _ in range(5):
        yield sorted(rng.sample(range(1, length), rng.randint(1, min(12, length - 1))))


@pytest.mark.parametrize("packed", [False, True])
def test_every_split_gives_the_whole_image(sample_streams, packed):
    for number, stream in enumerate(sample_streams):
        whole = bifax.decode(stream, packed=packed)
        for cuts in splits(len(stream), number):
            assert np.array_equal(decode_in_pieces(stream, cuts, packed=packed), whole), (number, cuts[:5])


def test_newlen_streams_from_bifaxenc_decode_in_pieces(programs):
    image = make_image("text", 77, 90, seed=8)
    for announced, after in [(1000, 89), (1000, 45), (91, 0), (2**31 - 1, 60)]:
        stream = programs.encode(image, "-s", "16", "-Y", str(announced), str(after))
        assert np.array_equal(bifax.decode(stream), image)
        for cuts in splits(len(stream), announced):
            assert np.array_equal(decode_in_pieces(stream, cuts), image)


def test_newlen_below_the_rows_delivered_ends_the_image_at_that_height(programs):
    """The stream's last rows are out before the NEWLEN behind its final
    stripe end lowers the height to 4: decode gives 4 rows, as bifaxdec."""
    image = make_image("text", 20, 10, seed=5)
    stream = bifax.encode(image, vlength=True) + b"\xff\x05\0\0\0\x04"
    assert np.array_equal(bifax.decode(stream), image[:4])
    assert np.array_equal(programs.decode(stream), image[:4])
    assert bifax.decode(stream, packed=True).shape == (4, 3)


def test_decoder_properties_follow_the_stream():
    image = make_image("text", 30, 20, seed=1)
    stream = with_newlen(bifax.encode(image, stripe_rows=4, vlength=True), 1000)
    decoder = bifax.Decoder()
    assert (decoder.width, decoder.height, decoder.rows) == (0, 0, 0)
    assert decoder.feed(stream[:19]).shape == (0, 0)
    assert decoder.feed(stream[19:20]).shape == (0, 30)
    assert (decoder.width, decoder.height, decoder.rows) == (30, 1000, 0)
    rows = decoder.feed(stream[20:])
    rows = np.concatenate([rows, decoder.finish()])
    assert np.array_equal(rows, image)
    assert (decoder.width, decoder.height, decoder.rows, decoder.done) == (30, 20, 20, True)
    assert decoder.consumed == len(stream)
    assert decoder.feed(stream).shape == (0, 30)  # complete: nothing more
    assert decoder.finish().shape == (0, 30)


@pytest.mark.parametrize("form", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8),
                                  lambda b: memoryview(b).cast("B", (len(b),))])
def test_any_contiguous_buffer_is_input(form, sample_streams):
    stream = sample_streams[0]
    assert np.array_equal(bifax.decode(form(stream)), bifax.decode(stream))
    decoder = bifax.Decoder()
    assert np.array_equal(np.concatenate([decoder.feed(form(stream)), decoder.finish()]), bifax.decode(stream))


def test_non_contiguous_buffer_is_refused(sample_streams):
    spread = np.frombuffer(sample_streams[0] * 2, np.uint8)[::2]
    with pytest.raises(TypeError):
        bifax.decode(spread)


def test_bytes_after_the_image_are_ignored(sample_streams):
    stream = sample_streams[1]
    for tail in (b"\x00", b"\xff\x02", b"\xff" * 100, bytes(range(256))):
        assert np.array_equal(bifax.decode(stream + tail), bifax.decode(stream))
        decoder = bifax.Decoder()
        rows = decoder.feed(stream + tail)
        assert decoder.done and decoder.consumed == len(stream)
        assert np.array_equal(np.concatenate([rows, decoder.feed(tail), decoder.finish()]), bifax.decode(stream))


@pytest.mark.parametrize("width,max_width,two_line,fits", [
    (8192, 8192, False, True),
    (8193, 8192, False, False),
    (16, 9, False, True),     # whole bytes: 9 pixels take 2 bytes per row
    (17, 9, False, False),
    (24, 16, True, True),     # two rows of 3 bytes fit in three rows of 2
    (25, 16, True, False),
    (1, 0, False, False),
])
def test_max_width_is_the_line_buffer_of_bifaxdec(width, max_width, two_line, fits):
    stream = bifax.encode(np.ones((2, width), bool), two_line=two_line)
    if fits:
        assert bifax.decode(stream, max_width=max_width).shape == (2, width)
    else:
        with pytest.raises(bifax.BifaxError) as caught:
            bifax.decode(stream, max_width=max_width)
        assert (caught.value.code, caught.value.consumed, caught.value.rows) == (bifax.NO_MEMORY, 20, 0)


def test_failure_in_pieces_reports_the_failing_calls_rows():
    image = make_image("text", 40, 30, seed=2)
    stripes = bifax.encode(image, stripe_rows=5).split(b"\xff\x02")
    good = b"\xff\x02".join(stripes[:2]) + b"\xff\x02"  # header and two stripes
    damaged = good + b"\xff\x02".join(stripes[2:4]) + b"\xff\x02\xff\x09" + b"\xff\x02".join(stripes[4:])
    decoder = bifax.Decoder()
    first = decoder.feed(damaged[:len(good)])
    with pytest.raises(bifax.BifaxError) as caught:
        decoder.feed(damaged[len(good):])
    error = caught.value
    bad_marker_end = damaged.index(b"\xff\x09") + 2
    assert (error.code, error.consumed, error.rows) == (bifax.BAD_MARKER, bad_marker_end, decoder.rows)
    assert len(first) + len(error.partial) == error.rows == 20
    assert np.array_equal(np.concatenate([first, error.partial]), image[:20])
    with pytest.raises(bifax.BifaxError) as again:
        decoder.finish()
    assert again.value.code == bifax.BAD_MARKER and again.value.partial.shape == (0, 40)


def test_error_text_is_the_librarys():
    with pytest.raises(bifax.BifaxError) as caught:
        bifax.decode(header(10, 10)[:15])
    assert str(caught.value) == bifax.strerror(bifax.MORE_INPUT)
    assert (caught.value.code, caught.value.consumed, caught.value.rows) == (bifax.MORE_INPUT, 15, 0)
    assert caught.value.partial.shape == (0, 0)


# ---- the pixel limit ------------------------------------------------------

HUGE = 2**32 - 1


def bomb(width: int, height: int, options: int) -> bytes:
    """A white image of one stripe announcing `height` rows: once its few
    bytes end, the decoder makes every announced row from nothing."""
    return header(width, height, stripe_rows=HUGE, options=options) + b"\xff\x02"


@pytest.mark.parametrize("keywords", [{}, {"max_pixels": 8192 * 1000}, {"max_pixels": 1}], ids=str)
def test_fixed_height_past_the_limit_is_refused_at_the_header(keywords):
    with pytest.raises(bifax.BifaxError, match="pixel limit") as caught:
        bifax.decode(bomb(8192, HUGE, 0x08), **keywords)
    assert (caught.value.code, caught.value.consumed, caught.value.rows) == (bifax.LIMIT, 20, 0)
    assert caught.value.partial.shape == (0, 8192)


@pytest.mark.parametrize("max_pixels,stop_row", [(None, 89478485 // 8192), (8192 * 1000, 1000),
                                                 (8192 * 1000 + 8191, 1000), (1, 0)])
def test_variable_height_stops_at_the_limit(max_pixels, stop_row, monkeypatch):
    keywords = {} if max_pixels is None else {"max_pixels": max_pixels}
    if max_pixels is None:  # the default: Pillow's limit
        monkeypatch.setattr(pytest.importorskip("PIL.Image"), "MAX_IMAGE_PIXELS", 89478485)
    for packed in (False, True):
        with pytest.raises(bifax.BifaxError, match="pixel limit") as caught:
            bifax.decode(bomb(8192, HUGE, 0x28), packed=packed, **keywords)
        error = caught.value
        assert (error.code, error.rows, error.partial.shape[0]) == (bifax.LIMIT, stop_row, stop_row)
        assert not error.partial.any()
        decoder = bifax.Decoder(packed=packed, **keywords)
        with pytest.raises(bifax.BifaxError) as caught:
            for byte in bomb(8192, HUGE, 0x28):
                decoder.feed(bytes([byte]))
            decoder.finish()
        assert (caught.value.code, caught.value.rows) == (bifax.LIMIT, stop_row)


def test_default_limit_is_read_from_pillow_at_call_time(monkeypatch):
    image_module = pytest.importorskip("PIL.Image")
    stream = bomb(100, 50, 0x08)
    monkeypatch.setattr(image_module, "MAX_IMAGE_PIXELS", 4999)
    with pytest.raises(bifax.BifaxError, match="pixel limit"):
        bifax.decode(stream)
    monkeypatch.setattr(image_module, "MAX_IMAGE_PIXELS", 5000)
    assert bifax.decode(stream).shape == (50, 100)
    monkeypatch.setattr(image_module, "MAX_IMAGE_PIXELS", None)
    assert bifax.decode(bomb(8192, 20000, 0x08)).shape == (20000, 8192)


def test_no_limit_decodes_past_the_default():
    assert bifax.decode(bomb(8192, 12000, 0x28), max_pixels=None, packed=True).shape == (12000, 1024)


@pytest.mark.parametrize("keywords", [{"max_pixels": 0}, {"max_pixels": -5}, {"max_pixels": 2.5},
                                      {"max_pixels": "10"}, {"max_width": -1}, {"max_width": 2**32},
                                      {"max_width": 8.0}], ids=str)
def test_bad_limits_are_refused(keywords):
    with pytest.raises(ValueError):
        bifax.decode(bomb(8, 8, 0x08), **keywords)
    with pytest.raises(ValueError):
        bifax.Decoder(**keywords)


def test_huge_announced_height_lowered_by_newlen_decodes():
    """A stream announcing 2**32-1 rows of 8192 pixels (4 TiB as bools)
    that NEWLENs to 10 decodes under the default limit."""
    for tail in (b"\xff\x02\xff\x05" + struct.pack(">I", 10), b"\xff\x05" + struct.pack(">I", 10) + b"\xff\x02"):
        stream = header(8192, HUGE, stripe_rows=HUGE, options=0x28) + tail
        image = bifax.decode(stream)
        assert image.shape == (10, 8192) and not image.any()
    image = make_image("text", 1728, 50, seed=4)
    assert np.array_equal(bifax.decode(with_newlen(bifax.encode(image, vlength=True), HUGE)), image)


def test_threads_code_as_one_thread(sample_streams):
    """The GIL is released inside: concurrent calls must not share state."""
    from concurrent.futures import ThreadPoolExecutor
    images = [bifax.decode(s) for s in sample_streams]
    with ThreadPoolExecutor(4) as pool:
        decoded = list(pool.map(bifax.decode, sample_streams * 8))
        encoded = list(pool.map(lambda im: bifax.encode(im, stripe_rows=16), images * 8))
    for i, image in enumerate(decoded):
        assert np.array_equal(image, images[i % len(images)])
    for i, stream in enumerate(encoded):
        assert stream == bifax.encode(images[i % len(images)], stripe_rows=16)
