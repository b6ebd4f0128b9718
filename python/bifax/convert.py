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

import contextlib
import dataclasses
import io
import os
import struct
from typing import Any, Iterator, Sequence

import numpy as np
from PIL import Image, ImageSequence, TiffImagePlugin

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


def _head(path: str) -> tuple[bytes, int]:
    """A file's first bytes and its length."""
    with open(path, "rb") as file:
        return file.read(64), os.fstat(file.fileno()).st_size


def file_kind(path: str) -> str:
    """"stream", "tiff" or "other": streams by their extension or, under any
    name, by a header the decoder takes; TIFF by its first bytes.  A file
    whose first bytes say it is another known format (see
    bifax.describe_file) is "other" whatever its name."""
    head, length = _head(path)
    if head[:4] in _TIFF_MAGIC:
        return "tiff"
    if bifax.describe_file(head, length) is not None:
        return "other"
    if path.lower().endswith(STREAM_EXTENSIONS) or header.plausible(head[: header.HEADER_LEN]):
        return "stream"
    return "other"


@dataclasses.dataclass(frozen=True)
class Source:
    """An input file as its first bytes and its container describe it,
    nothing decoded: its kind (see file_kind), its pages, and a warning
    when its name promises another format than its content."""

    path: str
    kind: str
    pages: int
    warning: str | None = None


def _name_promises(path: str) -> str | None:
    """The format a file's extension promises, where its reader is chosen
    by it: "a TIFF" or "a JBIG/T.85 stream"."""
    name = path.lower()
    if name.endswith((".tif", ".tiff")):
        return "a TIFF"
    if name.endswith(STREAM_EXTENSIONS):
        return "a JBIG/T.85 stream"
    return None


def open_source(path: str | os.PathLike[str]) -> Source:
    """What ``path`` holds and how many pages, from its first bytes and its
    container only (for a TIFF its chain of page directories; Pillow's
    formats by their headers).  Raises ConvertError naming the file for a
    file that is empty or in no format read here."""
    name = os.fspath(path)
    try:
        head, length = _head(name)
        kind = file_kind(name)
        what = bifax.describe_file(head, length)
        if not head:
            raise ConvertError(f"{name}: {what or 'empty file'}")
        warning = None
        promised = _name_promises(name)
        if what is not None and promised is not None:
            warning = f"{what.split(', not ')[0]}, not {promised}; read as such"
        if kind == "stream":
            return Source(name, kind, 1, warning)
        if kind == "tiff":
            return Source(name, kind, sum(1 for _ in tiff.iter_pages(name, decode=False)), warning)
        with Image.open(name) as image:
            frames = int(getattr(image, "n_frames", 1))
        return Source(name, kind, frames, warning)
    except ConvertError:
        raise
    except tiff.TiffError as error:
        raise ConvertError(str(error)) from error
    except OSError as error:
        raise ConvertError(f"{name}: {error.strerror or error}") from error
    except Exception as error:  # Pillow's plugins fail in many ways on damaged data
        raise ConvertError(f"{name}: {error}") from error


def page_reason(page: tiff.Page) -> str:
    """Why a page failed, without the ``page N: `` its error may start with."""
    text = str(page.error)
    prefix = f"page {page.number}: "
    return text[len(prefix):] if text.startswith(prefix) else text


def page_failure(path: str, page: tiff.Page) -> "ConvertError":
    """The ConvertError of a damaged page: ``FILE: page N: reason``."""
    error = ConvertError(f"{path}: page {page.number}: {page_reason(page)}")
    error.__cause__ = page.error
    return error


def _stream_page(path: str, decode: bool) -> tiff.Page:
    with open(path, "rb") as file:
        data = file.read()
    try:
        fields = header.parse(data)
        width, height = fields.width, fields.height
    except ValueError:
        width = height = 0
    page = tiff.Page(number=1, width=width, height=height, compression=tiff.JBIG, pixels=None, error=None,
                     resolution=None, tags={})
    if decode:
        try:
            page.pixels = bifax.decode(data, max_width=MAX_WIDTH, max_pixels=_pillow.pixel_cap())
            page.height = page.pixels.shape[0]
        except bifax.BifaxError as error:
            page.error = error
            page.pixels = error.partial if error.partial is not None and error.partial.size else None
    return page


