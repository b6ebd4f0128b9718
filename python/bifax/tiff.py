# SPDX-License-Identifier: MIT
"""TIFF pages whose strips are whole streams: Compression 34661 (JBIG) and
Compression 9 (the Internet fax profile's T.85 pages).

    pages = bifax.tiff.read("fax.tif")        # bool arrays, True = black
    bifax.tiff.write("out.tif", pages, compression="t85", resolution=(204, 196))

Each strip of such a page holds one complete stream of RowsPerStrip rows
(the last strip the rest); the pages are read with tifffile's container
API only (tags, strip offsets and byte counts) and every strip is decoded
by bifax. Pages in other compressions are read by tifffile where it can, by
Pillow otherwise (CCITT G3/G4, LZW), each handed over as a TIFF of that one
page. The writer builds the small classic TIFF container itself: one strip
per page, written under a temporary name and renamed when complete.
"""

from __future__ import annotations

import dataclasses
import fractions
import io
import logging
import math
import os
import struct
from typing import IO, Any, Iterable, Sequence

import numpy as np
import tifffile

import bifax

from . import _files, header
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
BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED = 1, 2, 3, 4, 5, 7
_PACK = {BYTE: "B", SHORT: "H", LONG: "I", RATIONAL: "I", UNDEFINED: "B"}

#: NewSubfileType bit: one page of a multi-page document.
_PAGE = 2
_INCH = 2

# Tags a page keeps when it is handed to Pillow on its own: what decoding
# needs, with integer values (plus the JPEG tables as bytes).
_PILLOW_TAGS = {
    IMAGE_WIDTH: LONG, IMAGE_LENGTH: LONG, BITS_PER_SAMPLE: SHORT, COMPRESSION: SHORT,
    PHOTOMETRIC: SHORT, 266: SHORT, SAMPLES_PER_PIXEL: SHORT, ROWS_PER_STRIP: LONG,
    284: SHORT, 292: LONG, 293: LONG, 317: SHORT, 320: SHORT, 338: SHORT, 339: SHORT,
    TILE_WIDTH: LONG, TILE_LENGTH: LONG, 347: UNDEFINED, 530: SHORT, 531: SHORT,
}


class TiffError(Exception):
    """A TIFF file or page that cannot be read; the message names the file
    and, where one is at fault, the page (from 1)."""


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


def _field(byteorder: str, kind: int, values: Any) -> tuple[int, bytes]:
    """Count and bytes of one field's values."""
    if kind in (ASCII, UNDEFINED, BYTE) and isinstance(values, (bytes, bytearray)):
        data = bytes(values) + (b"\0" if kind == ASCII else b"")
        return len(data), data
    values = [int(v) for v in (values if isinstance(values, Sequence) else [values])]
    count = len(values) // 2 if kind == RATIONAL else len(values)
    return count, struct.pack(f"{byteorder}{len(values)}{_PACK[kind]}", *values)


def _container(pages: Sequence[_Page], byteorder: str = "<") -> bytes:
    """A classic TIFF holding ``pages`` in order: each page's data blocks,
    then its IFD with the values that do not fit in an entry."""
    if byteorder not in ("<", ">"):
        raise ValueError('byteorder must be "<" or ">"')
    out = bytearray(b"II*\0" if byteorder == "<" else b"MM\0*")
    out += b"\0\0\0\0"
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
        if len(out) > 0xFFFFFFFF - 12 * len(tags) - 6:
            raise ValueError("pages too large for a classic TIFF (4 GiB)")
        struct.pack_into(f"{byteorder}I", out, next_pointer, len(out))
        ifd_at = len(out)
        extra_at = ifd_at + 2 + 12 * len(tags) + 4
        entries, extra = bytearray(), bytearray()
        for code in sorted(tags):
            kind, values = tags[code]
            count, data = _field(byteorder, kind, values)
            if len(data) <= 4:
                value = data.ljust(4, b"\0")
            else:
                value = struct.pack(f"{byteorder}I", extra_at + len(extra))
                extra += data + b"\0" * (len(data) % 2)
            entries += struct.pack(f"{byteorder}HHI", code, kind, count) + value
        out += struct.pack(f"{byteorder}H", len(tags)) + entries
        next_pointer = len(out)
        out += b"\0\0\0\0" + extra
    return bytes(out)


