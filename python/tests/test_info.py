# SPDX-License-Identifier: MIT
"""info(): the same header, markers, rows and result as bifaxinfo prints,
for valid, truncated and damaged streams."""
from __future__ import annotations

from typing import List

import numpy as np

import bifax
from conftest import header, make_image
from test_hostile import damaged_streams


def escaped(payload: bytes) -> str:
    """A COMMENT preview as bifaxinfo quotes it."""
    out = []
    for c in payload[:64]:
        if c in b'"\\':
            out.append("\\" + chr(c))
        elif 0x20 <= c < 0x7F:
            out.append(chr(c))
        else:
            out.append(f"\\x{c:02x}")
    return "".join(out)


def as_bifaxinfo_lines(report: dict) -> List[str]:
    """The report in bifaxinfo's words (its lines without -v)."""
    lines = []
    if report["width"] is not None:
        names = " ".join(report["option_names"]) or "none"
        lines.append(f"header: XD {report['width']} YD {report['height']} L0 {report['stripe_rows']} "
                     f"MX {report['max_at']} options {names} (0x{report['options']:02x}) order 0x{report['order']:02x} "
                     f"DL {report['dl']} D {report['d']} P {report['planes']} fill {report['fill']} MY {report['my']}")
    cut = report["incomplete"]
    for offset, name, value in report["markers"]:
        if name == "unknown":
            lines.append(f"{offset} unknown marker 0x{value:02x}")
        elif name == "NEWLEN":
            lines.append(f"{offset} NEWLEN height {value}")
        elif name == "ATMOVE":
            vertical = f" vertical {value['vertical']}" if value["vertical"] else ""
            lines.append(f"{offset} ATMOVE row {value['row']} offset {value['offset']}{vertical}")
        elif name == "COMMENT":
            if cut == (offset, "COMMENT payload"):  # cut short: its announced length is not kept
                lines.append(f'{offset} COMMENT length * "{escaped(value)}"...')
            else:
                more = "..." if len(value) > 64 else ""
                lines.append(f'{offset} COMMENT length {len(value)} "{escaped(value)}"{more}')
        else:
            lines.append(f"{offset} {name}")
    if cut is not None and cut[1] != "COMMENT payload":
        lines.append(f"{cut[0]} {cut[1]} incomplete")
    stripes = sum(name in ("SDNORM", "SDRST") for _, name, _ in report["markers"])
    lines.append(f"stripes {stripes}, coded bytes {report['coded_bytes']}")
    lines.append(f"rows {report['rows']}, height {report['final_height']}")
    lines.append(f"bytes used {report['consumed']}")
    lines.append(f"result: {report['result_text']} (0x{report['result']:02x})")
    return lines


def bifaxinfo_lines(programs, stream: bytes) -> List[str]:
    lines = programs.run("bifaxinfo", "-", data=stream, check=False).stdout.decode("latin-1").splitlines()
    out = []
    for line in lines:
        if line.startswith("bytes used"):
            line = line.split(",")[0]  # the unused count: len(data) - consumed
        out.append(line)
    return out


def same_report(programs, stream: bytes) -> None:
    report = bifax.info(stream, max_pixels=None)
    expected = bifaxinfo_lines(programs, stream)
    mine = as_bifaxinfo_lines(report)
    assert len(mine) == len(expected), (stream.hex(), mine, expected)
    for a, b in zip(mine, expected):
        if " COMMENT length * " in a:
            head, _, tail = b.partition(" length ")
            b = f"{head} length * {tail.partition(' ')[2]}"
        assert a == b, stream.hex()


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
            assert (report["result"], report["rows"]) == (bifax.OK, len(image))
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
