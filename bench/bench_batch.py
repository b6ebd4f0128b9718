#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Pages per second of ``bifax batch`` on a local Dask cluster, against the
same conversions done one after another in this process.

    PYTHONPATH=python /usr/bin/python3 bench/bench_batch.py [options] page.pbm...

Makes a folder of CCITT G4 TIFF files from the PBM pages given (Pillow; each
page ``--copies`` times), then converts it: in this process without Dask
(the conversion itself), with one local worker and with two (each after a
warm-up run on the same cluster, cluster start-up not counted). Prints pages
per second for each, the engine's cost per file (one worker against in
process), the processor time the client and the scheduler take per file
(on a cluster they run on a machine of their own; here they share the
cores with the workers) and how close two workers come to twice one; then,
on two workers, a ``--resume`` over the finished archive, without and with
verification, next to the conversion. Files go to a tmpfs
(/dev/shm) unless TMPDIR says otherwise, so that disk write-back does not
blur the figures. Measures and asserts nothing else.
"""
from __future__ import annotations

import argparse
import dataclasses
import os
import shutil
import sys
import tempfile
import time
from typing import Callable

from PIL import Image

from bifax import batch
from bifax import _batch_work as work


def make_archive(pbm_files: list[str], folder: str, copies: int) -> int:
    """Writes each page as a G4 TIFF ``copies`` times; returns the files
    (one page each)."""
    os.makedirs(folder)
    for path in pbm_files:
        with Image.open(path) as image:
            page = image.convert("1")
        stem = os.path.splitext(os.path.basename(path))[0]
        for copy in range(copies):
            page.save(os.path.join(folder, f"{stem}.{copy}.tif"), compression="group4")
    return len(pbm_files) * copies


def timed(run: Callable[[], None]) -> float:
    """Wall-clock seconds of ``run()``."""
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def in_process(jobs: list[work.Job], settings: work.Settings) -> None:
    """The conversions one after another, no cluster."""
    for job in jobs:
        record = work.commit(work.convert_file(job, settings))
        if record.status != work.CONVERTED:
            sys.exit(f"bench_batch: {record.path}: {record.reason}")


def on_cluster(workers: int, source: str, out: str, settings: work.Settings,
               rounds: int) -> tuple[float, float, dict[bool, float]]:
    """Best seconds of ``rounds`` conversions of ``source`` on a local
    cluster of ``workers``, after a warm-up run on it, the processor
    seconds this process (client and scheduler) spent per round, and the
    best seconds of ``--resume`` over the finished archive by whether it
    verifies."""
    jobs = batch.plan([source], out, settings.fmt).jobs

    def convert_all(settings: work.Settings, status: str) -> None:
        failed: list[work.Record] = []
        batch.run_jobs(client, jobs, settings, 0,
                       lambda record: failed.append(record) if record.status != status else None)
        if failed:
            sys.exit(f"bench_batch: {failed[0].path}: {failed[0].status} {failed[0].reason}")

    with batch.open_client(workers, None, 0) as client:
        convert_all(settings, work.CONVERTED)  # warm-up: worker imports, first allocations
        before = time.process_time()
        best = min(timed(lambda: convert_all(settings, work.CONVERTED)) for _ in range(rounds))
        cpu = (time.process_time() - before) / rounds
        resume = {}
        for verify in (False, True):
            again = dataclasses.replace(settings, resume=True, verify=verify)
            resume[verify] = min(timed(lambda: convert_all(again, work.SKIPPED)) for _ in range(rounds))
        return best, cpu, resume


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages", nargs="+", metavar="PAGE.pbm")
    parser.add_argument("--copies", type=int, default=3, help="files per page (default 3)")
    parser.add_argument("--to", default="t85-tiff", choices=sorted(work.convert.FORMATS))
    parser.add_argument("--no-verify", dest="verify", action="store_false")
    parser.add_argument("--rounds", type=int, default=3, help="timed runs; the best counts (default 3)")
    args = parser.parse_args()
    settings = work.Settings(fmt=args.to, verify=args.verify,
                             encode=(("tpbon", True),) if args.to in ("bie", "jbig-tiff", "t85-tiff") else ())

    base = os.environ.get("TMPDIR") or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    root = tempfile.mkdtemp(prefix="bench_batch.", dir=base)
    try:
        source = os.path.join(root, "g4")
        files = pages = make_archive(args.pages, source, args.copies)
        out = os.path.join(root, "out")
        jobs = batch.plan([source], out, settings.fmt).jobs
        in_process(jobs, settings)  # warm-up
        serial = min(timed(lambda: in_process(jobs, settings)) for _ in range(args.rounds))
        one, client_one, _ = on_cluster(1, source, out, settings, args.rounds)
        two, client_two, resume = on_cluster(2, source, out, settings, args.rounds)
        print(f"{files} G4 TIFF files, {pages} pages, to {args.to}, verification "
              f"{'on' if args.verify else 'off'}, in {root} ({os.cpu_count()} cores)")
        print(f"{'in process':>12}: {pages / serial:8.1f} pages/s")
        print(f"{'1 worker':>12}: {pages / one:8.1f} pages/s   "
              f"engine cost {(one - serial) / files * 1000:+.1f} ms per file "
              f"({(one - serial) / serial * 100:+.1f} %), client and scheduler "
              f"{client_one / files * 1000:.1f} ms CPU per file")
        print(f"{'2 workers':>12}: {pages / two:8.1f} pages/s   {one / two:.2f}x one worker, "
              f"client and scheduler {client_two / files * 1000:.1f} ms CPU per file")
        print(f"{'resume':>12}: {resume[False]:8.2f} s without verification, {resume[True]:.2f} s with, "
              f"against {two:.2f} s converting (2 workers, every output present)")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