def _image_resolution(image: Image.Image) -> tuple[float, float] | None:
    dpi = image.info.get("dpi")
    try:
        x, y = (float(value) for value in dpi)
    except (TypeError, ValueError):
        return None
    return (x, y) if x > 0 and y > 0 else None


def _pillow_pages(path: str, threshold: int, dither: bool, decode: bool) -> Iterator[tiff.Page]:
    done = 0
    opened = False
    try:
        with Image.open(path) as image:
            opened = True
            for frame in ImageSequence.Iterator(image):
                page = tiff.Page(number=done + 1, width=frame.width, height=frame.height, compression=0,
                                 pixels=None, error=None, resolution=_image_resolution(frame), tags={})
                if decode:
                    page.pixels = _pillow.to_bilevel(frame, threshold=threshold, dither=dither)
                done += 1
                yield page
    except Exception as error:  # Pillow's plugins fail in many ways on damaged data
        if not opened:
            if isinstance(error, OSError) and not isinstance(error, Image.UnidentifiedImageError):
                raise
            raise ConvertError(f"{path}: {error}") from error
        yield tiff.Page(number=done + 1, width=0, height=0, compression=0, pixels=None, error=error,
                        resolution=None, tags={})


@contextlib.contextmanager
def _errors_named(name: str) -> Iterator[None]:
    """Container and file system errors as ConvertError naming the file."""
    try:
        yield
    except tiff.TiffError as error:
        raise ConvertError(str(error)) from error
    except OSError as error:
        raise ConvertError(f"{name}: {error.strerror or error}") from error


def _check_threshold(threshold: int) -> None:
    if not 0 <= threshold <= 256:
        raise ValueError(f"threshold must be 0 .. 256 (got {threshold})")


def iter_pages(path: str | os.PathLike[str], *, threshold: int = 128, dither: bool = False,
               decode: bool = True) -> Iterator[tiff.Page]:
    """Every page of an image file on its own, in order, decoded one at a
    time (the memory of about one page): bifax.tiff.Page objects, as
    bifax.tiff.iter_pages gives them for a TIFF.

    A damaged page comes with its ``error`` (and the rows decoded before
    it); the pages after it still come where the format allows.  A file
    that cannot be opened at all raises ConvertError naming it.
    ``decode=False`` gives every page's size and tags, nothing decoded.
    """
    name = os.fspath(path)
    _check_threshold(threshold)
    with _errors_named(name):
        kind = file_kind(name)
        if kind == "stream":
            yield _stream_page(name, decode)
        elif kind == "tiff":
            yield from tiff.iter_pages(name, threshold=threshold, dither=dither, decode=decode)
        else:
            yield from _pillow_pages(name, threshold, dither, decode)


def read_pages(path: str | os.PathLike[str], *, threshold: int = 128, dither: bool = False) -> list[np.ndarray]:
    """Every page of an image file as a bool array, True = black.

    Streams (see file_kind) are decoded by bifax, TIFF files by bifax.tiff
    (all pages together bounded by its total pixel limit), anything else
    by Pillow (every frame). A grey or colour page is black where its grey
    value is below ``threshold``, or as Pillow's Floyd-Steinberg dithering
    decides when ``dither`` is true.  The first damaged page raises
    ConvertError naming the file and the page.
    """
    name = os.fspath(path)
    _check_threshold(threshold)
    with _errors_named(name):
        if file_kind(name) == "tiff":
            return tiff.read(name, threshold=threshold, dither=dither)
    pages: list[np.ndarray] = []
    for page in iter_pages(name, threshold=threshold, dither=dither):
        if page.error is not None:
            raise page_failure(name, page)
        pages.append(page.pixels)
    return pages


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


