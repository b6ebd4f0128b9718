# SPDX-License-Identifier: MIT
"""Reading pages from image files and writing them in another format.

    pages = read_pages("scan.png")                 # bool arrays, True = black
    write_pages("scan.tif", pages, "t85-tiff", resolution=200)
    page_sizes("scan.tif")                          # bytes of each page

Input: streams (``.bie``, ``.jbg``), TIFF of any compression (see
bifax.tiff), and whatever Pillow reads (PNG, PBM, BMP, GIF, ...), all
frames. Grey and colour pages are made bi-level by a threshold or by
dithering. Every failure is a ConvertError naming the file and, where one is
at fault, the page.
"""

from __future__ import annotations

import io
import os
from typing import Any, Sequence

import numpy as np
from PIL import Image, ImageSequence

import bifax

from . import _files, header, tiff
from . import pillow as _pillow

#: Output formats by name, with the extension their files take.
FORMATS: dict[str, str] = {
    "jbig-tiff": ".tif",
    "t85-tiff": ".tif",
    "bie": ".bie",
    "png": ".png",
    "pbm": ".pbm",
    "g4-tiff": ".tif",
}

#: Formats that hold one page only.
SINGLE_PAGE = {"bie", "png", "pbm"}

#: Extensions read as streams whatever their first bytes look like.
STREAM_EXTENSIONS = (".bie", ".jbg")

#: Widest stream read: the plausibility bound of a header.
MAX_WIDTH = header.MAX_PLAUSIBLE_WIDTH

