# SPDX-License-Identifier: MIT
"""``bifax batch``: converts whole folders of pages on a Dask cluster.

The same run works on one machine (a local cluster of one worker process
per core) and on a cluster (``--scheduler ADDRESS``), provided the inputs
and the output folder are on a file system every worker sees at the same
path. Each input file is one task; the worker reads it, writes its outputs
under temporary names, reads them back and compares them with the input's
pages, and only then renames them into place (see :mod:`bifax._batch_work`).
Sources are only ever read.

The client keeps a bounded number of tasks in flight, streams results back
as they complete, shows progress, and ends with a summary, an optional CSV
report and an optional plot of the page sizes before and after.
"""
from __future__ import annotations

import argparse
import contextlib
import csv
import dataclasses
import importlib.util
import io
import logging
import os
import queue
import signal
import sys
import threading
import time
import uuid
from typing import Any, Callable, Iterator, Optional, Sequence, TextIO

from bifax import convert
from bifax._batch_work import (
    CONVERTED,
    FAILED,
    PAGE_SUFFIX,
    SKIPPED,
    Job,
    Record,
    Settings,
    commit,
    convert_file,
    make_folder,
)
from bifax._files import is_temporary, temporary_path, write_atomically

#: File name extensions taken from folders (case aside); other files there
#: are counted as ignored. Files named on the command line are always tried.
PAGE_EXTENSIONS = frozenset(
    {".bie", ".jbg", ".tif", ".tiff", ".png", ".pbm", ".pgm", ".ppm", ".pnm",
     ".bmp", ".gif", ".jpg", ".jpeg"}
)

#: Tasks kept in flight per worker thread: enough that no thread waits for
#: the client, few enough that a million files are never a million tasks.
IN_FLIGHT_PER_THREAD = 3

EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130


class BatchError(Exception):
    """A run that cannot start: a missing input, an unreachable scheduler."""


@dataclasses.dataclass
class Plan:
    """The work of a run: jobs in input order, the inputs refused before any
    work (outputs that would clash), and files of other types left aside."""

    jobs: list[Job]
    refused: list[Record]
    ignored: int


@dataclasses.dataclass
class Outcome:
    """What a run did: one record per finished input, in input order."""

    records: list[Record]
    seconds: float
    interrupted: bool
    not_done: int
    ignored: int
    verify: bool

    def count(self, status: str) -> int:
        """How many inputs ended with ``status``."""
        return sum(record.status == status for record in self.records)

    @property
    def failed(self) -> list[Record]:
        """The inputs that failed, with their reasons."""
        return [record for record in self.records if record.status == FAILED]


# --- planning ---------------------------------------------------------------


def _walk(top: str, skip: str) -> Iterator[tuple[str, bool]]:
    """Every file under ``top`` in sorted order, with whether it is a page
    file by its extension; hidden names, symbolic links and the folder
    ``skip`` (the output tree) left out."""
    for folder, folders, files in os.walk(top):
        folders[:] = sorted(
            name for name in folders
            if not name.startswith(".")
            and not os.path.islink(os.path.join(folder, name))
            and os.path.realpath(os.path.join(folder, name)) != skip
        )
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not name.startswith(".") and not os.path.islink(path):
                yield path, os.path.splitext(name)[1].lower() in PAGE_EXTENSIONS


def _inputs(sources: Sequence[str], skip: str) -> Iterator[tuple[str, str, str, bool]]:
    """Each input file with its real path, its path relative to its source
    folder and whether it is a page file; a file named alone is relative to
    its own folder and always taken."""
    for source in sources:
        if os.path.isdir(source):
            real = os.path.realpath(source)
            for path, is_page in _walk(source, skip):
                relative = os.path.relpath(path, source)
                yield path, os.path.join(real, relative), relative, is_page
        elif os.path.isfile(source):
            yield source, os.path.realpath(source), os.path.basename(source), True
        else:
            raise BatchError(f"{source}: no such file or folder")