def _rational(value: float) -> tuple[int, int]:
    """A positive number as a TIFF RATIONAL (numerator, denominator)."""
    if isinstance(value, bool) or not isinstance(value, (int, float, fractions.Fraction)):
        raise TypeError(f"a resolution must be a number (got {value!r})")
    if not (value > 0 and math.isfinite(value)):
        raise ValueError(f"a resolution must be positive (got {value!r})")
    fraction = fractions.Fraction(value).limit_denominator(10000)
    if fraction.numerator > 0xFFFFFFFF or fraction.numerator == 0:
        raise ValueError(f"resolution {value!r} out of range")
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


def to_bytes(
    pages: Iterable[Any],
    *,
    compression: str = "jbig",
    resolution: float | tuple[float, float] | None = None,
    byteorder: str = "<",
    _photometric: int = MIN_IS_WHITE,
    _rows_per_strip: int | None = None,
    **encode_keywords: Any,
) -> bytes:
    """The TIFF file that write() writes, as bytes.

    ``_photometric`` (MinIsBlack pages, stored inverted) and
    ``_rows_per_strip`` (several streams per page) exist to test readers.
    """
    if compression not in COMPRESSIONS:
        raise ValueError(f"compression must be one of {', '.join(COMPRESSIONS)} (got {compression!r})")
    if _photometric not in (MIN_IS_WHITE, MIN_IS_BLACK):
        raise ValueError("photometric must be 0 (MinIsWhite) or 1 (MinIsBlack)")
    arrays = [_pillow.as_page(page) for page in pages]
    if not arrays:
        raise ValueError("no pages to write")
    shared = _resolution_tags(resolution)
    ifds = []
    for number, page in enumerate(arrays):
        height, width = page.shape
        rows_per_strip = min(_rows_per_strip or height, height) if height else 1
        stored = ~page if _photometric == MIN_IS_BLACK else page
        strips = [
            bifax.encode(stored[top : top + rows_per_strip], **encode_keywords)
            for top in range(0, height, rows_per_strip)
        ] if height and width else []
        if not strips:
            raise ValueError(f"page {number + 1} is empty ({width}x{height})")
        tags = {
            NEW_SUBFILE_TYPE: (LONG, _PAGE),
            IMAGE_WIDTH: (LONG, width),
            IMAGE_LENGTH: (LONG, height),
            BITS_PER_SAMPLE: (SHORT, 1),
            COMPRESSION: (SHORT, COMPRESSIONS[compression]),
            PHOTOMETRIC: (SHORT, _photometric),
            SAMPLES_PER_PIXEL: (SHORT, 1),
            ROWS_PER_STRIP: (LONG, rows_per_strip),
            PAGE_NUMBER: (SHORT, (number, len(arrays))),
            **shared,
        }
        ifds.append(_Page(tags, strips))
    return _container(ifds, byteorder)


def write(
    path: str | os.PathLike[str],
    pages: Iterable[Any],
    *,
    compression: str = "jbig",
    resolution: float | tuple[float, float] | None = None,
    **keywords: Any,
) -> int:
    """Writes ``pages`` (bool arrays, True = black; or what bifax.encode
    takes) as a multi-page TIFF, one stream per page, MinIsWhite.

    ``compression`` is "jbig" (34661) or "t85" (9); ``resolution`` in dots
    per inch, one number or an (x, y) pair; other keywords go to
    bifax.encode. The file appears under ``path`` only once complete and
    synced. Returns the bytes written.
    """
    data = to_bytes(pages, compression=compression, resolution=resolution, **keywords)
    return _files.write_atomically(path, data)