_TIFF_MAGIC = (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


class ConvertError(Exception):
    """A file that cannot be read or written; the message names the file and,
    where one is at fault, the page (from 1)."""


def file_kind(path: str) -> str:
    """"stream", "tiff" or "other": streams by their extension or, under any
    name, by a header the decoder takes; TIFF by its first bytes."""
    if path.lower().endswith(STREAM_EXTENSIONS):
        return "stream"
    with open(path, "rb") as file:
        head = file.read(header.HEADER_LEN)
    if head[:4] in _TIFF_MAGIC:
        return "tiff"
    return "stream" if header.plausible(head) else "other"


def _read_stream(path: str) -> np.ndarray:
    with open(path, "rb") as file:
        data = file.read()
    try:
        return bifax.decode(data, max_width=MAX_WIDTH, max_pixels=_pillow.pixel_cap())
    except bifax.BifaxError as error:
        raise ConvertError(f"{path}: page 1: {error}") from error


def _read_with_pillow(path: str, threshold: int, dither: bool) -> list[np.ndarray]:
    pages: list[np.ndarray] = []
    try:
        with Image.open(path) as image:
            for frame in ImageSequence.Iterator(image):
                pages.append(_pillow.to_bilevel(frame, threshold=threshold, dither=dither))
    except FileNotFoundError:
        raise
    except Exception as error:  # Pillow's plugins fail in many ways on damaged data
        if pages or not isinstance(error, Image.UnidentifiedImageError):
            raise ConvertError(f"{path}: page {len(pages) + 1}: {error}") from error
        raise ConvertError(f"{path}: {error}") from error
    return pages


def read_pages(path: str | os.PathLike[str], *, threshold: int = 128, dither: bool = False) -> list[np.ndarray]:
    """Every page of an image file as a bool array, True = black.

    Streams (see file_kind) are decoded by bifax, TIFF files by bifax.tiff,
    anything else by Pillow (every frame). A
    grey or colour page is black where its grey value is below
    ``threshold``, or as Pillow's Floyd-Steinberg dithering decides when
    ``dither`` is true.
    """
    name = os.fspath(path)
    if not 0 <= threshold <= 256:
        raise ValueError(f"threshold must be 0 .. 256 (got {threshold})")
    try:
        kind = file_kind(name)
        if kind == "stream":
            return [_read_stream(name)]
        if kind == "tiff":
            return tiff.read(name, threshold=threshold, dither=dither)
        return _read_with_pillow(name, threshold, dither)
    except tiff.TiffError as error:
        raise ConvertError(str(error)) from error
    except OSError as error:
        raise ConvertError(f"{name}: {error.strerror or error}") from error


def _encode_keywords(keywords: dict[str, Any]) -> dict[str, Any]:
    unknown = set(keywords) - set(_pillow.ENCODE_KEYWORDS)
    if unknown:
        raise TypeError(f"unknown keyword(s): {', '.join(sorted(unknown))}")
    return keywords


def _pillow_bytes(pages: Sequence[np.ndarray], fmt: str, resolution: Any) -> bytes:
    images = [_pillow.to_image(page) for page in pages]
    options: dict[str, Any] = {}
    if resolution is not None:
        options["dpi"] = tuple(resolution) if isinstance(resolution, (tuple, list)) else (resolution, resolution)
    buffer = io.BytesIO()
    if fmt == "g4-tiff":
        images[0].save(buffer, "TIFF", compression="group4", save_all=True, append_images=images[1:], **options)
    elif fmt == "png":
        images[0].save(buffer, "PNG", **options)
    else:
        images[0].save(buffer, "PPM")
    return buffer.getvalue()


def encode_pages(
    pages: Sequence[Any], fmt: str, *, resolution: float | tuple[float, float] | None = None, **encode_keywords: Any
) -> bytes:
    """The bytes of a file of format ``fmt`` (a key of FORMATS) holding
    ``pages``; see write_pages."""
    if fmt not in FORMATS:
        raise ConvertError(f"unknown format {fmt!r}; one of {', '.join(FORMATS)}")
    if not pages:
        raise ConvertError("no pages to write")
    if fmt in SINGLE_PAGE and len(pages) > 1:
        raise ConvertError(f"{fmt} holds one page, {len(pages)} given")
    keywords = _encode_keywords(encode_keywords)
    arrays = [_pillow.as_page(page) for page in pages]
    if fmt == "bie":
        return bifax.encode(arrays[0], **keywords)
    if fmt in ("jbig-tiff", "t85-tiff"):
        return tiff.to_bytes(arrays, compression=fmt[:-5], resolution=resolution, **keywords)
    return _pillow_bytes(arrays, fmt, resolution)


def write_pages(
    path: str | os.PathLike[str],
    pages: Sequence[Any],
    fmt: str,
    *,
    resolution: float | tuple[float, float] | None = None,
    **encode_keywords: Any,
) -> int:
    """Writes ``pages`` to exactly ``path`` in format ``fmt``, synced to disk;
    returns the bytes written.

    ``jbig-tiff``/``t85-tiff`` pages are written by bifax.tiff, ``bie`` by
    bifax.encode (the encode keywords apply to these three); ``g4-tiff``,
    ``png`` and ``pbm`` by Pillow. ``resolution`` (dots per inch, a number
    or an (x, y) pair) goes into TIFF and PNG files. A single-page format
    given several pages raises ConvertError and writes nothing.
    """
    name = os.fspath(path)
    try:
        data = encode_pages(pages, fmt, resolution=resolution, **encode_keywords)
    except ConvertError as error:
        raise ConvertError(f"{name}: {error}") from error
    try:
        return _files.write_synced(name, data)
    except OSError as error:
        raise ConvertError(f"{name}: {error.strerror or error}") from error


def page_sizes(path: str | os.PathLike[str]) -> list[int]:
    """Bytes each page occupies: for a TIFF its strips (or tiles), for any
    other file its size, shared out evenly where it holds several frames."""
    name = os.fspath(path)
    try:
        kind = file_kind(name)
        if kind == "tiff":
            return tiff.page_sizes(name)
        size = os.path.getsize(name)
        if kind == "stream":
            return [size]
        with Image.open(name) as image:
            frames = getattr(image, "n_frames", 1)
    except Exception as error:  # tifffile and Pillow fail in many ways on damaged data
        raise ConvertError(f"{name}: {error}") from error
    return [size // frames + (1 if index < size % frames else 0) for index in range(frames)]


def dpi(path: str | os.PathLike[str]) -> tuple[float, float] | None:
    """The resolution of the first page in dots per inch, when the file
    gives one (TIFF tags, Pillow's ``dpi``); None otherwise."""
    name = os.fspath(path)
    try:
        kind = file_kind(name)
        if kind == "stream":
            return None
        if kind == "tiff":
            return tiff.dpi(name)
        with Image.open(name) as image:
            dpi = image.info.get("dpi")
    except Exception:  # no resolution from a file that cannot be read
        return None
    if not dpi or not all(float(value) > 0 for value in dpi):
        return None
    return float(dpi[0]), float(dpi[1])