def plan(sources: Sequence[str], out: str, fmt: str) -> Plan:
    """Lists the jobs of converting ``sources`` (files and folders) into
    ``out`` in format ``fmt``.

    A folder's files keep their path relative to the folder, a file named
    alone goes to the top of ``out``; the extension becomes the format's.
    An input whose output would be another's (``a.png`` and ``a.tif`` to
    ``a.tif``; in a single-page format also ``a.p0002.png`` and the page
    files a multi-page ``a.tif`` may have) is refused, the later one in
    input order, so that no output is ever overwritten by another input's;
    so is an input whose output could replace an input file.
    """
    out = os.path.abspath(out)
    extension = convert.FORMATS[fmt]
    pages_apart = fmt in convert.SINGLE_PAGE
    real_out = os.path.realpath(out)
    listed = list(_inputs(sources, real_out))
    found = [(path, relative) for path, _, relative, is_page in listed if is_page]
    plan = Plan(jobs=[], refused=[], ignored=len(listed) - len(found))
    inputs = {real for _, real, _, is_page in listed if is_page}
    page_inputs = {_page_base(real[: -len(extension)]) for real in inputs if real.endswith(extension)}
    owners: dict[str, str] = {}  # output stem -> the input that has it
    page_owners: dict[str, str] = {}  # "a" -> the input whose stem is "a.p0002"
    for index, (path, relative) in enumerate(found):
        stem = os.path.splitext(relative)[0]
        target = os.path.join(out, stem)
        base = _page_base(stem) if pages_apart else None
        clash = owners.get(stem)
        if clash is None and pages_apart:
            clash = page_owners.get(stem) or (owners.get(base) if base else None)
        real_target = os.path.join(real_out, stem)
        if clash is not None:
            reason = f"its output {target}{extension} could overwrite that of {clash}"
        elif real_target + extension in inputs or (pages_apart and real_target in page_inputs):
            reason = f"its output {target}{extension} could replace an input file"
        else:
            owners[stem] = path
            if base:
                page_owners[base] = path
            plan.jobs.append(Job(index=index, source=os.path.abspath(path), target=target, name=path))
            continue
        plan.refused.append(Record(index=index, path=path, status=FAILED, reason=reason))
    return plan


def _page_base(stem: str) -> Optional[str]:
    """``name`` for the stem of a page file ``name.p0002``, else None."""
    match = PAGE_SUFFIX.search(stem)
    return stem[: match.start()] if match else None


def sweep_temporaries(out: str) -> int:
    """Removes what interrupted attempts left in the output tree; returns
    how many files it removed."""
    removed = 0
    for folder, _, files in os.walk(out):
        for name in files:
            if is_temporary(name):
                try:
                    os.unlink(os.path.join(folder, name))
                    removed += 1
                except FileNotFoundError:
                    pass
    return removed


# --- the cluster ------------------------------------------------------------


@contextlib.contextmanager
def open_client(workers: Optional[int], scheduler: Optional[str], retries: int) -> Iterator[Any]:
    """A Dask client on the cluster at ``scheduler``, or on a local cluster
    of ``workers`` single-threaded worker processes (one per core by
    default), closed with everything it started when the block ends.

    On a local cluster a file may kill ``retries`` workers and still be
    tried again; a cluster of one's own keeps its scheduler's
    ``distributed.scheduler.allowed-failures``.
    """
    if not scheduler:
        # Started from a thread that holds SIGINT back, the tracker of the
        # worker processes' resources would let it through again there
        # once started; started first, it leaves the other threads alone.
        from multiprocessing import resource_tracker

        resource_tracker.ensure_running()
    with contextlib.ExitStack() as stack:
        # Every thread the engine starts, here or when it is imported, and
        # every worker process those start, holds SIGINT back for good.
        with _interrupts_held():
            client = _start_client(stack, workers, scheduler, retries)
        yield client


