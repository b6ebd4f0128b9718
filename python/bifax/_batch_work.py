# SPDX-License-Identifier: MIT
"""The part of ``bifax batch`` that runs on a worker: one input file
converted end to end, its outputs written under temporary names, checked and
only then renamed into place.

Nothing here knows about Dask; the engine in :mod:`bifax.batch` ships
:func:`convert_file` with a :class:`Job` and the run's :class:`Settings` and
gets a small :class:`Record` back, so page arrays never leave the worker.
"""
from __future__ import annotations

import dataclasses
import hashlib
import os
import re
import signal
import time
from typing import Any, Optional

import numpy as np
from PIL import Image

import bifax
from bifax import convert, header, tiff
from bifax._files import is_temporary, sync_folder, temporary_path  # noqa: F401 - is_temporary: for callers

#: Every temporary output carries this mark in its name; anything in an
#: output tree whose name carries it is debris of an interrupted attempt.
#: Test hooks read on the worker: seconds to wait after writing the
#: temporary outputs of each file (so that a test's kill lands mid-file), and
#: a text that makes a worker whose input's name contains it exit on the spot.
DELAY_ENV = "BIFAX_BATCH_TEST_DELAY"
CRASH_ENV = "BIFAX_BATCH_TEST_CRASH"

CONVERTED = "converted"
SKIPPED = "skipped"
FAILED = "failed"


@dataclasses.dataclass(frozen=True)
class Job:
    """One input file and where its output goes.

    ``source`` and ``target`` are absolute, since workers may run in another
    folder; ``target`` is the output path without its extension. ``name`` is
    the input as the user named it, for reports. ``index`` orders reports.
    """

    index: int
    source: str
    target: str
    name: str


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every file of one run is converted with."""

    fmt: str
    verify: bool = True
    resume: bool = False
    threshold: int = 128
    dither: bool = False
    dpi: Optional[float] = None
    encode: tuple[tuple[str, Any], ...] = ()


@dataclasses.dataclass
class Record:
    """What became of one input; small enough to travel back to the client.

    A converted input's outputs are still under their ``temporaries``
    names, written and checked; :func:`commit` renames them into place.
    """

    index: int
    path: str
    status: str
    reason: str = ""
    pages: int = 0
    bytes_in: int = 0
    bytes_out: int = 0
    sizes_in: list[int] = dataclasses.field(default_factory=list)
    sizes_out: list[int] = dataclasses.field(default_factory=list)
    outputs: list[str] = dataclasses.field(default_factory=list)
    temporaries: list[str] = dataclasses.field(default_factory=list)
    seconds: float = 0.0

    @property
    def ratio(self) -> Optional[float]:
        """How many times smaller the output is, or None without output."""
        if self.bytes_out <= 0 or self.status == FAILED:
            return None
        return self.bytes_in / self.bytes_out


class _Unverified(Exception):
    """An output that does not decode to its input's pages."""


def output_paths(target: str, fmt: str, pages: int) -> list[str]:
    """The final output names of an input of ``pages`` pages.

    Single-page formats give each page its own file, ``name.p0001.bie`` and
    so on, except for a one-page input, whose output is ``name.bie``.
    """
    extension = convert.FORMATS[fmt]
    if fmt in convert.SINGLE_PAGE and pages > 1:
        return [f"{target}.p{number:04d}{extension}" for number in range(1, pages + 1)]
    return [target + extension]


#: Page-file suffix of single-page formats, as :func:`output_paths` makes it.
PAGE_SUFFIX = re.compile(r"\.p\d{4,}$")


def make_folder(folder: str) -> None:
    """Creates ``folder`` and any missing parents, each entry made durable."""
    if os.path.isdir(folder):
        return
    parent = os.path.dirname(folder)
    if parent and parent != folder:
        make_folder(parent)
    try:
        os.mkdir(folder)
    except FileExistsError:  # another worker made it meanwhile
        return
    sync_folder(parent or ".")


Digest = tuple[tuple[int, ...], bytes]


def digest(pixels: np.ndarray) -> Digest:
    """A page's shape and a hash of its pixels: what verification compares,
    so that no page has to be held while its file is read back."""
    return pixels.shape, hashlib.blake2b(np.packbits(pixels, axis=-1).tobytes(), digest_size=32).digest()


def _per_output(items: list[Any], outputs: list[str]) -> list[list[Any]]:
    """The pages (or digests) each output holds: all in one file, or one per file."""
    if len(outputs) == 1:
        return [items]
    return [[item] for item in items]


