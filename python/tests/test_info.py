# SPDX-License-Identifier: MIT
"""info(): the same header, markers, rows and result as bifaxinfo prints,
for valid, truncated and damaged streams."""
from __future__ import annotations

from typing import List

import numpy as np

import bifax
from bifax.cli import report_lines
from conftest import header, make_image
from test_hostile import damaged_streams


def bifaxinfo_lines(programs, stream: bytes) -> List[str]:
    return programs.run("bifaxinfo", "-", data=stream, check=False).stdout.decode("latin-1").splitlines()


def same_report(programs, stream: bytes) -> None:
    report = bifax.info(stream, max_pixels=None)
    expected = bifaxinfo_lines(programs, stream)
    assert report_lines(report, stream) == expected, stream.hex()


def test_valid_streams_as_bifaxinfo(programs, sample_streams):
    long_comment = bifax.encode(make_image("text", 30, 30), comment=bytes(range(256)) * 2, stripe_rows=7)
    for stream in [*sample_streams, long_comment, header(8, 1, options=0x28) + b"\xff\x02\xff\x05\x00\x00\x00\x01"]:
        same_report(programs, stream)
        report = bifax.info(stream)
        assert report["result"] == bifax.OK and report["consumed"] <= len(stream)


def test_truncated_streams_as_bifaxinfo(programs, sample_streams):
    for stream in sample_streams[1::2]:
        for length in range(0, len(stream), 3):
            same_report(programs, stream[:length])


def test_damaged_streams_as_bifaxinfo(programs, sample_streams):
    for stream in damaged_streams(sample_streams, seed=13, count=200):
        if bifax.info(stream, max_pixels=2**22)["result"] != bifax.LIMIT:  # no bombs: bifaxinfo has no limit
            same_report(programs, stream)


def test_info_decodes_as_decode(sample_streams):
    for stream in damaged_streams(sample_streams, seed=14, count=300):
        report = bifax.info(stream, max_pixels=2**20)
        try:
            image = bifax.decode(stream, max_pixels=2**20)
            # A NEWLEN below the rows delivered ends the image at its height.
            assert (report["result"], min(report["rows"], report["final_height"])) == (bifax.OK, len(image))
        except bifax.BifaxError as error:
            if error.code == bifax.LIMIT:  # a fixed height past it: info, keeping no rows, goes on
                assert report["rows"] >= error.rows
            else:
                assert (report["result"], report["rows"], report["consumed"]) == (error.code, error.rows,
                                                                                  error.consumed)


def test_info_limit_bounds_the_work_of_a_bomb():
    bomb = header(8192, 2**32 - 1, stripe_rows=2**32 - 1, options=0x08) + b"\xff\x02"
    report = bifax.info(bomb, max_pixels=8192 * 100)
    assert (report["result"], report["rows"], report["height"]) == (bifax.LIMIT, 100, 2**32 - 1)
    assert report["markers"] == [(20, "SDNORM", None)]
    assert np.array_equal(report["option_names"], ["TPBON"])