# ---- reading -------------------------------------------------------------------


def _read_block(tif: tifffile.TiffFile, offset: int, count: int) -> bytes:
    """Bytes ``offset`` .. ``offset + count`` of the file, all of them."""
    handle = tif.filehandle
    if offset + count > handle.size:
        raise ValueError(f"data at {offset} of {count} bytes runs past the end of the file ({handle.size} bytes)")
    handle.seek(offset)
    data = handle.read(count)
    if len(data) != count:
        raise ValueError(f"data at {offset} of {count} bytes cut short")
    return data


def _strip_rows(page: tifffile.TiffPage) -> int:
    rows = page.tags.valueof(ROWS_PER_STRIP)
    return page.imagelength if rows is None else min(int(rows), page.imagelength)


def _read_streams(tif: tifffile.TiffFile, page: tifffile.TiffPage) -> np.ndarray:
    """A page whose strips are streams, decoded by bifax and stacked."""
    photometric = int(page.photometric)
    if photometric not in (MIN_IS_WHITE, MIN_IS_BLACK):
        raise ValueError(f"PhotometricInterpretation {photometric} is not bi-level")
    if page.samplesperpixel != 1 or page.bitspersample != 1:
        raise ValueError(f"{page.samplesperpixel} samples of {page.bitspersample} bits per pixel; a stream has 1 of 1")
    if page.is_tiled:
        raise ValueError("tiled; a page of streams has strips")
    width, length = page.imagewidth, page.imagelength
    rows_per_strip = _strip_rows(page)
    strips = math.ceil(length / rows_per_strip)
    offsets, counts = page.dataoffsets, page.databytecounts
    if len(offsets) != strips or len(counts) != strips:
        raise ValueError(f"{len(offsets)} strips, {strips} expected from {length} rows of {rows_per_strip}")
    parts = []
    for index, (offset, count) in enumerate(zip(offsets, counts)):
        where = f"strip {index + 1}: " if strips > 1 else ""
        rows = min(rows_per_strip, length - index * rows_per_strip)
        data = _read_block(tif, offset, count)
        fields = header.parse(data) if len(data) >= header.HEADER_LEN else None
        if fields is not None and header.refusal(fields) is None:
            if fields.width != width:
                raise ValueError(f"{where}stream {fields.width} pixels wide, ImageWidth {width}")
            if fields.height < rows or (fields.height != rows and not fields.vlength):
                raise ValueError(f"{where}stream of {fields.height} rows, {rows} expected")
        try:
            # The pixel cap is what the tags announce: decoding never holds
            # more, whatever height a VLENGTH stream puts in its header.
            image = bifax.decode(data, max_width=width, max_pixels=width * rows)
        except bifax.BifaxError as error:
            raise ValueError(f"{where}{error}") from error
        if image.shape[0] != rows:
            raise ValueError(f"{where}stream of {image.shape[0]} rows, {rows} expected")
        parts.append(image)
    pixels = np.concatenate(parts) if len(parts) > 1 else parts[0]
    return ~pixels if photometric == MIN_IS_BLACK else pixels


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


def _single_page(tif: tifffile.TiffFile, page: tifffile.TiffPage) -> bytes:
    """The page alone, as a TIFF of its own: its decoding tags and data."""
    tags = {}
    for code, kind in _PILLOW_TAGS.items():
        tag = page.tags.get(code)
        if tag is not None:
            value = tag.value
            if isinstance(value, np.ndarray):  # ColorMap comes as a (3, n) array
                value = value.ravel().tolist()
            tags[code] = (kind, value if isinstance(value, (bytes, tuple, list)) else int(value))
    blocks = [_read_block(tif, offset, count) for offset, count in zip(page.dataoffsets, page.databytecounts)]
    if page.is_tiled:
        return _container([_Page(tags, blocks, TILE_OFFSETS, TILE_BYTE_COUNTS)], tif.byteorder)
    return _container([_Page(tags, blocks)], tif.byteorder)


