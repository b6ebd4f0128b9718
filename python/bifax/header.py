# SPDX-License-Identifier: MIT
"""The 20-byte header that starts every stream, parsed without decoding.

Used where a stream must be recognised or sized before it is decoded: the
Pillow plugin (a BIE has no magic number, so the header's fields are the
only evidence) and the TIFF reader (a strip's size is checked against the
page's tags before any memory is set aside for it).
"""

from __future__ import annotations

import dataclasses
import struct

from . import _bifax

#: Bytes of the header.
HEADER_LEN = 20

#: Widest image taken as plausible when recognising a stream: far beyond
#: any fax or scanner row, well below what a corrupt field would announce.
MAX_PLAUSIBLE_WIDTH = 1 << 20

#: DL, D, P, fill, XD, YD, L0, MX, MY, order, options.
_LAYOUT = ">4B3I4B"

VLENGTH = 0x20
_NO_MEMORY = 0x30


@dataclasses.dataclass(frozen=True)
class Header:
    """The fields of a stream's header, as stored."""

    dl: int
    d: int
    planes: int
    fill: int
    width: int
    height: int
    stripe_rows: int
    max_at: int
    my: int
    order: int
    options: int

    @property
    def vlength(self) -> bool:
        """True when the height may still be lowered inside the stream."""
        return bool(self.options & VLENGTH)


def parse(data: bytes) -> Header:
    """Returns the header fields of ``data`` (at least 20 bytes), unchecked.

    Raises ValueError when fewer than 20 bytes are given.
    """
    if len(data) < HEADER_LEN:
        raise ValueError(f"a header takes {HEADER_LEN} bytes, {len(data)} given")
    dl, d, planes, fill, width, height, stripe_rows, max_at, my, order, options = struct.unpack(
        _LAYOUT, bytes(data[:HEADER_LEN])
    )
    return Header(dl, d, planes, fill, width, height, stripe_rows, max_at, my, order, options)


def refusal(header: Header) -> str | None:
    """Why the decoder would refuse this header, in its words, or None when
    it takes it.  The decoder itself judges it; only the line-buffer check,
    which depends on the caller's memory, is left out."""
    h = header
    data = struct.pack(_LAYOUT, h.dl, h.d, h.planes, h.fill, h.width, h.height, h.stripe_rows, h.max_at, h.my,
                       h.order, h.options)
    code = _bifax.header_result(data)
    return None if code == _NO_MEMORY else _bifax.strerror(code)


def plausible(data: bytes) -> bool:
    """True when ``data`` starts with a header the decoder takes and whose
    width is no wider than MAX_PLAUSIBLE_WIDTH.

    This is how a stream is told from other files: there is no magic number,
    but a random 20 bytes almost never pass the decoder's checks.
    """
    if len(data) < HEADER_LEN:
        return False
    header = parse(data)
    return refusal(header) is None and header.width <= MAX_PLAUSIBLE_WIDTH
