# SPDX-License-Identifier: MIT
"""Bi-level image compression in the T.85 fax profile of JBIG.

    import bifax
    data = bifax.encode(image)           # 2-D bool/integer array or Pillow "1" image
    image = bifax.decode(data)           # (height, width) bool array, True = black
    bifax.info(data)["markers"]          # header fields and marker segments

Decoding never sizes memory from the height a stream announces: rows are
collected as they arrive and decoding stops with BifaxError (code LIMIT)
once width x rows would pass ``max_pixels``.  All codec work runs with the
GIL released, so threads decode in parallel.
"""
from __future__ import annotations

import signal as _signal
import sys as _sys


def _interrupted_while_loading(signum: int, frame: object) -> None:
    import os

    os.write(2, b"bifax: interrupted\n")
    os._exit(130)


# Loaded for ``python3 -m bifax``: Ctrl-C while the package's modules load
# ends the program as it does later, in one line with status 130, not in a
# traceback.  Nothing is written yet, so there is nothing to clean up; the
# usual handling is back at the end of this module.
if _sys.argv[:1] == ["-m"] and _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler:
    _signal.signal(_signal.SIGINT, _interrupted_while_loading)

import struct
from typing import Any, Optional, Union

import numpy as np

from . import _bifax
from ._kinds import describe_file

__all__ = [
    "BifaxError",
    "Decoder",
    "decode",
    "describe_file",
    "encode",
    "info",
    "library_version",
    "strerror",
    "DEFAULT_MAX_PIXELS",
]

__version__: str = _bifax.version()
#: The package's version, "MAJOR.MINOR.PATCH" (that of the C library it holds).
version: str = __version__

# Result codes: those of the library, and LIMIT for a decode stopped by the
# pixel limit.
OK = 0x00
INTERRUPTED = 0x10
MORE_INPUT = 0x20
NO_MEMORY = 0x30
ABORTED = 0x40
BAD_MARKER = 0x50
INVALID = 0x60
UNSUPPORTED = 0x70
INVALID_D_BELOW_DL = 0x61
INVALID_FILL = 0x62
INVALID_ORDER = 0x63
INVALID_OPTIONS = 0x64
INVALID_P_ZERO = 0x65
INVALID_XD_ZERO = 0x66
INVALID_YD_ZERO = 0x67
INVALID_L0_ZERO = 0x68
INVALID_MX = 0x69
INVALID_ATMOVE = 0x6B
INVALID_NEWLEN_HEIGHT = 0x6C
INVALID_NEWLEN = 0x6D
INVALID_STRIPE_DATA = 0x6E
UNSUPPORTED_DL = 0x78
UNSUPPORTED_D = 0x79
UNSUPPORTED_P = 0x7A
UNSUPPORTED_MY = 0x7B
UNSUPPORTED_OPTIONS = 0x7D
UNSUPPORTED_ATMOVE = 0x7E
LIMIT: int = _bifax.LIMIT

# Header option bits.
LRLTWO = 0x40
VLENGTH = 0x20
TPDON = 0x10
TPBON = 0x08
DPON = 0x04
DPPRIV = 0x02
DPLAST = 0x01

#: Bytes of a stream's header.
HEADER_BYTES = 20

# Pillow's own limit when Pillow is absent.
DEFAULT_MAX_PIXELS = 89478485
MAX_DIMENSION = 2**32 - 1

Buffer = Union[bytes, bytearray, memoryview, Any]


def library_version() -> str:
    """The C library's version, "MAJOR.MINOR.PATCH" (equal to ``__version__``)."""
    return _bifax.version()


def strerror(code: int) -> str:
    """Text of a result code (the library's, or the pixel limit's)."""
    if code == LIMIT:
        return "image larger than the pixel limit"
    return _bifax.strerror(code)