def _read_with_pillow(tif: tifffile.TiffFile, page: tifffile.TiffPage, threshold: int, dither: bool) -> np.ndarray:
    from PIL import Image

    try:
        with Image.open(io.BytesIO(_single_page(tif, page)), formats=["TIFF"]) as image:
            image.load()
            return _pillow.to_bilevel(image, threshold=threshold, dither=dither)
    except Exception as error:  # Pillow's plugins fail in many ways on damaged data
        name = getattr(page.compression, "name", str(page.compression))
        raise ValueError(f"Compression {int(page.compression)} ({name}) not readable here: {error}") from error


def read_page(
    tif: tifffile.TiffFile, page: tifffile.TiffPage, *, threshold: int = 128, dither: bool = False
) -> np.ndarray:
    """One page of an open TIFF as a bool array, True = black.

    Raises ValueError naming the fault (not the file or the page).
    """
    if page.imagewidth == 0 or page.imagelength == 0 or not len(page.dataoffsets):
        raise ValueError(f"no image ({page.imagewidth}x{page.imagelength}, {len(page.dataoffsets)} strips)")
    cap = _pillow.pixel_cap()
    if cap is not None and page.imagewidth * page.imagelength > cap:
        raise ValueError(
            f"{page.imagewidth}x{page.imagelength} pixels, more than {cap} (twice PIL.Image.MAX_IMAGE_PIXELS)"
        )
    if page.compression in (JBIG, T85):
        return _read_streams(tif, page)
    if _tifffile_decodes(page):
        return _read_bilevel(page)
    return _read_with_pillow(tif, page, threshold, dither)


def _reason(error: Exception) -> str:
    """An error's text: as it stands where it says what is wrong, with its
    kind where a damaged structure tripped up the container reader."""
    if isinstance(error, (ValueError, OSError, tifffile.TiffFileError)) and str(error):
        return str(error)
    return f"damaged TIFF structure ({type(error).__name__}: {error})"


def _pages(tif: tifffile.TiffFile) -> list[tifffile.TiffPage]:
    """The pages of a file, once the chain of page directories has been
    followed to its end.  The container reader stops quietly at a directory
    offset that points nowhere, so a file cut short would read as one with
    fewer pages, and it follows a chain that loops back forever."""
    handle = tif.filehandle
    size = handle.size
    order = tif.byteorder
    big = tif.is_bigtiff
    count_format, entry_size, offset_format = ("Q", 20, "Q") if big else ("H", 12, "I")
    handle.seek(8 if big else 4)
    (offset,) = struct.unpack(order + offset_format, handle.read(struct.calcsize(offset_format)))
    seen: set[int] = set()
    while offset != 0:
        page = len(seen) + 1
        count_size = struct.calcsize(count_format)
        if offset in seen:
            raise ValueError(f"page {page}: its directory at {offset} is that of an earlier page (damaged)")
        if offset + count_size > size:
            raise ValueError(f"page {page}: its directory at {offset} lies outside the file (cut short or damaged)")
        seen.add(offset)
        handle.seek(offset)
        (entries,) = struct.unpack(order + count_format, handle.read(count_size))
        next_at = offset + count_size + entries * entry_size
        if next_at + struct.calcsize(offset_format) > size:
            raise ValueError(f"page {page}: its directory at {offset} runs past the end of the file (cut short)")
        handle.seek(next_at)
        (offset,) = struct.unpack(order + offset_format, handle.read(struct.calcsize(offset_format)))
    pages = list(tif.pages)
    if len(seen) != len(pages):
        raise ValueError(f"{len(seen)} page directories, of which {len(pages)} could be read")
    return pages


