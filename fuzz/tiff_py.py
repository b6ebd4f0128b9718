#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A seeded mutation fuzzer for the Python TIFF reader (bifax.tiff).

    /usr/bin/python3 fuzz/tiff_py.py --seconds 60 [--seed S] [--out DIR]
    /usr/bin/python3 fuzz/tiff_py.py --runs 500 --seed 3

Seeds are TIFFs made here (pages of streams in both byte orders, several
strips, MinIsBlack, descriptive tags; a G4 page from Pillow).  Each input is
a seed changed by random byte mutations or by structural ones: strips and
strip lists shared between pages, huge counts, huge sizes, directory chains
that loop, directories that overlap, files cut short.  One seed is also cut
at every length.  Every input is read with default limits by iter_pages, read_pages and
iter_streams; the only outcomes allowed are pages (a page's error a TiffError
or a BifaxError, its rows no more than it announces) and TiffError or
BifaxError.  Anything else, an input that takes more than 10 s, or a process
that grows past 1 GB, saves the input in DIR and exits with status 1.
Prints inputs per second at the end.

The package is imported from the interpreter's path, else from the newest
virtual environment a build made (build*/python/venv); its place is printed.
"""
from __future__ import annotations

import argparse
import glob
import hashlib
import io
import os
import random
import resource
import struct
import sys
import time
from typing import List, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUDGET = 1 << 30  # peak resident memory allowed, bytes
SLOW = 10.0  # seconds one input may take


def import_bifax() -> None:
    """Makes ``import bifax`` work: as installed, or from a build's venv."""
    try:
        import bifax  # noqa: F401
        return
    except ImportError:
        pass
    installed = glob.glob(os.path.join(ROOT, "build*", "python", "venv", "lib", "python3*", "site-packages", "bifax"))
    if installed:
        newest = max(installed, key=lambda package: os.path.getmtime(os.path.join(package, "tiff.py")))
        sys.path.insert(0, os.path.dirname(newest))
        return
    sys.exit("tiff_py: the bifax package is not importable; install it (python/run_tests.sh makes a venv) "
             "or set PYTHONPATH")


# ---- seeds ---------------------------------------------------------------------


def seeds() -> List[bytes]:
    import numpy as np
    from PIL import Image

    import bifax.tiff as tiff

    rng = np.random.default_rng(1)
    pages = [rng.random((23, 37)) < 0.2, np.zeros((5, 70), bool), rng.random((40, 9)) < 0.5]
    tags = [{270: (tiff.ASCII, b"a fax"), 282: (tiff.RATIONAL, (204, 1)), 283: (tiff.RATIONAL, (98, 1)),
             296: (tiff.SHORT, 2), 34908: (tiff.LONG, 7)}, None, {306: (tiff.ASCII, b"2026:12:13 10:00:00")}]
    made = [
        tiff.to_bytes(pages[:1]),
        tiff.to_bytes(pages, tags=tags),
        tiff.to_bytes(pages, compression="t85", byteorder=">", _rows_per_strip=7, stripe_rows=3),
        tiff.to_bytes(pages[::-1], _photometric=tiff.MIN_IS_BLACK, _rows_per_strip=2, vlength=True),
    ]
    g4 = io.BytesIO()
    images = [Image.fromarray(~page).convert("1") for page in pages]
    images[0].save(g4, format="TIFF", compression="group4", save_all=True, append_images=images[1:])
    made.append(g4.getvalue())
    return made


# ---- mutations -----------------------------------------------------------------


def directories(data: bytes) -> Tuple[str, List[Tuple[int, List[Tuple[int, int, int, int, int]], int]]]:
    """The byte order and (offset, entries (position, code, type, count,
    value), link position) of each directory of a classic TIFF, as far as
    the chain can be followed."""
    order = "<" if data[:2] == b"II" else ">"
    found = []
    if len(data) < 8:
        return order, found
    offset = struct.unpack_from(order + "I", data, 4)[0]
    seen = set()
    while 0 < offset and offset + 2 <= len(data) and offset not in seen and len(found) < 64:
        seen.add(offset)
        count = struct.unpack_from(order + "H", data, offset)[0]
        link = offset + 2 + 12 * count
        if link + 4 > len(data):
            break
        entries = [(offset + 2 + 12 * i, *struct.unpack_from(order + "HHII", data, offset + 2 + 12 * i))
                   for i in range(count)]
        found.append((offset, entries, link))
        offset = struct.unpack_from(order + "I", data, link)[0]
    return order, found


def structural(rng: random.Random, data: bytes) -> bytes:
    order, found = directories(data)
    if not found:
        return data[: rng.randrange(len(data) + 1)]
    out = bytearray(data)
    offset, entries, link = rng.choice(found)
    choice = rng.randrange(8)
    if choice == 0:  # a chain that loops back
        struct.pack_into(order + "I", out, link, rng.choice(found)[0])
    elif choice == 7:  # directories that overlap: the next one begins inside this one
        struct.pack_into(order + "I", out, link, offset + rng.choice([2, 4, 12, 14]))
    elif choice == 1 and entries:  # a huge count
        position = rng.choice(entries)[0]
        struct.pack_into(order + "I", out, position + 4, rng.choice([2**32 - 1, 2**31, 1 << 20, 65537, 214748]))
    elif choice == 2:  # strips (or the strip lists) of another page
        other = rng.choice(found)[1]
        for code in (273, 279):
            mine = [e for e in entries if e[1] == code]
            theirs = [e for e in other if e[1] == code]
            if mine and theirs:
                out[mine[0][0] + 2: mine[0][0] + 12] = data[theirs[0][0] + 2: theirs[0][0] + 12]
    elif choice == 3 and entries:  # a huge size
        sizes = [e for e in entries if e[1] in (256, 257, 278)] or entries
        position = rng.choice(sizes)[0]
        struct.pack_into(order + "HII", out, position + 2, 4, 1, rng.choice([2**32 - 1, 1 << 24, 10922, 0, 1]))
    elif choice == 4:  # every page shares this directory
        for other, _, other_link in found:
            struct.pack_into(order + "I", out, other_link, offset if other != offset else 0)
    elif choice == 5 and entries:  # all strips at one place
        strips = [e for e in entries if e[1] == 273]
        if strips and strips[0][3] > 1 and strips[0][4] + 4 * strips[0][3] <= len(out):
            first = struct.unpack_from(order + "I", out, strips[0][4])[0]
            for i in range(strips[0][3]):
                struct.pack_into(order + "I", out, strips[0][4] + 4 * i, first)
    else:  # cut short
        del out[rng.randrange(len(out) + 1):]
    return bytes(out)