def same_pages(expected: list[Digest], path: str, what: str) -> None:
    """Raises :class:`_Unverified` unless the file ``path`` reads back as
    pages with exactly the ``expected`` digests; page by page, each
    decoded once."""
    count = 0
    try:
        for page in convert.iter_pages(path):
            count += 1
            if page.error is not None:
                raise _Unverified(f"{what}: does not read back: page {page.number}: {convert.page_reason(page)}")
            if count > len(expected):
                continue
            (want_shape, want), (got_shape, got) = expected[count - 1], digest(page.pixels)
            if want_shape != got_shape:
                raise _Unverified(
                    f"{what}: page {count} reads back as {got_shape[1]}x{got_shape[0]}, "
                    f"not {want_shape[1]}x{want_shape[0]}"
                )
            if want != got:
                raise _Unverified(f"{what}: page {count} reads back with other pixels")
    except convert.ConvertError as error:
        raise _Unverified(f"{what}: does not read back: {error}") from error
    if count != len(expected):
        raise _Unverified(f"{what}: reads back as {count} pages, not {len(expected)}")


def _complete(path: str, fmt: str, pages: int) -> bool:
    """Whether ``path`` is present and complete as far as its container
    tells, nothing decoded: a TIFF's chain of ``pages`` page directories,
    another format's header."""
    try:
        if os.path.getsize(path) == 0:
            return False
        if fmt in ("jbig-tiff", "t85-tiff", "g4-tiff"):
            found = list(tiff.iter_pages(path, decode=False))
            return len(found) == pages and all(page.error is None for page in found)
        if fmt == "bie":
            with open(path, "rb") as file:
                fields = header.parse(file.read(header.HEADER_LEN))
            return header.refusal(fields) is None
        with Image.open(path) as image:
            return image.format == ("PNG" if fmt == "png" else "PPM")
    except Exception:  # noqa: BLE001 - whatever is wrong with it, it is made again
        return False


def _already_done(job: Job, settings: Settings, source: convert.Source, outputs: list[str]) -> bool:
    """Whether a previous run left every output of this input, complete.

    Outputs only ever appear under their final names complete and checked,
    so without verification presence and a whole container are enough (no
    page is decoded); with it every page is decoded once on each side and
    compared.
    """
    held = _per_output([1] * source.pages, outputs)
    if not all(_complete(path, settings.fmt, len(pages)) for path, pages in zip(outputs, held)):
        return False
    if not settings.verify:
        return True
    digests = []
    for page in convert.iter_pages(job.source, threshold=settings.threshold, dither=settings.dither):
        if page.error is not None:
            return False  # converting it says what is wrong
        digests.append(digest(page.pixels))
        page.pixels = None
    try:
        for path, expected in zip(outputs, _per_output(digests, outputs)):
            same_pages(expected, path, path)
    except _Unverified:
        return False
    return True


def _write(job: Job, settings: Settings, source: convert.Source, temporaries: list[str]) -> list[Digest]:
    """Streams the input's pages into the temporary outputs, each page
    decoded once and held only while it is encoded; returns their digests.
    A damaged page fails the file, naming the page."""
    encode = dict(settings.encode)
    writers = [convert.PageWriter(path, settings.fmt, **encode) for path in temporaries]
    digests: list[Digest] = []
    try:
        for page in convert.iter_pages(job.source, threshold=settings.threshold, dither=settings.dither):
            if page.error is not None:
                raise convert.page_failure(job.source, page)
            if page.number > source.pages:
                raise convert.ConvertError(f"{job.source}: page {page.number}: more pages than its container lists")
            writer = writers[0] if len(writers) == 1 else writers[page.number - 1]
            resolution = settings.dpi or convert.output_resolution(page, settings.fmt)
            writer.write(page.pixels, resolution=resolution, tags=page.tags)
            digests.append(digest(page.pixels))
            page.pixels = None
        if len(digests) != source.pages:
            raise convert.ConvertError(f"{job.source}: {len(digests)} pages read of {source.pages}")
        for writer in writers:
            writer.close()
    except BaseException:
        for writer in writers:
            writer.abort()
        raise
    return digests


def _test_hooks(source: str) -> None:
    """The waits and crashes tests ask for through the environment."""
    crash = os.environ.get(CRASH_ENV)
    if crash and crash in os.path.basename(source):
        os._exit(70)  # as abrupt as the kernel's OOM killer: no clean-up runs
    delay = os.environ.get(DELAY_ENV)
    if delay:
        time.sleep(float(delay))