def quiet_container_reader() -> None:
    """Keeps the container reader's log to errors: it logs what it finds
    damaged, and the TiffError that follows says it again, naming the file
    and the page.  For programs, not for library callers' logging."""
    logging.getLogger("tifffile").setLevel(logging.ERROR)


def read(path: str | os.PathLike[str], *, threshold: int = 128, dither: bool = False) -> list[np.ndarray]:
    """Every page of a TIFF file as a bool array, True = black.

    Pages of streams (Compression 34661 or 9) are decoded by bifax; others
    by tifffile or Pillow, grey or colour ones made bi-level as
    bifax.pillow.to_bilevel does with ``threshold`` and ``dither``.
    Raises TiffError naming the file and the page for anything unreadable,
    with the decoder's text for a stream it refuses.
    """
    name = os.fspath(path)
    try:
        tif = tifffile.TiffFile(name)
    except Exception as error:  # tifffile fails in many ways on damaged files
        raise TiffError(f"{name}: {_reason(error)}") from error
    with tif:
        pages: list[np.ndarray] = []
        try:
            chain = _pages(tif)
        except Exception as error:
            raise TiffError(f"{name}: {_reason(error)}") from error
        try:
            for page in chain:
                pages.append(read_page(tif, page, threshold=threshold, dither=dither))
        except Exception as error:
            raise TiffError(f"{name}: page {len(pages) + 1}: {_reason(error)}") from error
    if not pages:
        raise TiffError(f"{name}: no pages")
    return pages


def page_sizes(file: str | os.PathLike[str] | IO[bytes]) -> list[int]:
    """Bytes of image data of each page (its strips or tiles) of a TIFF
    file, given by name or as an open binary file."""
    with tifffile.TiffFile(file if hasattr(file, "read") else os.fspath(file)) as tif:
        return [int(sum(page.databytecounts)) for page in _pages(tif)]


def dpi(path: str | os.PathLike[str]) -> tuple[float, float] | None:
    """The first page's resolution in dots per inch, or None when its tags
    give none (or no unit)."""
    with tifffile.TiffFile(os.fspath(path)) as tif:
        tags = tif.pages[0].tags
        unit = tags.valueof(RESOLUTION_UNIT, _INCH)
        values = [tags.valueof(code) for code in (X_RESOLUTION, Y_RESOLUTION)]
    per_inch = {_INCH: 1.0, 3: 2.54}.get(int(unit))
    if per_inch is None or any(not value or not value[1] for value in values):
        return None
    x, y = (value[0] / value[1] * per_inch for value in values)
    return (x, y) if x > 0 and y > 0 else None


def streams(path: str | os.PathLike[str]) -> list[tuple[str, str | None, bytes | None]]:
    """The pages of a TIFF for a report: (title, description, stream bytes)
    per page, with a line per strip after the page's own where it has
    several, and no bytes for a page of another compression."""
    name = os.fspath(path)
    sections: list[tuple[str, str | None, bytes | None]] = []
    try:
        with tifffile.TiffFile(name) as tif:
            for number, page in enumerate(_pages(tif), 1):
                compression = int(page.compression)
                kind = getattr(page.compression, "name", "unknown")
                described = f"{page.imagewidth}x{page.imagelength}, Compression {compression} ({kind})"
                blocks = list(zip(page.dataoffsets, page.databytecounts))
                if compression not in (JBIG, T85):
                    sections.append((f"page {number}", described + ", not made of streams", None))
                elif len(blocks) == 1:
                    sections.append((f"page {number}", described, _read_block(tif, *blocks[0])))
                else:
                    sections.append((f"page {number}", f"{described}, {len(blocks)} strips", None))
                    for index, block in enumerate(blocks, 1):
                        sections.append((f"page {number} strip {index}", None, _read_block(tif, *block)))
    except Exception as error:  # tifffile fails in many ways on damaged files
        where = f"page {int(sections[-1][0].split()[1]) + 1}: " if sections else ""
        raise TiffError(f"{name}: {where}{_reason(error)}") from error
    return sections