class BifaxError(Exception):
    """A stream that could not be decoded.

    Attributes: ``code`` (result code, e.g. ``MORE_INPUT`` for a stream
    that ended early, ``LIMIT`` for one stopped by the pixel limit),
    ``consumed`` (stream bytes used), ``rows`` (rows delivered) and
    ``partial`` (rows delivered, in the form the call returns).
    """

    def __init__(self, code: int, consumed: int, rows: int, partial: Optional[np.ndarray] = None,
                 detail: str = "", *, message: Optional[str] = None) -> None:
        text = strerror(code)
        super().__init__(message if message is not None else f"{text}: {detail}" if detail else text)
        self.code = code
        self.consumed = consumed
        self.rows = rows
        self.partial = partial


def _pixel_limit(max_pixels: Optional[int]) -> int:
    """The limit the core takes: 0 for none; by default Pillow's, read now."""
    if max_pixels is _DEFAULT:
        try:
            from PIL import Image
        except ImportError:
            return DEFAULT_MAX_PIXELS
        limit = Image.MAX_IMAGE_PIXELS
        return 0 if limit is None else int(limit)
    if max_pixels is None:
        return 0
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, int) or max_pixels < 1:
        raise ValueError("max_pixels must be a positive int or None")
    return max_pixels


def _max_width(max_width: int) -> int:
    if isinstance(max_width, bool) or not isinstance(max_width, int) or not 0 <= max_width <= MAX_DIMENSION:
        raise ValueError(f"max_width must be 0 .. {MAX_DIMENSION}")
    return max_width


class _Default:
    def __repr__(self) -> str:
        return "<PIL.Image.MAX_IMAGE_PIXELS>"


_DEFAULT: Any = _Default()


def _head(data: Buffer) -> tuple[bytes, int]:
    """The first bytes of a buffer (enough for a header) and its length."""
    view = memoryview(data)
    if view.ndim != 1 or view.itemsize != 1:
        view = view.cast("B") if view.c_contiguous else memoryview(bytes(view))
    return view[:HEADER_BYTES].tobytes(), view.nbytes


def _message(code: int, head: bytes, fed: int, rows: int, max_width: int, max_pixels: int) -> Optional[str]:
    """A failure's text in the caller's terms where the library's would
    mislead: the pixel limit with the page's size, the width limit with the
    width (the code stays the library's NO_MEMORY), and input that is
    plainly no stream named as what it is.  None: the library's text."""
    width, height = struct.unpack(">II", head[4:12]) if len(head) >= 12 else (0, 0)
    if code == LIMIT:
        return f"page of {width} × {height} pixels is over the pixel limit of {max_pixels}"
    if code == NO_MEMORY and len(head) >= 8 and (width + 7) // 8 > (max_width + 7) // 8:
        return f"{width} pixels wide, over the width limit of {max_width}"
    if rows == 0 and code != OK:
        return describe_file(head, fed)
    return None


def _failure(code: int, consumed: int, rows: int, partial: np.ndarray, head: bytes, fed: int, max_width: int,
             max_pixels: int) -> BifaxError:
    message = _message(code, head, fed, rows, max_width, max_pixels)
    return BifaxError(code, consumed, rows, partial, message=message)


def decode(data: Buffer, *, max_width: int = 8192, max_pixels: Optional[int] = _DEFAULT,
           packed: bool = False) -> np.ndarray:
    """Decodes a whole stream.

    Returns a (height, width) bool array, True = black, or with
    ``packed=True`` a (height, ceil(width/8)) uint8 array of the rows as the
    library delivers them (MSB first, 1 = black, padding bits clear).
    ``data`` is any C-contiguous buffer; bytes after a complete image are
    ignored.  ``max_width`` is the widest image accepted (wider:
    ``NO_MEMORY``, "W pixels wide, over the width limit of N");
    ``max_pixels`` stops decoding once width x rows would pass it (default:
    Pillow's ``Image.MAX_IMAGE_PIXELS``; None: no limit).  Raises BifaxError
    for every failure, with ``partial`` holding all rows delivered; input
    that is plainly another kind of file is named as such ("empty file",
    "a PNG image, not a JBIG/T.85 stream", see describe_file).
    """
    limit = _pixel_limit(max_pixels)
    width_limit = _max_width(max_width)
    image, code, consumed, rows = _bifax.decode(data, width_limit, limit, bool(packed))
    if code != OK:
        raise _failure(code, consumed, rows, image, *_head(data), width_limit, limit)
    return image


