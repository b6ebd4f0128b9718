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

#: Bytes of the header.
HEADER_LEN = 20

#: Widest image taken as plausible when recognising a stream: far beyond
#: any fax or scanner row, well below what a corrupt field would announce.
MAX_PLAUSIBLE_WIDTH = 1 << 20

LRLTWO = 0x40
VLENGTH = 0x20
TPBON = 0x08
_UNSUPPORTED_OPTIONS = 0x10 | 0x04 | 0x02 | 0x01  # TPDON, DPON, DPPRIV, DPLAST
_RESERVED_OPTION = 0x80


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
        ">4B3I4B", bytes(data[:HEADER_LEN])
    )
    return Header(dl, d, planes, fill, width, height, stripe_rows, max_at, my, order, options)


def refusal(header: Header) -> str | None:
    """Why the decoder would refuse this header, or None when it takes it.

    The checks are the decoder's, in its order, so that the first reason
    given is the one the decoder would report; only the line-buffer check,
    which depends on the caller's memory, is left out.
    """
    h = header
    checks = (
        (h.d < h.dl, "D below DL"),
        (h.fill != 0, "fill byte not 0"),
        (h.order & 0xF0 != 0, "reserved order bits set"),
        (h.options & _RESERVED_OPTION != 0, "reserved option bit set"),
        (h.planes == 0, "no bit planes"),
        (h.width == 0, "width 0"),
        (h.height == 0, "height 0"),
        (h.stripe_rows == 0, "0 rows per stripe"),
        (h.max_at > 127, "AT offset limit above 127"),
        (h.dl != 0, "resolution layers (DL not 0)"),
        (h.d != 0, "resolution layers (D not 0)"),
        (h.planes != 1, "several bit planes"),
        (h.my != 0, "vertical AT offsets"),
        (h.options & _UNSUPPORTED_OPTIONS != 0, "options outside the fax profile"),
    )
    for failed, reason in checks:
        if failed:
            return reason
    return None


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