def _input_sizes(source: str, pages: int, total: int) -> list[int]:
    """Bytes each input page takes; an even share of the file when its
    layout cannot say (the sizes only feed reports)."""
    try:
        sizes = convert.page_sizes(source)
    except Exception:  # noqa: BLE001 - a report figure is never worth a failure
        sizes = []
    if len(sizes) != pages:
        sizes = [total // pages] * pages
    return sizes


def _output_sizes(outputs: list[str], pages: int) -> list[int]:
    """Bytes each output page takes."""
    if len(outputs) > 1:
        return [os.path.getsize(path) for path in outputs]
    return _input_sizes(outputs[0], pages, os.path.getsize(outputs[0]))


def _finished(record: Record, job: Job, status: str, pages: int, outputs: list[str], files: list[str],
              started: float) -> Record:
    """Fills in the figures of a record whose outputs are written: under
    their final names ``outputs``, or still as ``files``."""
    record.status = status
    record.pages = pages
    record.outputs = outputs
    record.bytes_out = sum(os.path.getsize(path) for path in files)
    record.sizes_in = _input_sizes(job.source, pages, record.bytes_in)
    record.sizes_out = _output_sizes(files, pages)
    record.seconds = time.monotonic() - started
    return record


def convert_file(job: Job, settings: Settings) -> Record:
    """Converts one input file end to end; runs on a worker.

    Returns a record saying converted (its outputs written under temporary
    names and checked, for :func:`commit` to rename), skipped (``--resume``
    found its outputs complete) or failed (with the reason: the input cannot
    be read or encoded, or an output does not read back as its input).
    Errors of the machine rather than of the file (a full disk, a lost
    mount) are raised so that the cluster tries the file again.
    """
    started = time.monotonic()
    record = Record(index=job.index, path=job.name, status=FAILED)
    temporaries: list[str] = []
    try:
        record.bytes_in = os.path.getsize(job.source)
        source = convert.open_source(job.source)
        if not source.pages:
            raise convert.ConvertError(f"{job.source}: holds no page")
        outputs = output_paths(job.target, settings.fmt, source.pages)
        if settings.resume and _already_done(job, settings, source, outputs):
            return _finished(record, job, SKIPPED, source.pages, outputs, outputs, started)

        make_folder(os.path.dirname(job.target))
        for final in outputs:
            temporaries.append(temporary_path(final))
        digests = _write(job, settings, source, temporaries)
        _test_hooks(job.source)
        if settings.verify:
            for temporary, final, expected in zip(temporaries, outputs, _per_output(digests, outputs)):
                same_pages(expected, temporary, final)
        _finished(record, job, CONVERTED, source.pages, outputs, temporaries, started)
        record.temporaries, temporaries = temporaries, []
        return record
    except (convert.ConvertError, bifax.BifaxError, _Unverified) as error:
        reason = str(error)
        # The record names its input already.
        record.reason = reason[len(job.source) + 2:] if reason.startswith(job.source + ": ") else reason
        record.seconds = time.monotonic() - started
        return record
    finally:
        _remove(temporaries)


def _remove(paths: list[str]) -> None:
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def commit(record: Record) -> Record:
    """Renames a converted input's checked temporary outputs into place and
    makes the names durable; the record of a failed rename says so.  The
    client does this for each record it takes, so that every output under
    a final name is one its report lists."""
    if not record.temporaries:
        return record
    temporaries, record.temporaries = record.temporaries, []
    final = ""
    try:
        for temporary, final in zip(temporaries, record.outputs):
            os.replace(temporary, final)
        for folder in sorted({os.path.dirname(path) for path in record.outputs}):
            sync_folder(folder)
    except OSError as error:
        _remove(temporaries)
        record.status = FAILED
        record.reason = f"{final}: {error.strerror or error}"
    return record


def dask_setup(worker: object) -> None:
    """Start-up of a local cluster's worker processes (a Dask preload).

    Ctrl-C at a terminal reaches every process of the group, workers
    included; only the client decides what an interrupt does, so workers
    ignore it (they are closed by the client). Being imported here also
    readies the conversion code before the first file.
    """
    del worker
    tiff.quiet_container_reader()
    try:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    except ValueError:  # not the main thread: Ctrl-C reaches the client only
        pass