def _start_client(stack: contextlib.ExitStack, workers: Optional[int], scheduler: Optional[str],
                  retries: int) -> Any:
    """The client of open_client, with what it started on ``stack``."""
    import dask
    import distributed

    if scheduler:
        try:
            return stack.enter_context(distributed.Client(scheduler, timeout="30s"))
        except (OSError, TimeoutError, ValueError) as error:
            raise BatchError(f"cannot reach the scheduler at {scheduler}: {error}") from error
    config = {
        "distributed.scheduler.allowed-failures": retries,
        # One task per worker thread at a time: the rest wait at the
        # scheduler, so a worker's death only ever concerns the file it ran.
        "distributed.scheduler.worker-saturation": 1.0,
        # Pages are large arrays that live for one file. Dask's default
        # MALLOC_TRIM_THRESHOLD_ for workers turns off the C library's
        # adaptive thresholds, so every page is mapped and unmapped afresh
        # (a fifth more time per file); the other variables stay.
        "distributed.nanny.pre-spawn-environ": {
            name: value for name, value in dask.config.get("distributed.nanny.pre-spawn-environ").items()
            if name != "MALLOC_TRIM_THRESHOLD_"
        },
    }
    # Worker processes, restarted ones too, set up their logging from the
    # environment before any setting could reach them.
    stack.enter_context(dask.config.set(config))
    stack.enter_context(_environment(DASK_LOGGING__DISTRIBUTED="error"))
    cluster = stack.enter_context(distributed.LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        dashboard_address=":0",  # no fixed port: runs may share a machine
        silence_logs=logging.ERROR,
        preload=["bifax._batch_work"],
    ))
    return stack.enter_context(distributed.Client(cluster))


@contextlib.contextmanager
def _interrupts_held() -> Iterator[None]:
    """Holds SIGINT back from this thread for the block, then lets a held
    one through.  The threads started meanwhile, and the worker processes
    they start, keep it held for good: Ctrl-C at a terminal, which reaches
    the whole process group, never lands in the engine's internals or in a
    starting worker; only the client's handler sees it."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    before = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


class Interrupt:
    """Ctrl-C (SIGINT) as a flag that the run looks at where stopping is
    safe, instead of an exception that could land anywhere, inside the
    engine's own bookkeeping included."""

    def __init__(self) -> None:
        self.raised = False

    def __call__(self, signum: int, frame: Any) -> None:
        # Only a plain assignment: a handler that took a lock could wait
        # on one the interrupted code holds.
        self.raised = True

    @contextlib.contextmanager
    def installed(self) -> Iterator["Interrupt"]:
        """Catches SIGINT for the block (in the main thread; elsewhere
        Python delivers no signals, and the flag stays down)."""
        if threading.current_thread() is not threading.main_thread():
            yield self
            return
        previous = signal.signal(signal.SIGINT, self)
        try:
            yield self
        finally:
            signal.signal(signal.SIGINT, previous)


@contextlib.contextmanager
def _environment(**variables: str) -> Iterator[None]:
    """Sets environment variables for the block (and the processes it
    starts), then puts back what was there."""
    saved = {name: os.environ.get(name) for name in variables}
    os.environ.update(variables)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def _thread_count(client: Any) -> int:
    """Worker threads the cluster has now (at least one, so that a cluster
    whose workers are still coming gets work queued for them)."""
    return max(1, sum(client.nthreads().values()))


def _record_of(future: Any, job: Job) -> Record:
    """The record a finished task returned, or one saying why it has none.

    A record held by a worker that died before handing it over is made
    again: the cluster runs the file once more, and this call waits for it.
    """
    from distributed.scheduler import KilledWorker

    try:
        return future.result()
    except KilledWorker as error:
        reason = f"a worker died converting it, {error.allowed_failures + 1} times; given up"
    except Exception as error:  # noqa: BLE001 - whatever the cluster says, the file is reported
        reason = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    return Record(index=job.index, path=job.name, status=FAILED, reason=reason)