#: Resolutions (dots per inch) that every output format can store.
DPI_RANGE = (1.0, 1_000_000.0)


def storable_resolution(resolution: Any) -> tuple[float, float] | None:
    """``resolution`` (a number or an (x, y) pair) as an (x, y) pair when
    every output format can store it; None for None or a value outside
    DPI_RANGE."""
    if resolution is None:
        return None
    x, y = resolution if isinstance(resolution, (tuple, list)) else (resolution, resolution)
    low, high = DPI_RANGE
    try:
        x, y = float(x), float(y)
    except (TypeError, ValueError):
        return None
    return (x, y) if low <= x <= high and low <= y <= high else None


#: Formats that keep a TIFF page's descriptive tags.
TAGGED_FORMATS = {"jbig-tiff", "t85-tiff", "g4-tiff"}


def output_resolution(page: tiff.Page, fmt: str) -> tuple[float, float] | None:
    """The resolution an output page of format ``fmt`` is given from its
    input ``page``: None where the page's own TIFF tags carry theirs over
    unchanged, where it has none, or where it has one outside DPI_RANGE."""
    if fmt in TAGGED_FORMATS and tiff.X_RESOLUTION in page.tags:
        return None
    return storable_resolution(page.resolution)


#: The form the TIFF library under Pillow takes each descriptive tag in.
_G4_TAG_FORMS: dict[int, str] = {
    **dict.fromkeys((269, 270, 271, 272, 285, 305, 306, 315, 316, 33432, 34909, 34911), "text"),
    282: "rational", 283: "rational", 296: "short", 327: "short", 297: "pair",
    326: "long", 328: "long", 34908: "long", 34910: "long",
}


def _g4_tag(code: int, kind: int, value: Any) -> tuple[Any, int] | None:
    """A page's descriptive tag as Pillow hands it to the TIFF library for a
    G4 page: (value, field type), or None for one of another type or count
    than the library takes for that tag, which is left out: handed over as
    it is, it would be misread (a text read as a number, a lone number as a
    pair) or crash the library."""
    form = _G4_TAG_FORMS.get(code)
    if form == "text":
        return (value.decode("latin-1"), tiff.ASCII) if kind == tiff.ASCII and isinstance(value, bytes) else None
    integer = kind in (tiff.BYTE, tiff.SHORT, tiff.LONG)
    if form == "rational":
        if kind == tiff.RATIONAL and isinstance(value, tuple) and len(value) == 2 and value[1]:
            return TiffImagePlugin.IFDRational(*value), tiff.RATIONAL
        return (TiffImagePlugin.IFDRational(value, 1), tiff.RATIONAL) if integer and isinstance(value, int) else None
    if form == "pair":
        fits = isinstance(value, tuple) and len(value) == 2 and all(0 <= v < 1 << 16 for v in value)
        return (value, tiff.SHORT) if integer and fits else None
    if form in ("short", "long"):
        fits = isinstance(value, int) and 0 <= value < 1 << (16 if form == "short" else 32)
        return (value, tiff.SHORT if form == "short" else tiff.LONG) if integer and fits else None
    return None


