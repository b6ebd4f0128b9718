# SPDX-License-Identifier: MIT
"""TIFF pages whose strips are whole streams: Compression 34661 (JBIG) and
Compression 9 (the Internet fax profile's T.85 pages).

    pages = bifax.tiff.read("fax.tif")        # bool arrays, True = black
    for page in bifax.tiff.iter_pages("fax.tif"):   # one page at a time, each on its own
        print(page.number, page.ok, page.resolution)
    bifax.tiff.write("out.tif", pages, compression="t85", resolution=(204, 196))

Each strip of such a page holds one complete stream of RowsPerStrip rows
(the last strip the rest).  The reader follows the chain of page
directories itself and checks every page's fields and strip records
against the limits before it decodes anything; every strip is decoded by
bifax, read when it is decoded.  Pages in other compressions are read by
tifffile where it can, by Pillow otherwise (CCITT G3/G4, LZW), each handed
over as a TIFF of that one page.  The writers build the small classic TIFF
container themselves, a page's descriptive tags copied unchanged, under a
temporary name renamed when complete.
"""

from __future__ import annotations

import dataclasses
import fractions
import io
import logging
import math
import os
import struct
from typing import IO, Any, Iterable, Iterator, Sequence, Union

import numpy as np
import tifffile

import bifax

from . import _files, _kinds, header
from . import pillow as _pillow

#: Compression tag values of pages whose strips are streams.
JBIG = 34661
T85 = 9
COMPRESSIONS = {"jbig": JBIG, "t85": T85}

MIN_IS_WHITE = 0
MIN_IS_BLACK = 1

# Tag codes.
NEW_SUBFILE_TYPE = 254
IMAGE_WIDTH = 256
IMAGE_LENGTH = 257
BITS_PER_SAMPLE = 258
COMPRESSION = 259
PHOTOMETRIC = 262
STRIP_OFFSETS = 273
SAMPLES_PER_PIXEL = 277
ROWS_PER_STRIP = 278
STRIP_BYTE_COUNTS = 279
X_RESOLUTION = 282
Y_RESOLUTION = 283
RESOLUTION_UNIT = 296
PAGE_NUMBER = 297
TILE_WIDTH = 322
TILE_LENGTH = 323
TILE_OFFSETS = 324
TILE_BYTE_COUNTS = 325

# Field types.
BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD = range(1, 14)
LONG8, SLONG8, IFD8 = 16, 17, 18
#: struct code of one value of each numeric type (a rational is two).
_PACK = {BYTE: "B", SHORT: "H", LONG: "I", RATIONAL: "I", SBYTE: "b", UNDEFINED: "B", SSHORT: "h", SLONG: "i",
         SRATIONAL: "i", FLOAT: "f", DOUBLE: "d", IFD: "I", LONG8: "Q", SLONG8: "q", IFD8: "Q"}
#: Bytes of one value of each type.
_SIZES = {ASCII: 1, **{kind: struct.calcsize(code) * (2 if kind in (RATIONAL, SRATIONAL) else 1)
                       for kind, code in _PACK.items()}}
#: What a BigTIFF-only type is written as in a classic TIFF.
_CLASSIC = {LONG8: LONG, SLONG8: SLONG, IFD8: LONG}

#: NewSubfileType bit: one page of a multi-page document.
_PAGE = 2
_INCH = 2
_CENTIMETRE = 3

#: Tags that describe the document rather than its pixels: a page keeps them
#: when it is read (Page.tags) and written again, copied unchanged.
DESCRIPTIVE_TAGS: tuple[int, ...] = (
    270, 269, 285, 297, 271, 272, 305, 306, 315, 316, 33432,  # ImageDescription .. Copyright
    282, 283, 296,  # XResolution, YResolution, ResolutionUnit
    326, 327, 328, 34908, 34909, 34910, 34911,  # the fax tags: bad lines, receiving parameters, time, DCS
)

# Tags a page keeps when it is handed to Pillow on its own: what decoding
# needs, with integer values (plus the JPEG tables as bytes).
_PILLOW_TAGS = {
    IMAGE_WIDTH: LONG, IMAGE_LENGTH: LONG, BITS_PER_SAMPLE: SHORT, COMPRESSION: SHORT,
    PHOTOMETRIC: SHORT, 266: SHORT, SAMPLES_PER_PIXEL: SHORT, ROWS_PER_STRIP: LONG,
    284: SHORT, 292: LONG, 293: LONG, 317: SHORT, 320: SHORT, 338: SHORT, 339: SHORT,
    TILE_WIDTH: LONG, TILE_LENGTH: LONG, 347: UNDEFINED, 530: SHORT, 531: SHORT,
}


class TiffError(ValueError):
    """A TIFF file or page that cannot be read, or a limit it passes; the
    message names the file and, where one is at fault, the page (from 1)."""


# ---- writing -------------------------------------------------------------------


@dataclasses.dataclass
class _Page:
    """One IFD to write: its tags (code -> (type, values)) and its data
    blocks, whose offsets and byte counts go into ``offsets_tag`` and
    ``counts_tag`` once placed."""

    tags: dict[int, tuple[int, Any]]
    blocks: list[bytes]
    offsets_tag: int = STRIP_OFFSETS
    counts_tag: int = STRIP_BYTE_COUNTS


def _field(byteorder: str, kind: int, values: Any, code: int = 0) -> tuple[int, int, bytes]:
    """Type, count and bytes of one field's values, as a classic TIFF holds
    them.  Raises ValueError for values the type cannot hold."""
    if kind in _CLASSIC:
        kind = _CLASSIC[kind]
    if kind == ASCII and isinstance(values, str):
        values = values.encode("utf-8")
    if kind in (ASCII, UNDEFINED, BYTE, SBYTE) and isinstance(values, (bytes, bytearray)):
        data = bytes(values) + (b"\0" if kind == ASCII else b"")
        return kind, len(data), data
    if kind not in _PACK:
        raise ValueError(f"tag {code}: field type {kind!r} is not one a TIFF holds")
    values = list(values) if isinstance(values, (Sequence, np.ndarray)) else [values]
    if kind in (RATIONAL, SRATIONAL) and len(values) % 2:
        raise ValueError(f"tag {code}: a rational takes two numbers, {len(values)} given")
    try:
        data = struct.pack(f"{byteorder}{len(values)}{_PACK[kind]}", *values)
    except (struct.error, TypeError, OverflowError) as error:
        raise ValueError(f"tag {code}: {values!r} do not fit its field type {kind}") from error
    return kind, len(data) // _SIZES[kind], data