def run_jobs(client: Any, jobs: Sequence[Job], settings: Settings, retries: int,
             done: Callable[[Record], None], stop: Callable[[], bool] = lambda: False) -> None:
    """Converts ``jobs`` on ``client``'s cluster, calling ``done`` with each
    record as it arrives, its outputs renamed into place (see commit).
    Once ``stop()`` is true, nothing more is taken or submitted and the
    tasks in flight are cancelled: their outputs never get final names.

    Submission is bounded: a few tasks per worker thread are in flight, and
    one more goes out as one comes back.
    """
    queue_ = iter(jobs)
    in_flight: dict[str, tuple[Any, Job]] = {}
    arrived: queue.SimpleQueue = queue.SimpleQueue()
    threads = _thread_count(client)

    def submit_one() -> bool:
        job = next(queue_, None)
        if job is None:
            return False
        future = client.submit(convert_file, job, settings, key=f"bifax-convert-{uuid.uuid4().hex}",
                               pure=False, retries=retries)
        in_flight[future.key] = (future, job)
        future.add_done_callback(arrived.put)
        return True

    finished = 0
    try:
        while not stop() and len(in_flight) < IN_FLIGHT_PER_THREAD * threads and submit_one():
            pass
        while in_flight and not stop():
            try:
                # Short waits: an interrupt only sets a flag, seen here.
                key = arrived.get(timeout=0.1).key
            except queue.Empty:
                continue
            future, job = in_flight.pop(key)
            record = commit(_record_of(future, job))
            future.release()
            done(record)
            finished += 1
            if finished % 64 == 0:  # the cluster may grow or shrink
                threads = _thread_count(client)
            while not stop() and len(in_flight) < IN_FLIGHT_PER_THREAD * threads and submit_one():
                pass
    finally:
        if in_flight:
            with contextlib.suppress(Exception):
                client.cancel([future for future, _ in in_flight.values()])


def run_batch(sources: Sequence[str], out: str, settings: Settings, *,
              workers: Optional[int] = None, scheduler: Optional[str] = None,
              retries: int = 3, progress: Optional["Progress"] = None,
              work: Optional[Plan] = None, interrupt: Optional["Interrupt"] = None) -> Outcome:
    """Converts ``sources`` into ``out`` as ``bifax batch`` does and returns
    what became of each input (``work``: their plan, when made already).
    An interrupt (Ctrl-C) ends the run early: the outcome then holds what
    finished, and ``interrupted`` is set."""
    work = work or plan(sources, out, settings.fmt)
    make_folder(os.path.abspath(out))
    sweep_temporaries(out)
    records = list(work.refused)
    progress = progress or Progress(None)
    progress.start(len(work.jobs) + len(work.refused))
    for record in work.refused:
        progress.add(record)
    started = time.monotonic()
    interrupt = interrupt or Interrupt()
    with interrupt.installed():
        try:
            if work.jobs and not interrupt.raised:
                with open_client(workers, scheduler, retries) as client:
                    def done(record: Record) -> None:
                        records.append(record)
                        progress.add(record)
                    run_jobs(client, work.jobs, settings, retries, done, lambda: interrupt.raised)
        finally:
            # Nothing runs any more (a cluster of one's own may still finish
            # a cancelled file; it is left under a temporary name).
            sweep_temporaries(out)
            progress.close()
    records.sort(key=lambda record: record.index)
    return Outcome(records=records, seconds=time.monotonic() - started,
                   interrupted=interrupt.raised,
                   not_done=len(work.jobs) + len(work.refused) - len(records),
                   ignored=work.ignored, verify=settings.verify)


# --- what the user sees -----------------------------------------------------