class _G4Writer:
    """A CCITT Group 4 TIFF written page by page through Pillow, each page
    with its own descriptive tags, into a temporary file renamed into place
    on close()."""

    def __init__(self, path: str) -> None:
        self._out = _files.PendingFile(path, "w+b")
        self._file: Any = self._out.file
        self._tiff = TiffImagePlugin.AppendingTiffWriter(self._file)
        self._numbers: list[tuple[int, int] | None] = []

    def write(self, page: np.ndarray, resolution: Any, tags: dict[int, tuple[int, Any]] | None) -> None:
        directory = TiffImagePlugin.ImageFileDirectory_v2()
        number = None
        for code, (kind, value) in (tags or {}).items():
            taken = _g4_tag(code, kind, value)
            if taken is None:
                continue
            directory[code], directory.tagtype[code] = taken
            if code == tiff.PAGE_NUMBER:
                number = value
        self._numbers.append(number)
        options: dict[str, Any] = {"compression": "group4", "tiffinfo": directory}
        if resolution is not None:
            options["dpi"] = resolution
        _pillow.to_image(page).save(self._tiff, "TIFF", **options)
        self._tiff.newFrame()

    def _mend_page_numbers(self) -> None:
        """Puts each page's PageNumber pair in place: the TIFF library under
        Pillow takes the pair in a form Pillow does not hand it."""
        file = self._file
        file.seek(0)
        order = "<" if file.read(2) == b"II" else ">"
        file.seek(4)
        (offset,) = struct.unpack(order + "I", file.read(4))
        for pair in self._numbers:
            if not offset:
                break
            file.seek(offset)
            (entries,) = struct.unpack(order + "H", file.read(2))
            for index in range(entries):
                file.seek(offset + 2 + 12 * index)
                code, kind, count = struct.unpack(order + "HHI", file.read(8))
                if code == tiff.PAGE_NUMBER and kind == tiff.SHORT and count == 2 and pair is not None:
                    file.write(struct.pack(order + "2H", *pair))
            file.seek(offset + 2 + 12 * entries)
            (offset,) = struct.unpack(order + "I", file.read(4))

    def close(self) -> None:
        self._tiff.finalize()
        self._mend_page_numbers()
        self._out.commit()

    def abort(self) -> None:
        self._out.discard()


class PageWriter(_files.WholeOrNothing):
    """One output file written page by page: TIFF formats hold any number
    of pages (those of bifax in the memory of one page), the others one.
    The file appears under its name on close(), whole and synced; after
    abort(), or an exception inside ``with``, nothing appears.

    ``write(pixels, resolution=..., tags=...)``: ``tags`` are a TIFF page's
    descriptive tags (bifax.tiff.Page.tags), kept in TIFF files;
    ``resolution`` (dots per inch, a number or (x, y)) replaces theirs and
    goes into PNG files too.
    """

    def __init__(self, path: str | os.PathLike[str], fmt: str, **encode_keywords: Any) -> None:
        if fmt not in FORMATS:
            raise ConvertError(f"unknown format {fmt!r}; one of {', '.join(FORMATS)}")
        self.path = os.fspath(path)
        self.fmt = fmt
        self.pages = 0
        self._keywords = _encode_keywords(encode_keywords)
        self._held: list[tuple[np.ndarray, Any]] = []
        self._tiff = (tiff.Writer(self.path, compression=fmt[:-5], **self._keywords)
                      if fmt in ("jbig-tiff", "t85-tiff") else None)
        self._g4 = _G4Writer(self.path) if fmt == "g4-tiff" else None

    def write(self, pixels: Any, *, resolution: Any = None, tags: dict[int, tuple[int, Any]] | None = None) -> None:
        """Adds a page."""
        if self.fmt in SINGLE_PAGE and self.pages:
            raise ConvertError(f"{self.fmt} holds one page")
        page = _pillow.as_page(pixels)
        if self._tiff is not None:
            self._tiff.write(page, resolution=resolution, tags=tags)
        elif self._g4 is not None:
            self._g4.write(page, storable_resolution(resolution), tags)
        else:
            self._held.append((page, resolution))
        self.pages += 1

    def close(self) -> None:
        """Puts the file in place."""
        if not self.pages:
            self.abort()
            raise ConvertError("no pages to write")
        if self._tiff is not None:
            self._tiff.close()
            return
        if self._g4 is not None:
            self._g4.close()
            return
        pages = [page for page, _ in self._held]
        resolution = self._held[0][1]
        if self.fmt == "bie":
            data = bifax.encode(pages[0], **self._keywords)
        else:
            data = _pillow_bytes(pages, self.fmt, resolution)
        self._held.clear()
        _files.write_atomically(self.path, data)

    def abort(self) -> None:
        """Writes nothing; removes what was begun."""
        self._held.clear()
        if self._tiff is not None:
            self._tiff.abort()
        if self._g4 is not None:
            self._g4.abort()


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