def _ifd(tags: dict[int, tuple[int, Any]], at: int, byteorder: str) -> tuple[bytes, int]:
    """The directory of ``tags`` placed at ``at``, followed by the values that
    do not fit in an entry; and where in it the offset of the next
    directory goes (left 0)."""
    extra_at = at + 2 + 12 * len(tags) + 4
    entries, extra = bytearray(), bytearray()
    for code in sorted(tags):
        kind, count, data = _field(byteorder, *tags[code], code)
        if len(data) <= 4:
            value = data.ljust(4, b"\0")
        else:
            value = struct.pack(f"{byteorder}I", extra_at + len(extra))
            extra += data + b"\0" * (len(data) % 2)
        entries += struct.pack(f"{byteorder}HHI", code, kind, count) + value
    if extra_at + len(extra) > 0xFFFFFFFF:
        raise ValueError("pages too large for a classic TIFF (4 GiB)")
    head = struct.pack(f"{byteorder}H", len(tags)) + entries
    return head + b"\0\0\0\0" + extra, len(head)


def _container(pages: Sequence[_Page], byteorder: str = "<") -> bytes:
    """A classic TIFF holding ``pages`` in order: each page's data blocks,
    then its IFD with the values that do not fit in an entry."""
    if byteorder not in ("<", ">"):
        raise ValueError('byteorder must be "<" or ">"')
    out = bytearray(_HEADERS[byteorder])
    next_pointer = 4  # where the offset of the next IFD goes
    for page in pages:
        offsets, counts = [], []
        for block in page.blocks:
            offsets.append(len(out))
            counts.append(len(block))
            out += block
            out += b"\0" * (len(out) % 2)
        tags = dict(page.tags)
        tags[page.offsets_tag] = (LONG, offsets)
        tags[page.counts_tag] = (LONG, counts)
        out += b"\0" * (len(out) % 2)
        directory, link = _ifd(tags, len(out), byteorder)
        struct.pack_into(f"{byteorder}I", out, next_pointer, len(out))
        next_pointer = len(out) + link
        out += directory
    return bytes(out)


_HEADERS = {"<": b"II*\0\0\0\0\0", ">": b"MM\0*\0\0\0\0"}


def _rational(value: float) -> tuple[int, int]:
    """A positive number as a TIFF RATIONAL (numerator, denominator)."""
    if isinstance(value, bool) or not isinstance(value, (int, float, fractions.Fraction)):
        raise TypeError(f"a resolution must be a number (got {value!r})")
    if not (value > 0 and math.isfinite(value)):
        raise ValueError(f"a resolution must be positive (got {value!r})")
    fraction = fractions.Fraction(value).limit_denominator(10000)
    if fraction.numerator > 0xFFFFFFFF or fraction.numerator == 0:
        raise ValueError(f"a resolution of {value!r} dots per inch cannot be written (1/10000 to 4294967295)")
    return fraction.numerator, fraction.denominator


def _resolution_tags(resolution: float | tuple[float, float] | None) -> dict[int, tuple[int, Any]]:
    if resolution is None:
        return {}
    x, y = resolution if isinstance(resolution, (tuple, list)) else (resolution, resolution)
    return {
        X_RESOLUTION: (RATIONAL, _rational(x)),
        Y_RESOLUTION: (RATIONAL, _rational(y)),
        RESOLUTION_UNIT: (SHORT, _INCH),
    }


def _kept_tags(tags: dict[int, tuple[int, Any]] | None) -> dict[int, tuple[int, Any]]:
    """A page's descriptive tags to write, checked: only DESCRIPTIVE_TAGS,
    each a (type, value) pair whose value its type holds."""
    if not tags:
        return {}
    kept = {}
    for code, field in tags.items():
        if code not in DESCRIPTIVE_TAGS:
            raise ValueError(f"tag {code} is not one that describes the document; the writer sets the others")
        if not (isinstance(field, tuple) and len(field) == 2):
            raise ValueError(f"tag {code}: give (field type, value), as Page.tags holds it")
        _field("<", *field, code)
        kept[code] = field
    return kept


def _page_ifd(page: Any, number: int, total: int, compression: str, resolution: Any, tags: Any,
              photometric: int = MIN_IS_WHITE, rows_per_strip: int | None = None,
              **encode_keywords: Any) -> _Page:
    """Page ``number`` (from 0) of ``total`` (0: not known yet) to write."""
    page = _pillow.as_page(page)
    height, width = page.shape
    if not (height and width):
        raise ValueError(f"page {number + 1} is empty ({width}x{height})")
    rows_per_strip = min(rows_per_strip or height, height)
    stored = ~page if photometric == MIN_IS_BLACK else page
    strips = [bifax.encode(stored[top : top + rows_per_strip], **encode_keywords)
              for top in range(0, height, rows_per_strip)]
    fields = {
        NEW_SUBFILE_TYPE: (LONG, _PAGE),
        IMAGE_WIDTH: (LONG, width),
        IMAGE_LENGTH: (LONG, height),
        BITS_PER_SAMPLE: (SHORT, 1),
        COMPRESSION: (SHORT, COMPRESSIONS[compression]),
        PHOTOMETRIC: (SHORT, photometric),
        SAMPLES_PER_PIXEL: (SHORT, 1),
        ROWS_PER_STRIP: (LONG, rows_per_strip),
        PAGE_NUMBER: (SHORT, (number, total)),
        **_kept_tags(tags),
        **_resolution_tags(resolution),
    }
    return _Page(fields, strips)


def _check_compression(compression: str) -> None:
    if compression not in COMPRESSIONS:
        raise ValueError(f"compression must be one of {', '.join(COMPRESSIONS)} (got {compression!r})")


def to_bytes(
    pages: Iterable[Any],
    *,
    compression: str = "jbig",
    resolution: float | tuple[float, float] | None = None,
    tags: Sequence[dict[int, tuple[int, Any]] | None] | None = None,
    byteorder: str = "<",
    _photometric: int = MIN_IS_WHITE,
    _rows_per_strip: int | None = None,
    **encode_keywords: Any,
) -> bytes:
    """The TIFF file that write() writes, as bytes.

    ``_photometric`` (MinIsBlack pages, stored inverted) and
    ``_rows_per_strip`` (several streams per page) exist to test readers.
    """
    _check_compression(compression)
    if _photometric not in (MIN_IS_WHITE, MIN_IS_BLACK):
        raise ValueError("photometric must be 0 (MinIsWhite) or 1 (MinIsBlack)")
    arrays = list(pages)
    if not arrays:
        raise ValueError("no pages to write")
    page_tags = list(tags) if tags is not None else [None] * len(arrays)
    if len(page_tags) != len(arrays):
        raise ValueError(f"tags for {len(page_tags)} pages, {len(arrays)} pages given")
    ifds = [
        _page_ifd(page, number, len(arrays), compression, resolution, page_tags[number], _photometric,
                  _rows_per_strip, **encode_keywords)
        for number, page in enumerate(arrays)
    ]
    return _container(ifds, byteorder)


