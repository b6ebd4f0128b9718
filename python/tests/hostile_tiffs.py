# SPDX-License-Identifier: MIT
"""Small TIFF files whose structure announces far more than they hold:
pages sharing one strip, strips sharing one block, lists of strips shared
between pages.  Used by the container tests and by the measurements of the
readers' peak memory; every file is built here, none is stored."""
from __future__ import annotations

import struct
from typing import Callable, Dict

import numpy as np

LONG, SHORT = 4, 3


def shared_strips(pages: int, width: int, height: int, rows_per_strip: int, strips: int, block: bytes,
                  counts: int | None = None, compression: int = 34661, description: int = 0) -> bytes:
    """A little-endian TIFF of ``pages`` pages of JBIG strips (or another
    ``compression``), every strip of every page at the same ``block``; with
    several strips, all pages list them through one StripOffsets and one
    StripByteCounts array.  ``counts`` overrides each strip's byte count
    (0: empty strips).  With ``description``, each page has an
    ImageDescription of that many bytes, one byte further into the file
    than the page before's."""
    count = len(block) if counts is None else counts
    out = bytearray(b"II*\0\0\0\0\0")
    block_at = len(out)
    out += block + b"\0" * (len(block) % 2)
    text_at = len(out)
    if description:
        out += b"x" * (description + pages)
    if strips > 1:
        offsets_at = len(out)
        out += np.full(strips, block_at, "<u4").tobytes()
        counts_at = len(out)
        out += np.full(strips, count, "<u4").tobytes()
        strip_fields = {273: (LONG, strips, offsets_at), 279: (LONG, strips, counts_at)}
    else:
        strip_fields = {273: (LONG, 1, block_at), 279: (LONG, 1, count)}
    fields = {256: (LONG, 1, width), 257: (LONG, 1, height), 258: (SHORT, 1, 1), 259: (SHORT, 1, compression),
              262: (SHORT, 1, 0), 277: (SHORT, 1, 1), 278: (LONG, 1, rows_per_strip), **strip_fields}
    if description:
        fields[270] = (2, description, text_at)
    directory = 12 * len(fields) + 6
    struct.pack_into("<I", out, 4, len(out))
    for page in range(pages):
        if description:
            fields[270] = (2, description, text_at + page)
        entries = b"".join(struct.pack("<HHII", code, kind, n, value)
                           for code, (kind, n, value) in sorted(fields.items()))
        following = len(out) + directory if page + 1 < pages else 0
        out += struct.pack("<H", len(fields)) + entries + struct.pack("<I", following)
    return bytes(out)


def overlapping_directories(pages: int) -> bytes:
    """A TIFF of ``pages`` directories of 65535 entries each that overlap,
    each four bytes after the last: 800 KB that would cost a scan of 65535
    entries per page."""
    entries = 65535
    link = 2 + 12 * entries  # where a directory's link lies, from its start
    out = bytearray(b"\xff" * (8 + 4 * pages + link + 4))
    out[:8] = b"II*\0" + struct.pack("<I", 8)
    for page in range(pages):
        at = 8 + 4 * page
        out[at:at + 2] = struct.pack("<H", entries)
        struct.pack_into("<I", out, at + link, at + 4 if page + 1 < pages else 0)
    return bytes(out)


def white_stream(width: int, height: int, **keywords) -> bytes:
    """The stream of a white page, made from a packed Pillow image (an
    8192 x 10922 page costs 11 MB here, not 89)."""
    from PIL import Image

    import bifax

    return bifax.encode(Image.new("1", (width, height), 1), **keywords)


def tall_vlength_stream(width: int, rows: int) -> bytes:
    """A stream of ``rows`` equal rows of stripes in one stripe, coded without
    typical prediction, whose VLENGTH header announces 2**32 - 1 rows: about
    a kilobyte that takes real decoding work for every row, up to any pixel
    cap."""
    from PIL import Image

    import bifax

    row = np.packbits(np.arange(width) // 3 % 2 == 1).tobytes()  # Pillow's "1": bit 1 is white
    image = Image.frombytes("1", (width, rows), row * rows)
    stream = bifax.encode(image, vlength=True, stripe_rows=rows, tpbon=False)
    return stream[:8] + struct.pack(">I", 0xFFFFFFFF) + stream[12:]


def one_row_with_padding(width: int, padding: int) -> bytes:
    """A one-row stream followed by ``padding`` bytes the decoder ignores."""
    import bifax

    row = (np.arange(width) % 3 == 0)[None, :]
    return bifax.encode(row) + bytes(padding)


def distinct_pages(pages: int, width: int, height: int, block: bytes) -> bytes:
    """A TIFF of ``pages`` pages, each with a strip of its own holding a
    copy of ``block``."""
    out = bytearray(b"II*\0\0\0\0\0")
    places = []
    for _ in range(pages):
        places.append(len(out))
        out += block + b"\0" * (len(block) % 2)
    struct.pack_into("<I", out, 4, len(out))
    for page, place in enumerate(places):
        fields = {256: (LONG, 1, width), 257: (LONG, 1, height), 258: (SHORT, 1, 1), 259: (SHORT, 1, 34661),
                  262: (SHORT, 1, 0), 273: (LONG, 1, place), 277: (SHORT, 1, 1), 278: (LONG, 1, height),
                  279: (LONG, 1, len(block))}
        following = len(out) + 12 * len(fields) + 6 if page + 1 < pages else 0
        out += struct.pack("<H", len(fields))
        out += b"".join(struct.pack("<HHII", code, kind, n, value) for code, (kind, n, value) in sorted(fields.items()))
        out += struct.pack("<I", following)
    return bytes(out)


#: The hostile classes: name -> builder of the file's bytes.
CLASSES: Dict[str, Callable[[], bytes]] = {
    # 1000 pages of 8192 x 10922 pixels sharing one strip.
    "pages-share-one-strip-1000": lambda: shared_strips(1000, 8192, 10922, 10922, 1, white_stream(8192, 10922)),
    "pages-share-one-strip-24": lambda: shared_strips(24, 8192, 10922, 10922, 1, white_stream(8192, 10922)),
    # 24 distinct blank pages of 8192 x 10922 pixels: 2.1 billion pixels in a few kilobytes.
    "distinct-blank-pages-24": lambda: distinct_pages(24, 8192, 10922, white_stream(8192, 10922)),
    # 20,000 and 200,000 one-row strips pointing at one block of 80 KB.
    "strips-share-one-block-20000": lambda: shared_strips(1, 1728, 20000, 1, 20000, one_row_with_padding(1728, 80000)),
    "strips-share-one-block-200000": lambda: shared_strips(1, 1728, 200000, 1, 200000,
                                                           one_row_with_padding(1728, 80000)),
    # 100 strips of one stream of a kilobyte that decodes row after row.
    "vlength-strips-100": lambda: shared_strips(1, 1728, 100 * 10, 10, 100, tall_vlength_stream(1728, 110000)),
    # 10,000 directories of 65535 entries, each four bytes after the last.
    "overlapping-directories-10000": lambda: overlapping_directories(10000),
    # 10,000 pages whose texts of 1 MiB each begin one byte after the last.
    "overlapping-descriptions-10000": lambda: shared_strips(10000, 17, 17, 17, 1, white_stream(17, 17),
                                                            description=1 << 20),
    # 10,000 pages listing 214,748 empty strips each through shared lists.
    "empty-strip-lists-10000": lambda: shared_strips(10000, 400, 214748, 1, 214748, b"\0\0", counts=0),
}