class Decoder:
    """Decodes a stream given in pieces of any size.

    ``feed(piece)`` returns the rows completed by that piece, ``finish()``
    the rest once the input is over; any split of a stream gives the image
    ``decode`` gives.  Rows come as ``decode`` returns them (bool, or
    packed with ``packed=True``); before the header is complete they have
    shape (0, 0).  A failure raises BifaxError whose ``partial`` holds the
    rows completed by the failing call (earlier calls returned theirs) and
    whose ``rows`` counts all rows delivered; every later call raises it
    again with no rows.  Once the image is complete, ``feed`` returns no
    rows.  One call at a time per Decoder.
    """

    def __init__(self, *, max_width: int = 8192, max_pixels: Optional[int] = _DEFAULT,
                 packed: bool = False) -> None:
        self._limit = _pixel_limit(max_pixels)
        self._width_limit = _max_width(max_width)
        self._core = _bifax.StreamDecoder(self._width_limit, self._limit, bool(packed))
        self._head = b""  # the stream's first bytes, for the text of a failure
        self._fed = 0

    def _checked(self, rows: np.ndarray) -> np.ndarray:
        core = self._core
        if core.done and core.result != OK:
            raise _failure(core.result, core.consumed, core.rows, rows, self._head, self._fed, self._width_limit,
                           self._limit)
        return rows

    def feed(self, data: Buffer) -> np.ndarray:
        """Takes the next piece of the stream; returns the rows it completed."""
        if len(self._head) < HEADER_BYTES:
            self._head = (self._head + _head(data)[0])[:HEADER_BYTES]
        self._fed += memoryview(data).nbytes
        return self._checked(self._core.feed(data))

    def finish(self) -> np.ndarray:
        """Ends the input; returns the remaining rows, or raises BifaxError if
        the image is incomplete or damaged."""
        return self._checked(self._core.finish())

    @property
    def width(self) -> int:
        """Image width (0 before the header)."""
        return self._core.width

    @property
    def height(self) -> int:
        """Current image height, lowered by NEWLEN (0 before the header)."""
        return self._core.height

    @property
    def rows(self) -> int:
        """Rows delivered so far."""
        return self._core.rows

    @property
    def consumed(self) -> int:
        """Stream bytes used so far."""
        return self._core.consumed

    @property
    def done(self) -> bool:
        """True once the image is complete or decoding failed."""
        return self._core.done


def _encode_options(tpbon: bool, two_line: bool, vlength: bool) -> int:
    return (TPBON if tpbon else 0) | (LRLTWO if two_line else 0) | (VLENGTH if vlength else 0)


def encode(image: Any, *, stripe_rows: int = 128, tpbon: bool = True, two_line: bool = False,
           vlength: bool = False, max_at: int = 127, comment: Optional[Union[bytes, str]] = None) -> bytes:
    """Encodes a bi-level image into a stream.

    ``image`` is a 2-D NumPy array (bool, or integers where nonzero is
    black) or a Pillow image of mode "1" (where pixel value 0 is black).
    ``stripe_rows`` is the stripe height, ``tpbon`` turns on typical
    prediction, ``two_line`` selects the two-line template, ``vlength`` sets
    VLENGTH in the header, ``max_at`` is the largest offset the AT pixel may
    move to (0..127, 0 keeps it still), ``comment`` adds a COMMENT segment
    (str as UTF-8).  With the defaults the bytes are those of ``bifaxenc``.
    """
    for name, value in (("stripe_rows", stripe_rows), ("max_at", max_at)):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{name} must be an int")
    if not 1 <= stripe_rows <= MAX_DIMENSION:
        raise ValueError(f"stripe_rows must be 1 .. {MAX_DIMENSION}")
    if not 0 <= max_at <= 127:
        raise ValueError("max_at must be 0 .. 127")
    if isinstance(comment, str):
        comment = comment.encode("utf-8")
    elif comment is not None and not isinstance(comment, (bytes, bytearray, memoryview)):
        raise TypeError("comment must be bytes, str or None")
    if comment is not None:
        comment = bytes(comment)
        if len(comment) > MAX_DIMENSION:
            raise ValueError("comment too long")
    options = _encode_options(tpbon, two_line, vlength)

    if hasattr(image, "mode") and hasattr(image, "tobytes") and not isinstance(image, np.ndarray):
        if image.mode != "1":
            raise ValueError(f'a Pillow image must have mode "1" (got "{image.mode}"): use image.convert("1")')
        width, height = image.size
        _check_size(width, height)
        return _bifax.encode_packed(image.tobytes(), width, height, True, stripe_rows, options, max_at, comment)

    if not isinstance(image, np.ndarray):
        raise TypeError("image must be a NumPy array or a Pillow image of mode \"1\"")
    if image.ndim != 2:
        raise ValueError(f"image must have 2 dimensions (got {image.ndim})")
    if image.dtype.kind not in "biu":
        raise TypeError(f"image must hold bool or integer pixels (got {image.dtype})")
    _check_size(image.shape[1], image.shape[0])
    return _bifax.encode_array(np.ascontiguousarray(image), stripe_rows, options, max_at, comment)