def write(
    path: str | os.PathLike[str],
    pages: Iterable[Any],
    *,
    compression: str = "jbig",
    resolution: float | tuple[float, float] | None = None,
    tags: Sequence[dict[int, tuple[int, Any]] | None] | None = None,
    **keywords: Any,
) -> int:
    """Writes ``pages`` (bool arrays, True = black; or what bifax.encode
    takes) as a multi-page TIFF, one stream per page, MinIsWhite.

    ``compression`` is "jbig" (34661) or "t85" (9); ``resolution`` in dots
    per inch, one number or an (x, y) pair; ``tags``, one dict per page as
    Page.tags gives them (DESCRIPTIVE_TAGS only), are written unchanged,
    except that ``resolution`` overrides XResolution, YResolution and
    ResolutionUnit; other keywords go to bifax.encode.  The file appears
    under ``path`` only once complete and synced.  Returns the bytes
    written.
    """
    data = to_bytes(pages, compression=compression, resolution=resolution, tags=tags, **keywords)
    return _files.write_atomically(path, data)


class Writer(_files.WholeOrNothing):
    """A TIFF written page by page, in the memory of one page, under a
    temporary name that close() renames into place.  On an exception inside
    ``with``, or abort(), the temporary file is removed and nothing
    appears::

        with bifax.tiff.Writer("out.tif", compression="t85") as out:
            for page in bifax.tiff.iter_pages("in.tif"):
                out.write(page.pixels, tags=page.tags)

    Keywords other than ``compression`` and ``byteorder`` go to
    bifax.encode.  PageNumber gets the page count once it is known.
    """

    def __init__(self, path: str | os.PathLike[str], *, compression: str = "jbig", byteorder: str = "<",
                 **encode_keywords: Any) -> None:
        self._out: _files.PendingFile | None = None
        _check_compression(compression)
        if byteorder not in _HEADERS:
            raise ValueError('byteorder must be "<" or ">"')
        self._path = os.fspath(path)
        self._compression = compression
        self._order = byteorder
        self._keywords = encode_keywords
        bifax.encode(np.zeros((1, 1), bool), **encode_keywords)  # bad keywords fail here, before any file
        self._out = _files.PendingFile(self._path)
        self._open().write(_HEADERS[byteorder])
        self._link = 4  # where the offset of the next directory goes
        self._numbers: list[int] = []  # where the PageNumber values this writer made lie
        self.pages = 0

    def write(self, pixels: Any, *, resolution: float | tuple[float, float] | None = None,
              tags: dict[int, tuple[int, Any]] | None = None) -> None:
        """Adds a page (a bool array, True = black, or what bifax.encode
        takes).  ``tags`` (as Page.tags gives them) are written unchanged;
        ``resolution`` (dots per inch, one number or (x, y)) overrides
        XResolution, YResolution and ResolutionUnit.  A page refused for its
        arguments (ValueError, TypeError) leaves the writer as it was; a
        failure to write drops the file, as abort() does."""
        file = self._open()
        page = _page_ifd(pixels, self.pages, 0, self._compression, resolution, tags, **self._keywords)
        place = file.seek(0, os.SEEK_END)
        offsets, counts = [], []
        for block in page.blocks:
            offsets.append(place)
            counts.append(len(block))
            place += len(block) + len(block) % 2
        page.tags[STRIP_OFFSETS] = (LONG, offsets)
        page.tags[STRIP_BYTE_COUNTS] = (LONG, counts)
        directory, link = _ifd(page.tags, place, self._order)
        try:
            for block in page.blocks:
                file.write(block + b"\0" * (len(block) % 2))
            file.write(directory)
            file.seek(self._link)
            file.write(struct.pack(f"{self._order}I", place))
        except BaseException:
            self.abort()
            raise
        self._link = place + link
        if PAGE_NUMBER not in (tags or {}):
            entry = sorted(page.tags).index(PAGE_NUMBER)
            self._numbers.append(place + 2 + 12 * entry + 8)
        self.pages += 1

    def _open(self) -> IO[bytes]:
        if self._out is None or self._out.file is None:
            raise ValueError("the writer is closed")
        return self._out.file

    def close(self) -> None:
        """Completes the file and gives it its name.  A writer given no page
        writes nothing and raises ValueError."""
        file = self._open()
        try:
            if not self.pages:
                raise ValueError("no pages to write")
            for number, at in enumerate(self._numbers):
                file.seek(at)
                file.write(struct.pack(f"{self._order}HH", number, self.pages))
        except BaseException:
            self.abort()
            raise
        self._out.commit()

    def abort(self) -> None:
        """Drops the file: nothing appears under the name."""
        if self._out is not None:
            self._out.discard()

    def __del__(self) -> None:
        self.abort()


# ---- reading -------------------------------------------------------------------

#: Defaults of the limits every reading call checks before it decodes (see iter_pages).
#: The pages returned together hold a byte per pixel, so their bound is an
#: eighth of the packed readers' 2**31 pixels: 512 MiB of pages at most.
DEFAULT_MAX_TOTAL_PIXELS = 2**29
DEFAULT_MAX_FILE_PIXELS = 2**34
DEFAULT_MAX_PAGES = 10000
DEFAULT_MAX_STRIPS = 65536
DEFAULT_MAX_STRIP_RECORDS = 1 << 20

#: Largest value of a descriptive tag that is read (ImageDescription and the like).
MAX_TAG_BYTES = 1 << 20

#: Tags read from every directory; the others are passed over.
_STRUCTURE = (NEW_SUBFILE_TYPE, IMAGE_WIDTH, IMAGE_LENGTH, BITS_PER_SAMPLE, COMPRESSION, PHOTOMETRIC,
              STRIP_OFFSETS, SAMPLES_PER_PIXEL, ROWS_PER_STRIP, STRIP_BYTE_COUNTS, TILE_WIDTH, TILE_LENGTH,
              TILE_OFFSETS, TILE_BYTE_COUNTS)
_READ_TAGS = frozenset(_STRUCTURE + DESCRIPTIVE_TAGS)
_NUMPY = {BYTE: "u1", SHORT: "u2", LONG: "u4", RATIONAL: "u4", SBYTE: "i1", UNDEFINED: "u1", SSHORT: "i2",
          SLONG: "i4", SRATIONAL: "i4", FLOAT: "f4", DOUBLE: "f8", IFD: "u4", LONG8: "u8", SLONG8: "i8", IFD8: "u8"}
_INTEGERS = (BYTE, SHORT, LONG, LONG8, IFD, IFD8)
_DEFAULT: Any = bifax._DEFAULT


@dataclasses.dataclass
class Page:
    """One page of a TIFF, read on its own.

    ``pixels`` is a (height, width) bool array, True = black; for a damaged
    page the rows decoded before the fault, shape (rows, width); None when
    nothing could be decoded or the page was not decoded.  ``error`` is None
    for a whole page, else a TiffError (container fault, limit) or the
    bifax.BifaxError of its stream, its message ``page N: reason`` (the
    file not named).  ``resolution`` is (x, y) in dots per inch, or None
    when the tags give none.  ``tags`` holds the page's DESCRIPTIVE_TAGS as
    read, code -> (TIFF field type, value): text as bytes (its closing NUL
    dropped), BYTE and UNDEFINED as bytes, one number as an int or float,
    several (or a rational's two) as a tuple.  Writer.write and write()
    take them back unchanged.
    """

    number: int
    width: int
    height: int
    compression: int
    pixels: np.ndarray | None
    error: Exception | None
    resolution: tuple[float, float] | None
    tags: dict[int, tuple[int, Any]]

    @property
    def ok(self) -> bool:
        """True when the page is whole (no error)."""
        return self.error is None


