# SPDX-License-Identifier: MIT
"""Pillow support: a plugin for ``.bie``/``.jbg`` files, and the conversions
between Pillow images and bool pages (True = black) used across the package.

    import bifax.pillow
    from PIL import Image

    bifax.pillow.register()
    with Image.open("page.bie") as im:     # mode "1"
        im.save("page.png")
    im.convert("1").save("copy.jbg", stripe_rows=64, two_line=True)

Save parameters are the keywords of ``bifax.encode``: stripe_rows, tpbon,
two_line, vlength, max_at, comment.  A stream holds one page: ``save_all=True``
saves an image of one frame and refuses several (ValueError, no file left).
"""

from __future__ import annotations

from typing import IO, Any

import numpy as np
from PIL import Image, ImageFile

import bifax

from . import header

#: Pillow's name for the format.
FORMAT = "BIE"
EXTENSIONS = (".bie", ".jbg")
MIME = "image/x-jbig"

#: Save parameters handed on to bifax.encode.
ENCODE_KEYWORDS = ("stripe_rows", "tpbon", "two_line", "vlength", "max_at", "comment")

_DECODER = "bifax"


# ---- pages and Pillow images ------------------------------------------------


def to_bilevel(image: Image.Image, *, threshold: int = 128, dither: bool = False) -> np.ndarray:
    """Returns ``image`` as a (height, width) bool array, True = black.

    Mode "1" is taken as it is. Any other mode is first laid over white
    where it has transparency, then made grey ("L"); a grey value below
    ``threshold`` (0..256) is black, or with ``dither`` Pillow's
    Floyd-Steinberg dithering decides.
    """
    if not 0 <= threshold <= 256:
        raise ValueError(f"threshold must be 0 .. 256 (got {threshold})")
    if image.mode == "1":
        return _black(image)
    if image.mode in ("RGBA", "LA", "PA", "RGBa", "La") or (
        image.mode == "P" and "transparency" in image.info
    ):
        white = Image.new("RGBA", image.size, "white")
        image = Image.alpha_composite(white, image.convert("RGBA"))
    if image.mode.startswith("I;16"):
        # Pillow clips 16-bit grey at 255 when converting; keep its top byte.
        grey = Image.fromarray((np.asarray(image).astype(np.uint32) >> 8).astype(np.uint8))
    else:
        grey = image.convert("L")
    if dither:
        return _black(grey.convert("1"))
    return np.asarray(grey) < threshold


def _black(image: Image.Image) -> np.ndarray:
    """A mode "1" image's pixels, True = black, in one array of the page's
    size (a large page is not held twice)."""
    pixels = np.array(image, dtype=bool)
    return np.invert(pixels, out=pixels)


def to_image(page: np.ndarray) -> Image.Image:
    """Returns a bool page (True = black) as a Pillow image of mode "1"."""
    return Image.fromarray(~as_page(page))


def as_page(page: Any) -> np.ndarray:
    """Returns ``page`` as a 2-D bool array, True = black.

    Takes what bifax.encode takes: a bool array, an integer array (nonzero
    is black) or a Pillow image of mode "1" (0 is black).
    """
    if isinstance(page, Image.Image):
        if page.mode != "1":
            raise ValueError(f'a Pillow page must have mode "1" (got "{page.mode}"): use convert("1")')
        return _black(page)
    array = np.asarray(page)
    if array.ndim != 2:
        raise ValueError(f"a page must have 2 dimensions (got {array.ndim})")
    if array.dtype.kind not in "biu":
        raise TypeError(f"a page must hold bool or integer pixels (got {array.dtype})")
    return array.astype(bool, copy=False)


# ---- the plugin ----------------------------------------------------------------


def _accept(prefix: bytes) -> bool:
    """Pillow's quick test on the first bytes it read (16 in Pillow 9).

    Only the header fields present are judged; the fields past the prefix
    are taken as neutral here and checked by _open.
    """
    if len(prefix) < 16:
        return False
    return header.plausible(bytes(prefix[: header.HEADER_LEN]).ljust(header.HEADER_LEN, b"\0"))