class Progress:
    """Files and pages done, pages per second and time left, on one line
    rewritten in place at a terminal, or as an occasional plain line."""

    def __init__(self, stream: Optional[TextIO] = sys.stderr) -> None:
        self.stream = stream
        self.terminal = bool(stream is not None and stream.isatty())
        self.every = 0.2 if self.terminal else 10.0
        self.start(0)

    def start(self, total: int) -> None:
        """Starts counting towards ``total`` files."""
        self.total = total
        self.files = 0
        self.pages = 0
        self.started = time.monotonic()
        self.shown = self.started

    def add(self, record: Record) -> None:
        """Counts one finished input and shows the line when it is due."""
        self.files += 1
        self.pages += record.pages if record.status != FAILED else 0
        now = time.monotonic()
        if self.stream is not None and (now - self.shown >= self.every or self.files == self.total):
            self.shown = now
            self._show(now)

    def line(self, now: float) -> str:
        """The progress line as of ``now``."""
        elapsed = max(now - self.started, 1e-9)
        left = ""
        if 0 < self.files < self.total:
            seconds = int(elapsed / self.files * (self.total - self.files))
            left = f", {seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d} left"
        return (f"{self.files}/{self.total} files, {self.pages} pages, "
                f"{self.pages / elapsed:.1f} pages/s{left}")

    def _show(self, now: float) -> None:
        if self.terminal:
            self.stream.write("\r\x1b[K" + self.line(now))
        else:
            self.stream.write(self.line(now) + "\n")
        self.stream.flush()

    def close(self) -> None:
        """Ends the rewritten line so that what follows starts afresh."""
        if self.stream is not None and self.terminal and self.files:
            self.stream.write("\n")
            self.stream.flush()


def summary(outcome: Outcome) -> str:
    """The closing lines of a run: counts, sizes, ratio, speed."""
    done = [record for record in outcome.records if record.status != FAILED]
    pages = sum(record.pages for record in done)
    converted_pages = sum(record.pages for record in outcome.records if record.status == CONVERTED)
    before = sum(record.bytes_in for record in done)
    after = sum(record.bytes_out for record in done)
    lines = [
        f"files: {len(outcome.records) + outcome.not_done}, "
        f"converted {outcome.count(CONVERTED)}, skipped {outcome.count(SKIPPED)}, "
        f"failed {outcome.count(FAILED)}"
        + (f", not done {outcome.not_done} (interrupted)" if outcome.interrupted else "")
        + (f"; {outcome.ignored} other files ignored" if outcome.ignored else ""),
        f"pages: {pages}",
        f"bytes: {before} before, {after} after"
        + (f", {before / after:.2f}x smaller" if after else ""),
        f"time: {outcome.seconds:.1f} s, "
        f"{converted_pages / max(outcome.seconds, 1e-9):.1f} pages/s",
    ]
    if not outcome.verify:
        lines.append("verification: off")
    return "\n".join(lines) + "\n"


REPORT_FIELDS = ("path", "pages", "bytes_in", "bytes_out", "ratio", "status", "reason")