@dataclasses.dataclass
class _Layout:
    """What one page directory announces, checked before anything is decoded."""

    number: int
    entries: dict[int, tuple[int, int, int]]  # code -> (type, count, where its values lie)
    width: int = 0
    height: int = 0
    compression: int = 1
    photometric: int = MIN_IS_WHITE
    records: int = 0  # strip (or tile) records it lists
    offsets: np.ndarray | None = None
    counts: np.ndarray | None = None
    error: str | None = None  # the page's fault, without "page N: "

    @property
    def streams(self) -> bool:
        return self.compression in (JBIG, T85)

    def fail(self, reason: str) -> None:
        if self.error is None:
            self.error = reason


def _limit(value: Any, name: str, default: int) -> float:
    """A limit keyword: a positive int, or None for none."""
    if value is _DEFAULT:
        return default
    if value is None:
        return math.inf
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise ValueError(f"{name} must be a positive int or None")
    return value


def _page_pixel_limit(max_pixels: Any) -> float:
    """The per-page pixel limit: by default twice PIL.Image.MAX_IMAGE_PIXELS
    (past which Pillow refuses an image outright), read now."""
    if max_pixels is _DEFAULT:
        cap = _pillow.pixel_cap()
        return math.inf if cap is None else cap
    return _limit(max_pixels, "max_pixels", 0)