def pixel_cap() -> int | None:
    """Pixels past which Pillow refuses an image outright (twice
    ``Image.MAX_IMAGE_PIXELS``, read now), or None when it has no limit."""
    limit = Image.MAX_IMAGE_PIXELS
    return None if limit is None else 2 * int(limit)


class BieImageFile(ImageFile.ImageFile):
    """A BIE opened by Pillow: mode "1", decoded on load().

    Without VLENGTH the size is the header's. With VLENGTH the announced
    height may be a placeholder that a NEWLEN lowers later, so the stream
    is decoded at open, up to the pixels Pillow would accept at all, to
    report its real height; Pillow's decompression-bomb checks then judge
    the real size (or, past the cap, the announced one, which is larger).
    """

    format = FORMAT
    format_description = "bi-level image entity (T.85 fax)"

    def _open(self) -> None:
        head = self.fp.read(header.HEADER_LEN)
        if not header.plausible(head):
            raise SyntaxError("not a bi-level image entity")
        fields = header.parse(head)
        self.mode = "1"
        height = fields.height
        if fields.vlength:
            height = self._real_height(fields)
        self._size = (fields.width, height)
        self.info["stripe_rows"] = fields.stripe_rows
        self.info["max_at"] = fields.max_at
        self.info["options"] = fields.options
        self.tile = [(_DECODER, (0, 0) + self.size, 0, None)]

    def _real_height(self, fields: header.Header) -> int:
        """Rows of a VLENGTH stream once decoded, or the announced height
        when decoding goes past Pillow's cap or fails (load() reports it)."""
        self.fp.seek(0)
        try:
            rows = bifax.decode(self.fp.read(), max_width=fields.width, max_pixels=pixel_cap(), packed=True)
        except bifax.BifaxError:
            return fields.height
        return rows.shape[0]


class BieDecoder(ImageFile.PyDecoder):
    """Decodes the whole stream in one call into the image's memory."""

    _pulls_fd = True

    def decode(self, buffer: bytes) -> tuple[int, int]:
        """Pillow's decoder call: reads the stream from the file, fills the image."""
        width, height = self.state.xsize, self.state.ysize
        row_bytes = (width + 7) // 8
        self.fd.seek(0)
        try:
            rows = bifax.decode(self.fd.read(), max_width=width, max_pixels=width * height, packed=True)
        except bifax.BifaxError as error:
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError(f"bi-level image entity: {error}") from error
            # The rows before the fault; the rest stays white.
            rows = np.zeros((height, row_bytes), np.uint8)
            if error.partial is not None and error.partial.size:
                kept = min(error.partial.shape[0], height)
                rows[:kept] = error.partial[:kept]
        if rows.shape != (height, row_bytes):
            raise OSError(f"bi-level image entity: {rows.shape[0]} rows decoded, {height} expected")
        self.set_as_raw(rows.tobytes(), "1;I")
        return -1, 0


def _save(image: Image.Image, fp: IO[bytes], filename: str | bytes) -> None:
    """Pillow's save call: mode "1" only, encoder keywords as save parameters."""
    if image.mode != "1":
        raise OSError(f'cannot write mode {image.mode} as BIE: use image.convert("1") first')
    keywords = {name: image.encoderinfo[name] for name in ENCODE_KEYWORDS if name in image.encoderinfo}
    fp.write(bifax.encode(image, **keywords))


def _save_all(image: Image.Image, fp: IO[bytes], filename: str | bytes) -> None:
    """Pillow's save call with ``save_all=True``: a stream holds one page, so
    one frame is saved and several are refused (nothing is written)."""
    frames = getattr(image, "n_frames", 1) + len(image.encoderinfo.get("append_images", []))
    if frames > 1:
        raise ValueError(f"a JBIG/T.85 stream holds one page, {frames} frames given: save them one by one, "
                         "or all as one TIFF with bifax.tiff.write")
    _save(image, fp, filename)


def register() -> None:
    """Registers the format with Pillow: open, save, extensions and MIME
    type. Calling it again changes nothing."""
    if FORMAT not in Image.ID:
        Image.register_open(FORMAT, BieImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    Image.register_extensions(FORMAT, list(EXTENSIONS))
    Image.register_mime(FORMAT, MIME)
    Image.register_decoder(_DECODER, BieDecoder)