def _check_size(width: int, height: int) -> None:
    if not (1 <= width <= MAX_DIMENSION and 1 <= height <= MAX_DIMENSION):
        raise ValueError(f"width and height must be 1 .. {MAX_DIMENSION} (got {width} x {height})")


OPTION_NAMES = ("reserved", "LRLTWO", "VLENGTH", "TPDON", "TPBON", "DPON", "DPPRIV", "DPLAST")


def info(data: Buffer, *, max_width: int = 8192, max_pixels: Optional[int] = _DEFAULT) -> dict:
    """What a stream holds, as ``bifaxinfo`` reports it.

    Header fields (None while the header is incomplete): ``width``,
    ``height`` (announced), ``stripe_rows``, ``max_at``, ``options`` and
    ``option_names`` (set bits, most significant first), ``order``, ``dl``,
    ``d``, ``planes``, ``fill``, ``my``.  ``markers``: ``(offset, name,
    value)`` in stream order, offset of the marker's ESC byte; value None
    for SDNORM, SDRST and ABORT, the height for NEWLEN, a dict (row, offset,
    vertical) for ATMOVE, the payload bytes for COMMENT, the code for name
    "unknown".  ``incomplete``: ``(offset, name)`` of a marker the input
    ends inside (name "marker" for a lone ESC, "COMMENT payload" when the
    payload is cut short), else None.  The stream is
    decoded (rows counted, not kept): ``rows``, ``final_height`` (lowered by
    NEWLEN), ``coded_bytes``, ``result`` and ``result_text`` (``LIMIT`` once
    width x rows would pass ``max_pixels``) and ``consumed``; markers are
    listed up to where decoding stopped.  ``message``: None once decoded,
    else the text of decode's BifaxError (the limit with its numbers, or
    what the input plainly is, see describe_file).  Never raises for bad
    streams.
    """
    limit = _pixel_limit(max_pixels)
    width_limit = _max_width(max_width)
    head, markers, incomplete, rows, code, consumed, height, coded = _bifax.info(data, width_limit, limit)
    report: dict = dict.fromkeys(("width", "height", "stripe_rows", "max_at", "options", "option_names", "order",
                                  "dl", "d", "planes", "fill", "my"))
    if head is not None:
        width, announced, stripe_rows = struct.unpack(">III", head[4:16])
        report.update(width=width, height=announced, stripe_rows=stripe_rows, max_at=head[16], my=head[17],
                      order=head[18], options=head[19], dl=head[0], d=head[1], planes=head[2], fill=head[3],
                      option_names=[name for bit, name in enumerate(OPTION_NAMES) if head[19] & (0x80 >> bit)])
    report.update(markers=markers, incomplete=incomplete, rows=rows, final_height=height, coded_bytes=coded,
                  result=code, result_text=strerror(code), consumed=consumed,
                  message=_message(code, *_head(data), rows, width_limit, limit) or strerror(code) if code else None)
    return report


if _sys.argv[:1] == ["-m"] and _signal.getsignal(_signal.SIGINT) is _interrupted_while_loading:
    _signal.signal(_signal.SIGINT, _signal.default_int_handler)
