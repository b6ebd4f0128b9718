# SPDX-License-Identifier: MIT
"""Builds the bifax Python package: the extension bifax._bifax compiles the
library's own sources (../jbig_ar, ../bifax) together with the binding, so
the package needs no installed library.

Install (a fresh Debian 12 machine, Debian's python3-* packages only):

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/python -m pip install --no-build-isolation --no-index ./python

Development loop (from the repository root):

    (cd python && /usr/bin/python3 setup.py build_ext --inplace)
    PYTHONPATH=/work/main/python /usr/bin/python3 -m pytest python/tests

Set BIFAX_BIN_DIR to the directory holding the built bifaxenc, bifaxdec and
bifaxinfo to run the tests that compare with those programs.
"""
import re
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def library_version() -> str:
    """MAJOR.MINOR.PATCH from the BIFAX_VERSION_* lines of bifax.h."""
    text = (ROOT / "bifax" / "bifax.h").read_text()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(rf"^#define BIFAX_VERSION_{part} +([0-9]+)", text, re.M)
        if match is None:
            raise RuntimeError(f"bifax/bifax.h: no BIFAX_VERSION_{part}")
        parts.append(match.group(1))
    return ".".join(parts)


def library_headers() -> list:
    """Headers the sources include: an edit to one rebuilds the extension."""
    found = sorted((ROOT / "jbig_ar").glob("*.h")) + sorted((ROOT / "bifax").glob("*.h"))
    return [str(Path("..") / p.relative_to(ROOT)) for p in found]


def library_sources() -> list:
    """The library's C++ sources, relative to this directory (setuptools
    wants relative paths); every .cpp of the two folders belongs to it."""
    found = sorted((ROOT / "jbig_ar").glob("*.cpp")) + sorted((ROOT / "bifax").glob("*.cpp"))
    return [str(Path("..") / p.relative_to(ROOT)) for p in found]


extension = Pybind11Extension(
    "bifax._bifax",
    ["src/_bifax.cpp"] + library_sources(),
    include_dirs=[".."],
    depends=library_headers(),
    # The library's symbols stay hidden inside the extension.
    define_macros=[("BIFAX_API", "")],
    cxx_std=17,
    extra_compile_args=["-O2"],
)

setup(
    version=library_version(),
    packages=["bifax"],
    package_data={"bifax": ["py.typed"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
)