def write_report(path: str, records: Sequence[Record]) -> None:
    """One CSV line per input (:data:`REPORT_FIELDS`), written atomically."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(REPORT_FIELDS)
    for record in records:
        ratio = record.ratio
        failed = record.status == FAILED
        writer.writerow([
            record.path,
            "" if failed else record.pages,
            record.bytes_in if record.bytes_in else "",
            "" if failed else record.bytes_out,
            "" if ratio is None else f"{ratio:.3f}",
            record.status,
            record.reason,
        ])
    write_atomically(path, text.getvalue().encode())


def write_plot(path: str, records: Sequence[Record]) -> None:
    """A PNG scatter of each page's bytes before against after, on log
    axes, with the line of equal size and that of the median ratio."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    before: list[int] = []
    after: list[int] = []
    for record in records:
        if record.status != FAILED and len(record.sizes_in) == len(record.sizes_out):
            before.extend(max(1, size) for size in record.sizes_in)
            after.extend(max(1, size) for size in record.sizes_out)
    figure, axes = pyplot.subplots(figsize=(7, 6), dpi=100)
    try:
        total_in, total_out = sum(before), sum(after)
        title = f"{len(before)} pages: {total_in} -> {total_out} bytes"
        if before:
            ratios = sorted(b / a for b, a in zip(before, after))
            median = ratios[len(ratios) // 2]
            low, high = min(before + after), max(before + after)
            span = [low / 1.5, high * 1.5]
            axes.scatter(before, after, s=10, alpha=0.6, label="pages")
            axes.plot(span, span, color="grey", linestyle="--", label="same size")
            axes.plot(span, [x / median for x in span], color="tab:green",
                      label=f"median: {median:.2f}x smaller")
            axes.set_xscale("log")
            axes.set_yscale("log")
            axes.set_xlim(span)
            axes.set_ylim(span)
            title += f" ({total_in / total_out:.2f}x smaller)"
            axes.legend(loc="upper left")
        axes.set_xlabel("bytes per page before")
        axes.set_ylabel("bytes per page after")
        axes.set_title(title)
        axes.grid(True, which="both", alpha=0.3)
        image = io.BytesIO()
        figure.savefig(image, format="png")
    finally:
        pyplot.close(figure)
    write_atomically(path, image.getvalue())


# --- command line -----------------------------------------------------------


#: Encoder options, as ``convert`` has them; only for the formats bifax codes.
_CODED_FORMATS = {"bie", "jbig-tiff", "t85-tiff"}
_ENCODER_OPTIONS = ("stripe_rows", "no_tpbon", "two_line", "vlength", "max_at", "comment")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """Declares the options of ``bifax batch``."""
    from bifax.cli import _int_in, add_encoder_arguments

    parser.add_argument("sources", nargs="+", metavar="SRC", help="input files and folders")
    parser.add_argument("--out", required=True, metavar="DIR", help="output folder")
    parser.add_argument("--to", required=True, choices=sorted(convert.FORMATS),
                        metavar="FORMAT", help="output format: %(choices)s")
    engine = parser.add_mutually_exclusive_group()
    engine.add_argument("--workers", type=_int_in(1, 4096), metavar="N",
                        help="local worker processes (default: one per core)")
    engine.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:8786)")
    parser.add_argument("--no-verify", dest="verify", action="store_false",
                        help="do not read every output back before renaming it into place")
    parser.add_argument("--resume", action="store_true",
                        help="skip inputs whose outputs are all there (and read back right)")
    parser.add_argument("--report", metavar="FILE.csv", help="write one line per input")
    parser.add_argument("--plot", metavar="FILE.png", help="plot page sizes before against after")
    parser.add_argument("--retries", type=_int_in(0, 100), default=3, metavar="N",
                        help="tries more after a worker died or the machine failed (default 3)")
    tone = parser.add_mutually_exclusive_group()
    tone.add_argument("--threshold", type=_int_in(0, 256), default=128, metavar="N",
                      help="grey values below N are black (default 128)")
    tone.add_argument("--dither", action="store_true", help="dither grey and colour pages")
    add_encoder_arguments(parser.add_argument_group(
        "encoder options (--to bie, jbig-tiff, t85-tiff; --dpi for TIFF and PNG)"))


def settings_of(args: argparse.Namespace, parser_error: Callable[[str], Any]) -> Settings:
    """The run's settings from parsed options; encoder options for a format
    bifax does not code are a usage error."""
    given = [name for name in _ENCODER_OPTIONS if getattr(args, name) not in (None, False)]
    if given and args.to not in _CODED_FORMATS:
        options = ", ".join("--" + name.replace("_", "-") for name in given)
        parser_error(f"{options}: only with --to bie, jbig-tiff or t85-tiff")
    encode: dict[str, Any] = {}
    if args.to in _CODED_FORMATS:
        encode = {"tpbon": not args.no_tpbon, "two_line": args.two_line, "vlength": args.vlength}
        encode.update((name, getattr(args, name)) for name in ("stripe_rows", "max_at", "comment")
                      if getattr(args, name) is not None)
    return Settings(fmt=args.to, verify=args.verify, resume=args.resume, threshold=args.threshold,
                    dither=args.dither, dpi=args.dpi, encode=tuple(sorted(encode.items())))


