#!/usr/bin/env -S /usr/bin/python3
# SPDX-License-Identifier: MIT
"""Cost of the Python binding over the C decoder, and thread scaling.

    PYTHONPATH=python bench/bench_python.py page.pbm [more.pbm ...]

Each raw PBM (P4) page is encoded with bifax.encode's defaults, then decoded
in this process (a) by the C decoder alone, its rows only counted
(bifax._bifax._decode_discard), (b) by bifax.decode(packed=True) and (c) by
bifax.decode() into a bool array; the overhead is (b or c) over (a), as a
percentage.  Then the pages are decoded (packed) by one thread, all in turn,
and by two threads, each taking every other page: with the GIL released
around the codec, two threads take about half the time on two cores.
Figures are medians over repeated runs.
"""
from __future__ import annotations

import os
import re
import statistics
import sys
import threading
import time
from typing import Callable, List, Sequence, Tuple

import numpy as np

import bifax
from bifax import _bifax


def read_pbm(path: str) -> np.ndarray:
    """A raw PBM (P4) as a bool array, True = black."""
    with open(path, "rb") as f:
        data = f.read()
    fields: List[bytes] = []
    pos = 0
    while len(fields) < 3:
        match = re.compile(rb"(?:\s|#[^\n]*\n?)*(\S+)").match(data, pos)
        if match is None:
            raise ValueError(f"{path}: not a raw PBM")
        fields.append(match.group(1))
        pos = match.end()
    if fields[0] != b"P4":
        raise ValueError(f"{path}: not a raw PBM (P4)")
    width, height = int(fields[1]), int(fields[2])
    pos += 1  # the single whitespace byte before the pixels
    row_bytes = (width + 7) // 8
    rows = np.frombuffer(data, np.uint8, count=row_bytes * height, offset=pos).reshape(height, row_bytes)
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)


def paired_medians(runs: Sequence[Callable[[], object]], min_rounds: int = 7,
                   min_seconds: float = 0.5) -> List[float]:
    """Median wall time of each of ``runs``, taken in rounds that run each
    once in turn, so that a slow spell of the machine falls on all alike."""
    times: List[List[float]] = [[] for _ in runs]
    start = time.perf_counter()
    while len(times[0]) < min_rounds or time.perf_counter() - start < min_seconds:
        for run, spent in zip(runs, times):
            t = time.perf_counter()
            run()
            spent.append(time.perf_counter() - t)
    return [statistics.median(spent) for spent in times]


def balanced(streams: List[bytes], costs: List[float], groups: int) -> List[List[bytes]]:
    """``streams`` dealt into ``groups`` of about equal cost, largest first."""
    dealt: List[List[bytes]] = [[] for _ in range(groups)]
    load = [0.0] * groups
    for cost, stream in sorted(zip(costs, streams), key=lambda pair: -pair[0]):
        least = load.index(min(load))
        dealt[least].append(stream)
        load[least] += cost
    return dealt


def decode_all(streams: List[bytes]) -> None:
    for stream in streams:
        bifax.decode(stream, packed=True, max_pixels=None)


def threaded(groups: List[List[bytes]]) -> float:
    """Wall time for one thread per group, each decoding its streams."""
    barrier = threading.Barrier(len(groups) + 1)

    def work(streams: List[bytes]) -> None:
        barrier.wait()
        decode_all(streams)

    threads = [threading.Thread(target=work, args=(g,)) for g in groups]
    for t in threads:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - t0


def main(paths: List[str]) -> int:
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pages: List[Tuple[str, bytes, int]] = []
    print(f"bifax {bifax.__version__}, {os.cpu_count()} cores\n")
    print(f"{'page':32} {'pixels':>10} {'bytes':>8} {'C ms':>8} {'packed ms':>10} {'over':>7} "
          f"{'bool ms':>9} {'over':>7}")
    totals = [0.0, 0.0, 0.0]
    for path in paths:
        image = read_pbm(path)
        stream = bifax.encode(image)
        assert np.array_equal(bifax.decode(stream, max_pixels=None), image)
        c, packed, whole = paired_medians([lambda: _bifax._decode_discard(stream),
                                           lambda: bifax.decode(stream, packed=True, max_pixels=None),
                                           lambda: bifax.decode(stream, max_pixels=None)])
        for i, t in enumerate((c, packed, whole)):
            totals[i] += t
        name = os.path.basename(path)
        print(f"{name[:32]:32} {image.size:>10} {len(stream):>8} {c * 1e3:>8.3f} {packed * 1e3:>10.3f} "
              f"{(packed / c - 1) * 100:>6.1f}% {whole * 1e3:>9.3f} {(whole / c - 1) * 100:>6.1f}%")
        pages.append((name, stream, c))
    c, packed, whole = totals
    print(f"{'all pages':32} {'':>10} {'':>8} {c * 1e3:>8.3f} {packed * 1e3:>10.3f} {(packed / c - 1) * 100:>6.1f}% "
          f"{whole * 1e3:>9.3f} {(whole / c - 1) * 100:>6.1f}%")

    streams = [stream for _, stream, _ in pages]
    costs = [cost for _, _, cost in pages]
    if len(streams) == 1:
        streams, costs = streams * 2, costs * 2
    # Two pages of much and about equal work (so neither thread waits for
    # the other): one thread decoding both, against two threads decoding
    # one each; then every page, dealt to two threads.
    order = sorted(range(len(streams)), key=lambda i: -costs[i])
    pairs = [(order[k], order[k + 1]) for k in range(len(order) - 1)]
    even = [pair for pair in pairs if costs[pair[1]] >= 0.9 * costs[pair[0]]] or pairs
    top = list(even[0])
    cases = [(f"two pages ({pages[top[0]][0]}, {pages[top[1]][0]})" if len(pages) > 1 else "two pages",
              [streams[i] for i in top]), (f"all {len(streams)} pages", streams)]
    print("\nthreads, packed decoding, medians of paired rounds:")
    for label, chosen in cases:
        halves = balanced(chosen, [costs[streams.index(s)] for s in chosen], 2)
        one, two = paired_medians([lambda: threaded([chosen]), lambda: threaded(halves)], min_rounds=9)
        print(f"  {label}: one thread {one * 1e3:8.1f} ms, two threads {two * 1e3:8.1f} ms, "
              f"speed-up {one / two:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
