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
import os
import re
import signal
import time
from typing import Any, Optional

import numpy as np

import bifax
from bifax import convert, tiff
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
    """What became of one input; small enough to travel back to the client."""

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


def same_pages(expected: list[np.ndarray], found: list[np.ndarray], what: str) -> None:
    """Raises :class:`_Unverified` unless ``found`` holds exactly ``expected``."""
    if len(found) != len(expected):
        raise _Unverified(f"{what}: reads back as {len(found)} pages, not {len(expected)}")
    for number, (want, got) in enumerate(zip(expected, found), 1):
        if want.shape != got.shape:
            raise _Unverified(
                f"{what}: page {number} reads back as {got.shape[1]}x{got.shape[0]}, "
                f"not {want.shape[1]}x{want.shape[0]}"
            )
        if not np.array_equal(want, got):
            raise _Unverified(f"{what}: page {number} reads back with other pixels")


def _pages_per_output(pages: list[np.ndarray], outputs: list[str]) -> list[list[np.ndarray]]:
    """The pages each output holds: all in one file, or one per file."""
    if len(outputs) == 1:
        return [pages]
    return [[page] for page in pages]


def _already_done(pages: list[np.ndarray], outputs: list[str], verify: bool) -> bool:
    """Whether a previous run left every output of this input, complete.

    Outputs only ever appear under their final names complete, so existence
    is enough without verification; with it they must also read back right.
    """
    if not all(os.path.isfile(path) for path in outputs):
        return False
    if not verify:
        return True
    try:
        for path, held in zip(outputs, _pages_per_output(pages, outputs)):
            same_pages(held, convert.read_pages(path), path)
    except (convert.ConvertError, bifax.BifaxError, _Unverified):
        return False
    return True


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


def _finished(record: Record, job: Job, status: str, pages: int, outputs: list[str],
              started: float) -> Record:
    """Fills in the figures of a record whose outputs are in place."""
    record.status = status
    record.pages = pages
    record.outputs = outputs
    record.bytes_out = sum(os.path.getsize(path) for path in outputs)
    record.sizes_in = _input_sizes(job.source, pages, record.bytes_in)
    record.sizes_out = _output_sizes(outputs, pages)
    record.seconds = time.monotonic() - started
    return record


def convert_file(job: Job, settings: Settings) -> Record:
    """Converts one input file end to end; runs on a worker.

    Returns a record saying converted, skipped (``--resume`` found its
    outputs complete) or failed (with the reason: the input cannot be read or
    encoded, or an output does not read back as its input). Errors of the
    machine rather than of the file (a full disk, a lost mount) are raised so
    that the cluster tries the file again.
    """
    started = time.monotonic()
    record = Record(index=job.index, path=job.name, status=FAILED)
    temporaries: list[str] = []
    try:
        record.bytes_in = os.path.getsize(job.source)
        pages = convert.read_pages(job.source, threshold=settings.threshold, dither=settings.dither)
        if not pages:
            raise convert.ConvertError(f"{job.source}: holds no page")
        outputs = output_paths(job.target, settings.fmt, len(pages))
        if settings.resume and _already_done(pages, outputs, settings.verify):
            return _finished(record, job, SKIPPED, len(pages), outputs, started)

        make_folder(os.path.dirname(job.target))
        held = _pages_per_output(pages, outputs)
        encode = dict(settings.encode)
        if settings.fmt not in ("bie", "pbm"):  # formats that record a resolution
            encode["resolution"] = settings.dpi or convert.dpi(job.source)
        for final, its_pages in zip(outputs, held):
            temporaries.append(temporary_path(final))
            convert.write_pages(temporaries[-1], its_pages, settings.fmt, **encode)
        _test_hooks(job.source)
        if settings.verify:
            for temporary, final, its_pages in zip(temporaries, outputs, held):
                try:
                    found = convert.read_pages(temporary)
                except convert.ConvertError as error:
                    raise _Unverified(f"{final}: does not read back: {error}") from error
                same_pages(its_pages, found, final)
        # Every output is whole and checked: only now do final names appear.
        for temporary, final in zip(temporaries, outputs):
            os.replace(temporary, final)
        temporaries.clear()
        sync_folder(os.path.dirname(job.target))
        return _finished(record, job, CONVERTED, len(pages), outputs, started)
    except (convert.ConvertError, bifax.BifaxError, _Unverified) as error:
        reason = str(error)
        # The record names its input already.
        record.reason = reason[len(job.source) + 2:] if reason.startswith(job.source + ": ") else reason
        record.seconds = time.monotonic() - started
        return record
    finally:
        for temporary in temporaries:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass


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