def _writable_folder(folder: str) -> Optional[str]:
    """Why no file can be written in ``folder``, or None: tried by creating
    (and removing) a temporary file there."""
    try:
        probe = temporary_path(os.path.join(folder, "probe"))
        os.unlink(probe)
    except OSError as error:
        return error.strerror or str(error)
    return None


def _inputs_of(work: Plan) -> list[str]:
    return [job.source for job in work.jobs] + [record.path for record in work.refused]


def output_problem(out: str, report: Optional[str], plot: Optional[str], work: Plan) -> Optional[str]:
    """Why the report, the plot or the output folder could not be written,
    found before any work starts, or None; the output folder is made here
    (last, so that a refused run leaves none).  A report or plot that would
    replace an input is refused too."""
    for option, path in (("--report", report), ("--plot", plot)):
        if path is None:
            continue
        folder = os.path.dirname(path) or "."
        if os.path.isdir(path):
            return f"{option} {path}: is a folder"
        if not os.path.isdir(folder):
            return f"{option} {path}: {folder}: {'not a folder' if os.path.exists(folder) else 'no such folder'}"
        problem = _writable_folder(folder)
        if problem:
            return f"{option} {path}: {problem}"
        if os.path.exists(path) and any(_same_file(path, source) for source in _inputs_of(work)):
            return f"{option} {path}: is an input, which it would replace"
    if report and plot and os.path.abspath(report) == os.path.abspath(plot):
        return f"--report and --plot name one file, {report}"
    if os.path.exists(out) and not os.path.isdir(out):
        return f"--out {out}: not a folder"
    try:
        make_folder(os.path.abspath(out))
    except OSError as error:
        return f"--out {out}: {error.strerror or error}"
    problem = _writable_folder(out)
    return f"--out {out}: {problem}" if problem else None


def _same_file(first: str, second: str) -> bool:
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def run(args: argparse.Namespace) -> int:
    """Runs ``bifax batch``; returns the exit status: 0 when every input was
    converted or skipped, 1 when any failed (each listed on standard error
    with its reason), 130 when interrupted."""
    settings = settings_of(args, args.parser.error)
    if args.plot and importlib.util.find_spec("matplotlib") is None:
        args.parser.error("--plot needs matplotlib (Debian package python3-matplotlib)")
    if importlib.util.find_spec("distributed") is None:
        print("bifax: batch needs Dask (Debian packages python3-dask and python3-distributed)",
              file=sys.stderr)
        return EXIT_FAILED
    interrupt = Interrupt()
    # Ctrl-C from here on only sets a flag: the run stops where it is safe,
    # and what finished is still reported.
    with interrupt.installed():
        try:
            work = plan(args.sources, args.out, settings.fmt)
        except BatchError as error:
            print(f"bifax: {error}", file=sys.stderr)
            return EXIT_FAILED
        problem = output_problem(args.out, args.report, args.plot, work)
        if problem:
            args.parser.error(problem)
        outcome = run_batch(args.sources, args.out, settings, workers=args.workers,
                            scheduler=args.scheduler, retries=args.retries,
                            progress=Progress(sys.stderr), work=work, interrupt=interrupt)
        status = EXIT_INTERRUPTED if outcome.interrupted else EXIT_FAILED if outcome.failed else EXIT_OK
        try:
            if args.report:
                write_report(args.report, outcome.records)
            if args.plot:
                write_plot(args.plot, outcome.records)
        except OSError as error:  # the folder went away since it was checked
            print(f"bifax: {error.filename or args.report}: {error.strerror or error}", file=sys.stderr)
            status = max(status, EXIT_FAILED)
        for record in outcome.failed:
            print(f"bifax: {record.path}: {record.reason}", file=sys.stderr)
        if outcome.interrupted:
            print("bifax: interrupted", file=sys.stderr)
        sys.stdout.write(summary(outcome))
        sys.stdout.flush()  # while a late Ctrl-C is still only a flag
    return status