def random_bytes(rng: random.Random, data: bytes) -> bytes:
    out = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        at = rng.randrange(len(out) + 1)
        action = rng.randrange(5)
        if action == 0 and at < len(out):
            out[at] = rng.randrange(256)
        elif action == 1 and at < len(out):
            out[at] ^= 1 << rng.randrange(8)
        elif action == 2:
            out[at:at] = rng.randbytes(rng.randint(1, 8))
        elif action == 3:
            del out[at:at + rng.randint(1, 16)]
        else:
            out[at:at] = out[at:at + rng.randint(1, 32)]
    return bytes(out)


def mutate(rng: random.Random, corpus: List[bytes]) -> bytes:
    data = rng.choice(corpus)
    for _ in range(rng.randint(1, 3)):
        data = structural(rng, data) if rng.random() < 0.5 else random_bytes(rng, data)
    return data


# ---- one input -----------------------------------------------------------------


def check(data: bytes) -> None:
    """Reads ``data`` every way; raises AssertionError (or what escaped) for
    any outcome other than pages or the documented errors."""
    import bifax
    import bifax.tiff as tiff

    documented = (tiff.TiffError, bifax.BifaxError)
    try:
        for page in tiff.iter_pages(io.BytesIO(data)):
            assert page.error is None or isinstance(page.error, documented), repr(page.error)
            if page.pixels is not None:
                rows, width = page.pixels.shape
                assert page.pixels.dtype == bool and width == page.width, page
                assert rows == page.height if page.ok else rows <= page.height, page
    except documented:
        pass
    try:
        tiff.read_pages(io.BytesIO(data), decode=False)
    except documented:
        pass
    try:
        for _ in tiff.iter_streams(io.BytesIO(data)):
            pass
    except documented:
        pass


def peak() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main(argv: List[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=None, help="how long to fuzz (default 20)")
    parser.add_argument("--runs", type=int, default=None, help="how many inputs (instead of --seconds)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock, printed)")
    parser.add_argument("--out", default="tiff_py-findings", help="folder for inputs that fail")
    parser.add_argument("--slow", type=float, default=SLOW,
                        help=f"seconds past which one input is a finding (default {SLOW:g}; 0: never)")
    args = parser.parse_args(argv)
    seed = args.seed if args.seed is not None else int(time.time())
    seconds = args.seconds if args.seconds is not None else (None if args.runs else 20.0)
    import_bifax()
    resource.setrlimit(resource.RLIMIT_AS, (BUDGET + (2 << 30),) * 2)  # a runaway ends in MemoryError
    import logging
    import warnings

    logging.getLogger("tifffile").setLevel(logging.CRITICAL)  # damaged files are the point here
    warnings.simplefilter("ignore")
    # The decoders of other compressions write their complaints about
    # damaged data to the process's standard error: keep them off it.
    report = os.fdopen(os.dup(2), "w")
    silent = os.open(os.devnull, os.O_WRONLY)
    os.dup2(silent, 2)
    os.close(silent)
    rng = random.Random(seed)
    corpus = seeds()
    smallest = min(corpus, key=len)
    cuts = [smallest[:length] for length in range(len(smallest))]
    start = time.monotonic()
    runs = 0
    while True:
        if cuts:
            data = cuts.pop()
        else:
            if args.runs is not None and runs >= args.runs:
                break
            if seconds is not None and time.monotonic() - start >= seconds:
                break
            data = mutate(rng, corpus)
        began = time.monotonic()
        fault: str | None = None
        try:
            check(data)
        except Exception as error:  # anything escaping is a finding
            fault = f"{type(error).__name__}: {error}"
        took = time.monotonic() - began
        if fault is None and args.slow and took > args.slow:
            fault = f"took {took:.1f} s"
        if fault is None and peak() > BUDGET:
            fault = f"peak memory {peak() >> 20} MB"
        runs += 1
        if fault is not None:
            os.makedirs(args.out, exist_ok=True)
            path = os.path.join(args.out, hashlib.sha1(data).hexdigest()[:16] + ".tif")
            with open(path, "wb") as file:
                file.write(data)
            print(f"tiff_py: seed {seed}, input {runs}: {fault}; saved as {path}", file=report, flush=True)
            return 1
    elapsed = time.monotonic() - start
    import bifax

    print(f"tiff_py: {os.path.dirname(bifax.__file__)}, seed {seed}: {runs} inputs in {elapsed:.1f} s ({runs / max(elapsed, 1e-9):.0f}/s), "
          f"peak memory {peak() >> 20} MB, no finding")
    return 0


if __name__ == "__main__":
    sys.exit(main())