class _File:
    """A TIFF's directories, read and checked before any strip is: the chain
    of page directories followed to its end or its break, each page's
    layout and strip records, and the file-wide limits."""

    def __init__(self, file: Any, *, max_pixels: Any, max_file_pixels: Any, max_pages: Any, max_strips: Any,
                 max_strip_records: Any) -> None:
        self.name = getattr(file, "name", "<file>") if hasattr(file, "read") else os.fspath(file)
        self.max_pixels = _page_pixel_limit(max_pixels)
        limits = (_limit(max_file_pixels, "max_file_pixels", DEFAULT_MAX_FILE_PIXELS),
                  _limit(max_pages, "max_pages", DEFAULT_MAX_PAGES),
                  _limit(max_strips, "max_strips", DEFAULT_MAX_STRIPS),
                  _limit(max_strip_records, "max_strip_records", DEFAULT_MAX_STRIP_RECORDS))
        self.owned = not hasattr(file, "read")
        try:
            self.handle: IO[bytes] = open(self.name, "rb") if self.owned else file
        except OSError as error:
            raise TiffError(f"{self.name}: {error.strerror or error}") from error
        self.tif: tifffile.TiffFile | None = None
        self.tag_values: dict[tuple[int, int, int], Any] = {}  # read once per call, a text pages share too
        self.tag_bytes = 0
        try:
            self.size = self.handle.seek(0, os.SEEK_END)
            self._scan(*limits)
        except TiffError:
            self.close()
            raise
        except Exception as error:  # an unreadable file, whatever it holds
            self.close()
            raise TiffError(f"{self.name}: {_reason(error)}") from error

    def close(self) -> None:
        if self.tif is not None:
            self.tif.close()
            self.tif = None
        if self.owned:
            self.handle.close()

    def read(self, offset: int, count: int) -> bytes:
        """Bytes ``offset`` .. ``offset + count`` of the file, all of them."""
        if offset + count > self.size:
            raise ValueError(f"data at {offset} of {count} bytes runs past the end of the file ({self.size} bytes)")
        self.handle.seek(offset)
        data = self.handle.read(count)
        if len(data) != count:
            raise ValueError(f"data at {offset} of {count} bytes cut short")
        return data

    # -- the directories

    def _scan(self, max_file_pixels: float, max_pages: float, max_strips: float, max_records: float) -> None:
        head = self.read(0, min(self.size, 16))
        if head[:4] in (b"II*\0", b"MM\0*") and len(head) >= 8:
            self.big = False
        elif head[:4] in (b"II+\0", b"MM\0+") and head[4:8] in (b"\x08\0\0\0", b"\0\x08\0\0") and len(head) >= 16:
            self.big = True
        else:
            raise TiffError(f"{self.name}: {bifax.describe_file(head, self.size) or 'not a TIFF file'}")
        self.order = "<" if head[:2] == b"II" else ">"
        self.layouts: list[_Layout] = []
        self.broken: str | None = None  # why the chain breaks after the pages in layouts
        self._walk(head, max_pages)
        if not self.layouts and self.broken is None:
            raise TiffError(f"{self.name}: no pages")
        # In the order the WebAssembly reader checks them: one file, one message.
        records = sum(layout.records for layout in self.layouts)
        if records > max_records:
            raise TiffError(f"{self.name}: {records} strip records in the file, over the strip record limit of "
                            f"{max_records}")
        total = sum(layout.width * layout.height for layout in self.layouts)
        if total > max_file_pixels:
            raise TiffError(f"{self.name}: the file's pages announce {total} pixels, over the file pixel limit of "
                            f"{max_file_pixels}")
        for layout in self.layouts:
            self._strips(layout, max_strips)
        self._shared_strips()

    def _walk(self, head: bytes, max_pages: float) -> None:
        big, order = self.big, self.order
        count_format, entry_format, link_format = ("Q", "HHQQ", "Q") if big else ("H", "HHII", "I")
        count_size, entry_size, link_size = (8, 20, 8) if big else (2, 12, 4)
        (offset,) = struct.unpack_from(order + link_format, head, 8 if big else 4)
        seen: set[int] = set()
        # Directories that do not overlap fit in the file together; overlapping
        # ones could make a small file cost a scan of 65535 entries per page.
        directory_bytes = 0
        while offset != 0:
            number = len(self.layouts) + 1
            if number > max_pages:
                raise TiffError(f"{self.name}: more than {max_pages} pages, over the page limit")
            if offset in seen:
                self.broken = f"its directory at {offset} is that of an earlier page (damaged)"
                return
            if offset + count_size > self.size:
                self.broken = f"its directory at {offset} lies outside the file (cut short or damaged)"
                return
            seen.add(offset)
            (entries,) = struct.unpack(order + count_format, self.read(offset, count_size))
            start = offset + count_size
            if start + entries * entry_size + link_size > self.size:
                self.broken = f"its directory at {offset} runs past the end of the file (cut short or damaged)"
                return
            directory_bytes += count_size + entries * entry_size + link_size
            if directory_bytes > self.size:
                self.broken = f"its directory at {offset} overlaps another (damaged)"
                return
            block = self.read(start, entries * entry_size + link_size)
            fields: dict[int, tuple[int, int, int]] = {}
            for index, (code, kind, count, value) in enumerate(struct.iter_unpack(order + entry_format,
                                                                                  block[:-link_size])):
                if code not in _READ_TAGS or code in fields or kind not in _SIZES:
                    continue
                inline = count * _SIZES[kind] <= link_size
                # A value that fits lies in the entry, after code, type and count.
                fields[code] = (kind, count, start + index * entry_size + 4 + link_size if inline else value)
            self.layouts.append(self._layout(number, fields))
            (offset,) = struct.unpack(order + link_format, block[-link_size:])

    def _values(self, kind: int, count: int, where: int) -> np.ndarray:
        """The numbers of a field, in its type."""
        data = self.read(where, count * _SIZES[kind])
        return np.frombuffer(data, self.order + _NUMPY[kind])

    def _number(self, layout: _Layout, code: int, default: int | None = None) -> int | None:
        """The first value of an integer field, ``default`` when it is absent."""
        if code not in layout.entries:
            return default
        kind, count, where = layout.entries[code]
        if kind not in _INTEGERS or count < 1:
            raise ValueError(f"tag {code} holds no number (type {kind}, {count} values)")
        return int(self._values(kind, 1, where)[0])

    def _layout(self, number: int, entries: dict[int, tuple[int, int, int]]) -> _Layout:
        layout = _Layout(number, entries)
        try:
            layout.width = self._number(layout, IMAGE_WIDTH, 0) or 0
            layout.height = self._number(layout, IMAGE_LENGTH, 0) or 0
            layout.compression = self._number(layout, COMPRESSION, 1) or 0
            layout.photometric = self._number(layout, PHOTOMETRIC, MIN_IS_WHITE) or 0
        except ValueError as error:
            layout.fail(str(error))
        tiled = TILE_OFFSETS in entries
        offsets = entries.get(TILE_OFFSETS if tiled else STRIP_OFFSETS)
        layout.records = offsets[1] if offsets else 0
        if not (layout.width and layout.height and offsets):
            layout.fail(f"no image ({layout.width}x{layout.height}, {layout.records} strips)")
        return layout

    def _strips(self, layout: _Layout, max_strips: float) -> None:
        """Checks a page's size and reads its strip records (a page past a
        limit keeps none)."""
        if layout.error:
            return
        width, height, entries = layout.width, layout.height, layout.entries
        if width * height > self.max_pixels:
            layout.fail(f"page of {width} \u00d7 {height} pixels is over the pixel limit of {self.max_pixels}")
            return
        if layout.records > max_strips:
            layout.fail(f"{layout.records} strips, over the strip limit of {max_strips} per page")
            return
        tiled = TILE_OFFSETS in entries
        offsets_tag, counts_tag = (TILE_OFFSETS, TILE_BYTE_COUNTS) if tiled else (STRIP_OFFSETS, STRIP_BYTE_COUNTS)
        try:
            if layout.streams:
                self._check_stream_layout(layout)
            if counts_tag not in entries:
                raise ValueError(f"no {'TileByteCounts' if tiled else 'StripByteCounts'}")
            fields = [entries[offsets_tag], entries[counts_tag]]
            for kind, _, _ in fields:
                if kind not in _INTEGERS:
                    raise ValueError(f"strip records of type {kind}, not integers")
            if fields[0][1] != fields[1][1]:
                raise ValueError(f"{fields[0][1]} strip offsets, {fields[1][1]} byte counts")
            offsets, counts = (self._values(*field).astype(np.uint64) for field in fields)
        except ValueError as error:
            layout.fail(str(error))
            return
        ends = offsets + counts
        outside = np.flatnonzero((ends > self.size) | (ends < offsets))
        if outside.size:
            index = int(outside[0])
            layout.fail(f"strip {index + 1} at {offsets[index]} of {counts[index]} bytes runs past the end of the "
                        f"file ({self.size} bytes)")
            return
        if not layout.streams and int(counts.sum()) > self.size:
            # Another compression's strips go to its decoder all together.
            layout.fail(f"its strips take {int(counts.sum())} bytes, more than the file's {self.size}")
            return
        layout.offsets, layout.counts = offsets, counts

    def _check_stream_layout(self, layout: _Layout) -> None:
        """Raises ValueError where a page of streams is laid out as none can be."""
        entries = layout.entries
        tiles = [name for code, name in ((TILE_WIDTH, "TileWidth"), (TILE_LENGTH, "TileLength"),
                                         (TILE_OFFSETS, "TileOffsets"), (TILE_BYTE_COUNTS, "TileByteCounts"))
                 if code in entries]
        if tiles:
            raise ValueError(f"tile tags ({', '.join(tiles)}); a page of streams has strips")
        if layout.photometric not in (MIN_IS_WHITE, MIN_IS_BLACK):
            raise ValueError(f"PhotometricInterpretation {layout.photometric} is not bi-level")
        samples = self._number(layout, SAMPLES_PER_PIXEL, 1)
        bits = self._number(layout, BITS_PER_SAMPLE, 1)
        if samples != 1 or bits != 1:
            raise ValueError(f"{samples} samples of {bits} bits per pixel; a stream has 1 of 1")
        rows = self.rows_per_strip(layout)
        expected = -(-layout.height // rows)
        if layout.records != expected:
            raise ValueError(f"{layout.records} strips, {expected} expected from {layout.height} rows of {rows}")

    def rows_per_strip(self, layout: _Layout) -> int:
        rows = self._number(layout, ROWS_PER_STRIP, layout.height) or layout.height
        return min(rows, layout.height)

    def _shared_strips(self) -> None:
        """Refuses pages whose strips are those of an earlier page, and pages
        of streams whose strips overlap another strip: a real file places
        each strip on its own, so every byte of it is read and decoded at
        most once per call.  A strip repeated within a page is allowed
        (decoded once).  Other compressions' strips may overlap a little
        where a writer got a byte count wrong; their decoders take the page
        whole, bounded by the file's size."""
        pages, indices, offsets, counts = [], [], [], []
        for number, layout in enumerate(self.layouts):
            if layout.offsets is not None and layout.counts is not None:
                used = np.flatnonzero(layout.counts)
                pages.append(np.full(used.size, number))
                indices.append(used)
                offsets.append(layout.offsets[used])
                counts.append(layout.counts[used])
        if not pages:
            return
        page, index, offset, count = (np.concatenate(parts) for parts in (pages, indices, offsets, counts))
        order = np.lexsort((index, page, count, offset))
        page, index, offset, count = page[order], index[order], offset[order], count[order]
        first = np.ones(page.size, bool)  # the first record of each distinct strip
        first[1:] = (offset[1:] != offset[:-1]) | (count[1:] != count[:-1])
        owner = page[np.maximum.accumulate(np.where(first, np.arange(page.size), 0))]
        faults: dict[int, str] = {}
        for at in np.flatnonzero(owner != page):
            faults.setdefault(int(page[at]), f"strip {index[at] + 1} is a strip of page {owner[at] + 1}; pages do "
                                             "not share strips")
        # Distinct strips in file order: each must begin at or after the end
        # of all before it; where not, the later page of the two is at fault.
        streams = np.array([layout.streams for layout in self.layouts])
        first &= streams[page]
        starts, ends, owners, which = offset[first], offset[first] + count[first], page[first], index[first]
        reach = np.maximum.accumulate(ends)
        holder = np.maximum.accumulate(np.where(ends == reach, np.arange(ends.size), 0))
        for at in np.flatnonzero(starts[1:] < reach[:-1]) + 1:
            other = holder[at - 1]
            culprit, strip = (owners[at], which[at]) if owners[at] >= owners[other] else (owners[other], which[other])
            faults.setdefault(int(culprit), f"strip {strip + 1} overlaps another strip (damaged)")
        for number, reason in faults.items():
            layout = self.layouts[number]
            layout.fail(reason)
            layout.offsets = layout.counts = None

    # -- a page's parts

    def tags(self, layout: _Layout) -> dict[int, tuple[int, Any]]:
        """The page's descriptive tags, code -> (type, value)."""
        tags = {}
        for code in DESCRIPTIVE_TAGS:
            if code not in layout.entries:
                continue
            kind, count, where = layout.entries[code]
            key = (kind, count, where)
            if key not in self.tag_values:
                size = count * _SIZES[kind]
                if size > MAX_TAG_BYTES:
                    raise ValueError(f"tag {code}: {size} bytes, over {MAX_TAG_BYTES} for one tag")
                # Values of their own fit in the file together; values that
                # overlap could make a small file read and hold gigabytes.
                if self.tag_bytes + size > self.size:
                    raise ValueError(f"tag {code}: its value overlaps those of other pages (damaged)")
                self.tag_bytes += size
                self.tag_values[key] = self._tag_value(kind, count, where)
            tags[code] = (kind, self.tag_values[key])
        return tags

    def _tag_value(self, kind: int, count: int, where: int) -> Any:
        if kind in (ASCII, BYTE, SBYTE, UNDEFINED):
            data = self.read(where, count)
            return data[:-1] if kind == ASCII and data.endswith(b"\0") else data
        values = tuple(self._values(kind, count, where).tolist())
        return values[0] if len(values) == 1 else values

    def resolution(self, tags: dict[int, tuple[int, Any]]) -> tuple[float, float] | None:
        """Dots per inch from a page's tags; None where they give none that
        is positive and finite, or no absolute unit."""
        unit = tags.get(RESOLUTION_UNIT, (SHORT, _INCH))[1]
        per_inch = {_INCH: 1.0, _CENTIMETRE: 2.54}.get(unit if isinstance(unit, int) else -1)
        values = []
        for code in (X_RESOLUTION, Y_RESOLUTION):
            kind, value = tags.get(code, (0, None))
            if kind in (RATIONAL, SRATIONAL) and isinstance(value, tuple) and len(value) == 2:
                value = value[0] / value[1] if value[1] else None
            if not isinstance(value, (int, float)) or not (0 < value < math.inf):
                return None
            values.append(value)
        if per_inch is None:
            return None
        return values[0] * per_inch, values[1] * per_inch

    def decode(self, layout: _Layout, threshold: int, dither: bool) -> tuple[np.ndarray | None, Exception | None]:
        """The page's pixels, or its rows before the fault and the error."""
        if layout.streams:
            try:
                return self._decode_streams(layout)
            except MemoryError:  # only with the pixel limit lifted
                return None, TiffError(f"page {layout.number}: not enough memory for {layout.width} × "
                                       f"{layout.height} pixels")
        try:
            return self._decode_other(layout, threshold, dither), None
        except Exception as error:  # the container reader and Pillow fail in many ways on damaged data
            return None, TiffError(f"page {layout.number}: {_reason(error)}")

    def _decode_streams(self, layout: _Layout) -> tuple[np.ndarray | None, Exception | None]:
        """A page whose strips are streams, each decoded by bifax with a
        pixel cap of the rows the tags give it; a strip repeated in the page
        is decoded once."""
        assert layout.offsets is not None and layout.counts is not None
        width, height = layout.width, layout.height
        rows_per_strip = self.rows_per_strip(layout)
        strips = layout.records
        if strips == 1:  # the page is the strip's image, no copy
            key = (int(layout.offsets[0]), int(layout.counts[0]), height)
            image, error = self._decode_strip(key, width, height, f"page {layout.number}: ")
            return (None if image is None else self._stored(image, layout)), error
        pixels = np.empty((height, width), bool)
        placed: dict[tuple[int, int, int], int] = {}  # (offset, count, rows) -> the row where it was decoded to
        top = 0
        for index in range(strips):
            rows = min(rows_per_strip, height - top)
            key = (int(layout.offsets[index]), int(layout.counts[index]), rows)
            where = f"page {layout.number}: " + (f"strip {index + 1}: " if strips > 1 else "")
            if key in placed:
                pixels[top : top + rows] = pixels[placed[key] : placed[key] + rows]
            else:
                image, error = self._decode_strip(key, width, rows, where)
                if error is not None:
                    got = pixels[:top] if image is None else np.concatenate([pixels[:top], image])
                    return self._stored(got, layout), error
                pixels[top : top + rows] = image
                placed[key] = top
            top += rows
        return self._stored(pixels, layout), None

    @staticmethod
    def _stored(pixels: np.ndarray, layout: _Layout) -> np.ndarray:
        if layout.photometric == MIN_IS_BLACK:
            np.invert(pixels, out=pixels)
        return pixels

    def _decode_strip(self, key: tuple[int, int, int], width: int, rows: int,
                      where: str) -> tuple[np.ndarray | None, Exception | None]:
        offset, count, _ = key
        data = self.read(offset, count)
        fields = header.parse(data) if len(data) >= header.HEADER_LEN else None
        if fields is not None and header.refusal(fields) is None:
            if fields.width != width:
                return None, TiffError(f"{where}stream {fields.width} pixels wide, ImageWidth {width}")
            if fields.height < rows or (fields.height != rows and not fields.vlength):
                return None, TiffError(f"{where}stream of {fields.height} rows, {rows} expected")
        try:
            # The pixel cap is what the tags announce: decoding never holds
            # more, whatever height a VLENGTH stream puts in its header.
            image = bifax.decode(data, max_width=width, max_pixels=width * rows)
        except bifax.BifaxError as error:
            if error.code == bifax.LIMIT:
                text = f"{where}stream of more than {rows} rows, {rows} expected"
            elif not data:
                text = f"{where}a strip of no bytes: {bifax.strerror(error.code)}"
            else:
                text = f"{where}{error}"
            failure = bifax.BifaxError(error.code, error.consumed, error.rows, error.partial, message=text)
            return (error.partial if error.partial is not None and error.partial.ndim == 2
                    and error.partial.shape[1] == width else None), failure
        if image.shape[0] != rows:
            return image, TiffError(f"{where}stream of {image.shape[0]} rows, {rows} expected")
        return image, None

    def _decode_other(self, layout: _Layout, threshold: int, dither: bool) -> np.ndarray:
        """A page of another compression, by tifffile where it decodes it
        without extra packages, else by Pillow from a TIFF of that page alone."""
        if self.tif is None:
            self.handle.seek(0)  # the container reader takes the file from where it stands
            self.tif = tifffile.TiffFile(self.handle, name=os.path.basename(self.name))
        page = self.tif.pages[layout.number - 1]
        if _tifffile_decodes(page):
            pixels = _read_bilevel(page)
        else:
            pixels = _read_with_pillow(self, page, layout, threshold, dither)
        if pixels.shape != (layout.height, layout.width):
            # The decoders read a damaged directory otherwise than it was checked.
            raise ValueError(f"{pixels.shape[1]}x{pixels.shape[0]} pixels decoded, "
                             f"{layout.width}x{layout.height} announced (damaged)")
        return pixels


def _tifffile_decodes(page: tifffile.TiffPage) -> bool:
    """True for a bi-level page tifffile decodes without extra packages."""
    if page.bitspersample != 1 or page.samplesperpixel != 1:
        return False
    if int(page.photometric) not in (MIN_IS_WHITE, MIN_IS_BLACK):
        return False
    try:
        tifffile.TIFF.DECOMPRESSORS[page.compression]
    except KeyError:
        return False
    return True


def _read_bilevel(page: tifffile.TiffPage) -> np.ndarray:
    """A bi-level page that tifffile decodes: bit values as stored."""
    bits = page.asarray()
    pixels = np.asarray(bits, dtype=bool).reshape(page.imagelength, page.imagewidth)
    return ~pixels if int(page.photometric) == MIN_IS_BLACK else pixels


def _single_page(file: _File, page: tifffile.TiffPage, layout: _Layout) -> bytes:
    """The page alone, as a TIFF of its own: its decoding tags and data."""
    tags = {}
    for code, kind in _PILLOW_TAGS.items():
        tag = page.tags.get(code)
        if tag is not None:
            value = tag.value
            if isinstance(value, np.ndarray):  # ColorMap comes as a (3, n) array
                value = value.ravel().tolist()
            tags[code] = (kind, value if isinstance(value, (bytes, tuple, list)) else int(value))
    assert layout.offsets is not None and layout.counts is not None
    blocks = [file.read(int(offset), int(count)) for offset, count in zip(layout.offsets, layout.counts)]
    if TILE_OFFSETS in layout.entries:
        return _container([_Page(tags, blocks, TILE_OFFSETS, TILE_BYTE_COUNTS)], file.order)
    return _container([_Page(tags, blocks)], file.order)


def _read_with_pillow(file: _File, page: tifffile.TiffPage, layout: _Layout, threshold: int,
                      dither: bool) -> np.ndarray:
    from PIL import Image

    try:
        with Image.open(io.BytesIO(_single_page(file, page, layout)), formats=["TIFF"]) as image:
            image.load()
            return _pillow.to_bilevel(image, threshold=threshold, dither=dither)
    except Exception as error:  # Pillow's plugins fail in many ways on damaged data
        compression = layout.compression
        name = _kinds.COMPRESSION_NAMES.get(compression, "unknown")
        raise ValueError(f"Compression {compression} ({name}) not readable here: {error}") from error


def _reason(error: Exception) -> str:
    """An error's text: as it stands where it says what is wrong, with its
    kind where a damaged structure tripped up the container reader."""
    if isinstance(error, (ValueError, OSError, tifffile.TiffFileError)) and str(error):
        return str(error)
    return f"damaged TIFF structure ({type(error).__name__}: {error})"


def read_page(tif: tifffile.TiffFile, page: tifffile.TiffPage, *, threshold: int = 128,
              dither: bool = False) -> np.ndarray:
    """One page of a TIFF opened with tifffile, as a bool array, True =
    black: the file's directories are checked as iter_pages checks them.

    Raises ValueError (TiffError) naming the page and the fault.
    """
    file = _File(tif.filehandle, max_pixels=_DEFAULT, max_file_pixels=_DEFAULT, max_pages=_DEFAULT,
                 max_strips=_DEFAULT, max_strip_records=_DEFAULT)
    file.tif = tif  # the caller's, left open
    try:
        layouts = [layout for layout in file.layouts if layout.number == page.index + 1]
        if not layouts:
            raise TiffError(f"page {page.index + 1}: {file.broken or 'not in the chain of pages'}")
        (layout,) = layouts
        if layout.error is not None:
            raise TiffError(f"page {layout.number}: {layout.error}")
        pixels, error = file.decode(layout, threshold, dither)
        if error is not None:
            raise TiffError(str(error)) from error
        assert pixels is not None
        return pixels
    finally:
        file.tif = None


def quiet_container_reader() -> None:
    """Keeps the container reader's log to errors: it logs what it finds
    damaged, and the TiffError that follows says it again, naming the file
    and the page.  For programs, not for library callers' logging."""
    logging.getLogger("tifffile").setLevel(logging.ERROR)


PathOrFile = Union[str, "os.PathLike[str]", IO[bytes]]


def _pages(file: _File, *, threshold: int, dither: bool, decode: bool) -> Iterator[Page]:
    for layout in file.layouts:
        error: Exception | None = TiffError(f"page {layout.number}: {layout.error}") if layout.error else None
        tags: dict[int, tuple[int, Any]] = {}
        try:
            tags = file.tags(layout)
        except ValueError as fault:
            error = error or TiffError(f"page {layout.number}: {fault}")
        pixels = None
        if decode and error is None:
            pixels, error = file.decode(layout, threshold, dither)
        yield Page(layout.number, layout.width, layout.height, layout.compression, pixels, error,
                   file.resolution(tags), tags)
    if file.broken is not None:
        number = len(file.layouts) + 1
        yield Page(number, 0, 0, 0, None, TiffError(f"page {number}: {file.broken}"), None, {})


def iter_pages(path: PathOrFile, *, threshold: int = 128, dither: bool = False, decode: bool = True,
               max_pixels: int | None = _DEFAULT, max_file_pixels: int | None = DEFAULT_MAX_FILE_PIXELS,
               max_pages: int | None = DEFAULT_MAX_PAGES, max_strips: int | None = DEFAULT_MAX_STRIPS,
               max_strip_records: int | None = DEFAULT_MAX_STRIP_RECORDS) -> Iterator[Page]:
    """Every page of a TIFF on its own, in order, decoded one at a time (in
    the memory of about one page).

    The directory chain and every page's fields and strip records are read
    and the limits checked before the first page is decoded; file-wide
    faults (no TIFF at all, over ``max_file_pixels``, ``max_pages`` or
    ``max_strip_records``) raise TiffError before the first page.  A page
    at fault (damaged, over ``max_pixels`` or ``max_strips``) comes with its
    error and the rows decoded before the fault; the pages after it are
    still read.  A file cut short, or a chain of directories that breaks,
    gives every page before the break, then a Page for the page where it
    breaks with its error and no pixels.  ``decode=False`` gives every page
    with no pixels and an error only for container faults.

    ``max_pixels`` bounds one page (default: twice PIL.Image.MAX_IMAGE_PIXELS,
    read now); every limit is lifted by None.  Pages of streams (Compression
    34661 or 9) are decoded by bifax; a strip may repeat within a page
    (decoded once) but is never shared with another page nor overlaps
    another strip.  Pages in other compressions are read by tifffile or
    Pillow, grey or colour ones made bi-level as bifax.pillow.to_bilevel
    does with ``threshold`` and ``dither``.
    """
    file = _File(path, max_pixels=max_pixels, max_file_pixels=max_file_pixels, max_pages=max_pages,
                 max_strips=max_strips, max_strip_records=max_strip_records)
    return _closing(file, _pages(file, threshold=threshold, dither=dither, decode=decode))


def _closing(file: _File, pages: Iterator[Page]) -> Iterator[Page]:
    try:
        yield from pages
    finally:
        file.close()


def _over_total(file: _File, max_total_pixels: Any) -> None:
    """Raises TiffError when the pages a call returns together pass the limit."""
    limit = _limit(max_total_pixels, "max_total_pixels", DEFAULT_MAX_TOTAL_PIXELS)
    total = 0
    for layout in file.layouts:
        total += layout.width * layout.height
        if total > limit:
            file.close()
            raise TiffError(f"{file.name}: {total} pixels in pages 1 to {layout.number} are over the total pixel "
                            f"limit of {limit}")


def read_pages(path: PathOrFile, *, threshold: int = 128, dither: bool = False, decode: bool = True,
               max_pixels: int | None = _DEFAULT, max_total_pixels: int | None = DEFAULT_MAX_TOTAL_PIXELS,
               max_file_pixels: int | None = DEFAULT_MAX_FILE_PIXELS, max_pages: int | None = DEFAULT_MAX_PAGES,
               max_strips: int | None = DEFAULT_MAX_STRIPS,
               max_strip_records: int | None = DEFAULT_MAX_STRIP_RECORDS) -> list[Page]:
    """Every page, as iter_pages gives them, in one list; the pages together
    are bounded by ``max_total_pixels`` before any is decoded."""
    file = _File(path, max_pixels=max_pixels, max_file_pixels=max_file_pixels, max_pages=max_pages,
                 max_strips=max_strips, max_strip_records=max_strip_records)
    _over_total(file, max_total_pixels)
    return list(_closing(file, _pages(file, threshold=threshold, dither=dither, decode=decode)))


def read(path: PathOrFile, *, threshold: int = 128, dither: bool = False, max_pixels: int | None = _DEFAULT,
         max_total_pixels: int | None = DEFAULT_MAX_TOTAL_PIXELS,
         max_file_pixels: int | None = DEFAULT_MAX_FILE_PIXELS, max_pages: int | None = DEFAULT_MAX_PAGES,
         max_strips: int | None = DEFAULT_MAX_STRIPS,
         max_strip_records: int | None = DEFAULT_MAX_STRIP_RECORDS) -> list[np.ndarray]:
    """Every page of a TIFF file as a bool array, True = black.

    Pages of streams (Compression 34661 or 9) are decoded by bifax; others
    by tifffile or Pillow, grey or colour ones made bi-level as
    bifax.pillow.to_bilevel does with ``threshold`` and ``dither``.  The
    limits are those of iter_pages, and ``max_total_pixels`` bounds all
    pages together, checked before any is decoded.  Raises TiffError naming
    the file and the first page that cannot be read, with the decoder's
    text for a stream it refuses.
    """
    file = _File(path, max_pixels=max_pixels, max_file_pixels=max_file_pixels, max_pages=max_pages,
                 max_strips=max_strips, max_strip_records=max_strip_records)
    _over_total(file, max_total_pixels)
    pages: list[np.ndarray] = []
    for page in _closing(file, _pages(file, threshold=threshold, dither=dither, decode=True)):
        if page.error is not None:
            file.close()
            raise TiffError(f"{file.name}: {page.error}") from page.error
        assert page.pixels is not None
        pages.append(page.pixels)
    if not pages:
        raise TiffError(f"{file.name}: no pages")
    return pages


def page_sizes(file: PathOrFile) -> list[int]:
    """Bytes of image data of each page (its strips or tiles) of a TIFF
    file, given by name or as an open binary file."""
    opened = _File(file, max_pixels=None, max_file_pixels=None, max_pages=_DEFAULT, max_strips=None,
                   max_strip_records=_DEFAULT)
    try:
        sizes = []
        for layout in opened.layouts:
            if layout.error is not None or layout.counts is None:
                raise TiffError(f"{opened.name}: page {layout.number}: {layout.error}")
            sizes.append(int(layout.counts.sum()))
        if opened.broken is not None:
            raise TiffError(f"{opened.name}: page {len(opened.layouts) + 1}: {opened.broken}")
        return sizes
    finally:
        opened.close()


def dpi(path: PathOrFile) -> tuple[float, float] | None:
    """The first page's resolution in dots per inch, or None when its tags
    give none (or no unit)."""
    for page in iter_pages(path, decode=False, max_pixels=None, max_file_pixels=None):
        return page.resolution
    return None


def iter_streams(path: PathOrFile, **limits: Any) -> Iterator[tuple[str, str | None, bytes | None]]:
    """The pages of a TIFF for a report, one strip's bytes at a time:
    (title, description, stream bytes) per page, with a line per strip after
    the page's own where it has several.  A page of another compression, or
    a strip repeated within its page (described as the same stream as the
    first), comes with no bytes.  Takes the limits of iter_pages (with no
    per-page pixel limit by default: a report decodes with a cap of its
    own); a page at fault raises TiffError naming the file and the page,
    after the pages before it."""
    file = _File(path, **{"max_pixels": None, "max_file_pixels": _DEFAULT, "max_pages": _DEFAULT,
                          "max_strips": _DEFAULT, "max_strip_records": _DEFAULT, **limits})
    try:
        for layout in file.layouts:
            number = layout.number
            if layout.error is not None:
                raise TiffError(f"{file.name}: page {number}: {layout.error}")
            try:
                name = tifffile.COMPRESSION(layout.compression).name
            except ValueError:
                name = "unknown"
            described = f"{layout.width}x{layout.height}, Compression {layout.compression} ({name})"
            if not layout.streams or layout.offsets is None or layout.counts is None:
                yield f"page {number}", f"{described}, not made of streams", None
                continue
            blocks = list(zip(layout.offsets.tolist(), layout.counts.tolist()))
            if len(blocks) == 1:
                yield f"page {number}", described, file.read(*blocks[0])
                continue
            yield f"page {number}", f"{described}, {len(blocks)} strips", None
            first: dict[tuple[int, int], int] = {}
            for index, block in enumerate(blocks, 1):
                if block in first:
                    yield f"page {number} strip {index}", f"the same stream as strip {first[block]}", None
                else:
                    first[block] = index
                    yield f"page {number} strip {index}", None, file.read(*block)
        if file.broken is not None:
            raise TiffError(f"{file.name}: page {len(file.layouts) + 1}: {file.broken}")
    finally:
        file.close()


def streams(path: PathOrFile, **limits: Any) -> list[tuple[str, str | None, bytes | None]]:
    """iter_streams' sections in a list: all strips' bytes held at once
    (iter_streams holds one)."""
    return list(iter_streams(path, **limits))
