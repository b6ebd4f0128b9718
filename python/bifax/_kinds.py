# SPDX-License-Identifier: MIT
"""What a file is, by its first bytes, for files that are plainly neither a
stream nor a TIFF: errors then name the file's kind instead of reading its
bytes as a stream header.  The texts are shared with the WebAssembly
package, word for word."""

from __future__ import annotations

from typing import Callable, Optional

_NOT_A_STREAM = ", not a JBIG/T.85 stream"
_WHITESPACE = b" \t\n\v\f\r"


def _bmp(head: bytes, length: int) -> bool:
    # "BM" alone is too common a start; the file size field must cover the data.
    return head[:2] == b"BM" and len(head) >= 6 and int.from_bytes(head[2:6], "little") >= length


#: (test, kind); the first that matches names the file.
_KINDS: tuple[tuple[Callable[[bytes, int], bool], str], ...] = (
    (lambda b, n: b.startswith(b"\x89PNG\r\n\x1a\n"), "a PNG image"),
    (lambda b, n: b.startswith(b"\xff\xd8\xff"), "a JPEG image"),
    (lambda b, n: b.startswith(b"%PDF-"), "a PDF document"),
    (lambda b, n: b.startswith((b"GIF87a", b"GIF89a")), "a GIF image"),
    (_bmp, "a BMP image"),
    (lambda b, n: len(b) >= 3 and b[0:1] == b"P" and b"1"[0] <= b[1] <= b"6"[0] and b[2] in _WHITESPACE,
     "a PBM/PGM/PPM image"),
    (lambda b, n: b[:4] == b"RIFF" and b[8:12] == b"WEBP", "a WebP image"),
    (lambda b, n: b.startswith(b"\x1f\x8b"), "a gzip file"),
    (lambda b, n: b.startswith(b"PK\x03\x04"), "a ZIP archive"),
)

#: TIFF Compression values by name, for a page of another compression.
COMPRESSION_NAMES = {
    1: "none", 2: "CCITT RLE", 3: "CCITT Group 3", 4: "CCITT Group 4", 5: "LZW", 6: "old-style JPEG", 7: "JPEG",
    8: "Deflate", 32773: "PackBits", 32946: "Deflate",
}


def describe_file(head: bytes, length: Optional[int] = None) -> Optional[str]:
    """What a file plainly is when it is no stream: ``"empty file"``, ``"a
    PNG image, not a JBIG/T.85 stream"``, ...; None when it may be a stream
    or a TIFF.

    ``head`` is the file's first bytes (16 are enough) or all of it;
    ``length`` the file's length when ``head`` is only its start.
    """
    total = len(head) if length is None else length
    head = bytes(head[:16])
    if total == 0:
        return "empty file"
    for test, kind in _KINDS:
        if test(head, total):
            return kind + _NOT_A_STREAM
    return None


def compression_text(compression: int) -> str:
    """``Compression 4 (CCITT Group 4), not JBIG or T.85``."""
    return f"Compression {compression} ({COMPRESSION_NAMES.get(compression, 'unknown')}), not JBIG or T.85"
