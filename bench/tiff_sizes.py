#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sizes of a multi-page CCITT G4 TIFF and of the T.85 TIFF that
``python3 -m bifax convert`` makes of it.

    PYTHONPATH=python bench/tiff_sizes.py pages/*.pbm

The PBM pages go into one G4 TIFF (written by Pillow), which the command
line converts to T.85 (Compression 9; JBIG TIFF pages hold the same
bytes). The script prints the image bytes of every page in both files, the
totals and the file sizes, and checks that the pages came through
unchanged. It measures and asserts nothing else.
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

import bifax
import bifax.convert


def main(paths: list[str]) -> int:
    """Builds the files in a temporary folder and prints the table."""
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pages = [np.asarray(Image.open(path).convert("1")) == 0 for path in paths]
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(bifax.__file__)))
    with tempfile.TemporaryDirectory() as folder:
        g4 = os.path.join(folder, "pages-g4.tif")
        bifax.convert.write_pages(g4, pages, "g4-tiff")
        files = {"G4": g4, "T85": os.path.join(folder, "pages-t85.tif")}
        subprocess.run([sys.executable, "-m", "bifax", "convert", g4, files["T85"], "--compression", "t85"],
                       env=environment, check=True, stderr=subprocess.DEVNULL)
        sizes = {name: bifax.convert.page_sizes(path) for name, path in files.items()}
        for name, path in files.items():
            got = bifax.convert.read_pages(path)
            if not all(np.array_equal(a, b) for a, b in zip(got, pages)) or len(got) != len(pages):
                print(f"{name}: pages differ", file=sys.stderr)
                return 1
        print(f"{'page':40} {'pixels':>12} " + " ".join(f"{name:>10}" for name in files) + "  G4/T85")
        for index, path in enumerate(paths):
            row = [sizes[name][index] for name in files]
            height, width = pages[index].shape
            print(f"{os.path.basename(path):40} {f'{width}x{height}':>12} "
                  + " ".join(f"{value:10d}" for value in row) + f"  {row[0] / row[1]:6.2f}")
        totals = [sum(sizes[name]) for name in files]
        print(f"{'all pages (image bytes)':40} {'':>12} " + " ".join(f"{value:10d}" for value in totals)
              + f"  {totals[0] / totals[1]:6.2f}")
        files_bytes = [os.path.getsize(path) for path in files.values()]
        print(f"{'whole files':40} {'':>12} " + " ".join(f"{value:10d}" for value in files_bytes)
              + f"  {files_bytes[0] / files_bytes[1]:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
