# SPDX-License-Identifier: MIT
"""The command line: ``python3 -m bifax COMMAND ...``.

Sub-commands are listed in COMMANDS; each names a module (optionally
``module:object``) that provides ``add_arguments(parser)`` and
``run(args) -> int``. A command's module is imported only when that
command is asked for, so one command's dependencies never slow another.
A failure prints one line, ``bifax: <file>: page N: <reason>``, and exits
with status 1; a usage error exits with status 2.
"""

from __future__ import annotations

import argparse
import importlib
import io
import os
import signal
import sys
from typing import Any, Sequence

#: name -> (module or "module:object" with add_arguments and run, one-line help)
COMMANDS: dict[str, tuple[str, str]] = {
    "convert": ("bifax.cli:Convert", "convert an image file to another format"),
    "info": ("bifax.cli:Info", "show the header and marker segments of a stream or of a TIFF's pages"),
    "batch": ("bifax.batch", "convert whole folders of pages on a Dask cluster, losing none"),
}

PROGRAM = "bifax"


class Failure(Exception):
    """A failure reported as ``bifax: <message>`` with exit status 1."""


def _load(target: str) -> Any:
    module_name, _, attribute = target.partition(":")
    module = importlib.import_module(module_name)
    return getattr(module, attribute) if attribute else module


def _command_name(argv: Sequence[str]) -> str | None:
    """The sub-command named on the command line (the first word that is
    not an option), if any."""
    for word in argv:
        if not word.startswith("-"):
            return word
        if word == "--":
            break
    return None


def build_parser(argv: Sequence[str]) -> argparse.ArgumentParser:
    """The argument parser, with full arguments for the command in ``argv``."""
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Bi-level image compression (T.85 fax profile).")
    subparsers = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    chosen = _command_name(argv)
    for name, (target, help_text) in COMMANDS.items():
        sub = subparsers.add_parser(name, help=help_text, description=help_text)
        if name == chosen:
            command = _load(target)
            command.add_arguments(sub)
            sub.set_defaults(run=command.run, parser=sub)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    arguments = list(sys.argv[1:] if argv is None else argv)
    args = build_parser(arguments).parse_args(arguments)
    from . import tiff

    tiff.quiet_container_reader()
    try:
        return int(args.run(args))
    except Failure as failure:
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`... | head`): end quietly, as a program
        # killed by SIGPIPE does, with nothing more written to the pipe.
        # SIGPIPE itself stays ignored: it would kill a batch client whose
        # connection to the scheduler drops.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE


# ---- convert -------------------------------------------------------------------


def _int_in(low: int, high: int) -> Any:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{value} is not in {low} .. {high}")
        return value

    return parse


def _positive(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 < value < 1e9:
        raise argparse.ArgumentTypeError(f"{text} is not a positive resolution")
    return value


def add_encoder_arguments(parser: argparse.ArgumentParser) -> None:
    """The encoder's options and --dpi (convert and batch share them)."""
    parser.add_argument("--stripe-rows", type=_int_in(1, 2**32 - 1), metavar="N", help="rows per stripe (128)")
    parser.add_argument("--no-tpbon", action="store_true", help="no typical prediction")
    parser.add_argument("--two-line", action="store_true", help="two-line template")
    parser.add_argument("--vlength", action="store_true", help="set VLENGTH in the header")
    parser.add_argument("--max-at", type=_int_in(0, 127), metavar="N", help="largest AT offset (127)")
    parser.add_argument("--comment", metavar="TEXT", help="add a COMMENT segment")
    parser.add_argument("--dpi", type=_positive, metavar="N",
                        help="resolution written to TIFF and PNG files (default: the input's, if any)")


_TIFF_FORMATS = {"jbig": "jbig-tiff", "t85": "t85-tiff", "g4": "g4-tiff"}
_EXTENSION_FORMATS = {".bie": "bie", ".jbg": "bie", ".png": "png", ".pbm": "pbm"}
_BIFAX_FORMATS = {"bie", "jbig-tiff", "t85-tiff"}
_ENCODER_OPTIONS = ("stripe_rows", "no_tpbon", "two_line", "vlength", "max_at", "comment")


class Convert:
    """``convert IN OUT``: every page of IN into OUT, formats by extension."""

    @staticmethod
    def add_arguments(parser: argparse.ArgumentParser) -> None:
        """Declares the command's arguments."""
        parser.add_argument("input", metavar="IN", help="image file: .bie/.jbg, TIFF, PNG, PBM, or any Pillow reads")
        parser.add_argument("output", metavar="OUT", help="written file: .bie, .jbg, .tif, .tiff, .png or .pbm")
        tone = parser.add_mutually_exclusive_group()
        tone.add_argument("--threshold", type=_int_in(0, 256), default=128, metavar="N",
                          help="grey values below N are black (default 128)")
        tone.add_argument("--dither", action="store_true", help="dither grey and colour pages (Floyd-Steinberg)")
        parser.add_argument("--compression", choices=sorted(_TIFF_FORMATS),
                            help="TIFF output: jbig (34661, default), t85 (9) or g4 (CCITT Group 4)")
        add_encoder_arguments(parser)

    @staticmethod
    def output_format(args: argparse.Namespace, parser_error: Any) -> str:
        """The output format of ``args.output``, or a usage error."""
        extension = os.path.splitext(args.output)[1].lower()
        if extension in (".tif", ".tiff"):
            fmt = _TIFF_FORMATS[args.compression or "jbig"]
        elif extension in _EXTENSION_FORMATS:
            if args.compression:
                parser_error(f"--compression applies to TIFF output, not {extension}")
            fmt = _EXTENSION_FORMATS[extension]
        else:
            parser_error(f"{args.output}: unknown output extension; use .bie, .jbg, .tif, .tiff, .png or .pbm")
        given = [name for name in _ENCODER_OPTIONS if getattr(args, name) not in (None, False)]
        if given and fmt not in _BIFAX_FORMATS:
            options = ", ".join("--" + name.replace("_", "-") for name in given)
            parser_error(f"{options}: only for .bie/.jbg and JBIG or T.85 TIFF output")
        return fmt

    @staticmethod
    def run(args: argparse.Namespace) -> int:
        """Converts; one line per page on standard error."""
        from . import _files, convert, tiff

        fmt = Convert.output_format(args, args.parser.error)
        try:
            pages = convert.read_pages(args.input, threshold=args.threshold, dither=args.dither)
            if fmt in convert.SINGLE_PAGE and len(pages) > 1:
                raise Failure(
                    f"{args.input}: page 2: {args.output} holds one page and {args.input} has {len(pages)}; "
                    "write a .tif to keep them all"
                )
            keywords: dict[str, Any] = {}
            if fmt in _BIFAX_FORMATS:
                keywords = {"tpbon": not args.no_tpbon, "two_line": args.two_line, "vlength": args.vlength}
                for name in ("stripe_rows", "max_at", "comment"):
                    if getattr(args, name) is not None:
                        keywords[name] = getattr(args, name)
            if fmt != "bie" and fmt != "pbm":
                keywords["resolution"] = args.dpi or convert.dpi(args.input)
            before = convert.page_sizes(args.input)
            data = convert.encode_pages(pages, fmt, **keywords)
            after = tiff.page_sizes(io.BytesIO(data)) if fmt.endswith("tiff") else [len(data)]
            _files.write_atomically(args.output, data)
        except convert.ConvertError as error:
            raise Failure(str(error)) from error
        except OSError as error:
            raise Failure(f"{args.output}: {error.strerror or error}") from error
        if len(before) != len(pages):  # frames Pillow counts differently: share the file out
            total = sum(before)
            before = [total // len(pages)] * len(pages)
        for number, (page, old, new) in enumerate(zip(pages, before, after), 1):
            print(f"page {number}: {page.shape[1]}x{page.shape[0]}, {old} -> {new} bytes", file=sys.stderr)
        return 0


# ---- info ----------------------------------------------------------------------


def _quoted(text: bytes, limit: int = 64) -> str:
    """A comment as the report shows it: its first bytes in quotes, with
    \\", \\\\ and \\xhh for quotes, backslashes and unprintable bytes."""
    shown = "".join(
        "\\" + chr(byte) if byte in b'"\\' else chr(byte) if 0x20 <= byte < 0x7F else f"\\x{byte:02x}"
        for byte in text[:limit]
    )
    return f'"{shown}"' + ("..." if len(text) > limit else "")


def _marker_line(offset: int, name: str, value: Any, data: bytes, cut: tuple[int, str] | None) -> str:
    if name == "NEWLEN":
        return f"{offset} NEWLEN height {value}"
    if name == "ATMOVE":
        vertical = f" vertical {value['vertical']}" if value.get("vertical") else ""
        return f"{offset} ATMOVE row {value['row']} offset {value['offset']}{vertical}"
    if name == "COMMENT" and cut == (offset, "COMMENT payload"):
        # Cut short: the length the segment announces, what there is of it.
        announced = int.from_bytes(data[offset + 2 : offset + 6], "big")
        return f"{offset} COMMENT length {announced} {_quoted(value[:64])}..."
    if name == "COMMENT":
        return f"{offset} COMMENT length {len(value)} {_quoted(value)}"
    if name == "unknown":
        return f"{offset} unknown marker 0x{value:02x}"
    return f"{offset} {name}"


def report_lines(report: dict, data: bytes) -> list[str]:
    """``bifax.info``'s report of ``data`` in the bifaxinfo program's words:
    the header, each marker segment at its byte offset, then stripes, rows,
    bytes and the decoder's result."""
    import bifax

    lines = []
    if report["width"] is not None:
        names = " ".join(report["option_names"]) or "none"
        lines.append(
            f"header: XD {report['width']} YD {report['height']} L0 {report['stripe_rows']} "
            f"MX {report['max_at']} options {names} (0x{report['options']:02x}) order 0x{report['order']:02x} "
            f"DL {report['dl']} D {report['d']} P {report['planes']} fill {report['fill']} MY {report['my']}"
        )
    cut = report["incomplete"]
    lines += [_marker_line(offset, name, value, data, cut) for offset, name, value in report["markers"]]
    if cut is not None and cut[1] != "COMMENT payload":
        lines.append(f"{cut[0]} {cut[1]} incomplete")
    stripes = sum(name in ("SDNORM", "SDRST") for _, name, _ in report["markers"])
    unused = f", unused {len(data) - report['consumed']}" if report["result"] == bifax.OK else ""
    lines += [
        f"stripes {stripes}, coded bytes {report['coded_bytes']}",
        f"rows {report['rows']}, height {report['final_height']}",
        f"bytes used {report['consumed']}{unused}",
        f"result: {report['result_text']} (0x{report['result']:02x})",
    ]
    return lines


def stream_report(data: bytes) -> tuple[list[str], bool]:
    """The lines that describe one stream (``report_lines``), and whether it
    decoded to a complete image."""
    import bifax

    from . import header, pillow

    report = bifax.info(data, max_width=header.MAX_PLAUSIBLE_WIDTH, max_pixels=pillow.pixel_cap())
    return report_lines(report, data), report["result"] == bifax.OK


class Info:
    """``info FILE``: what a stream holds; per page and strip for a TIFF."""

    @staticmethod
    def add_arguments(parser: argparse.ArgumentParser) -> None:
        """Declares the command's arguments."""
        parser.add_argument("file", metavar="FILE", help="a stream (.bie, .jbg) or a TIFF file")

    @staticmethod
    def run(args: argparse.Namespace) -> int:
        """Prints the report; status 1 when a stream does not decode."""
        from . import convert, tiff

        try:
            if convert.file_kind(args.file) == "tiff":
                sections = tiff.streams(args.file)
            else:
                with open(args.file, "rb") as file:
                    sections = [(None, None, file.read())]
        except tiff.TiffError as error:
            raise Failure(str(error)) from error
        except OSError as error:
            raise Failure(f"{args.file}: {error.strerror or error}") from error
        failed = []
        for title, detail, data in sections:
            if title is not None:
                print(f"{title}: {detail}" if detail else f"{title}:")
            if data is None:
                continue
            lines, ok = stream_report(data)
            indent = "  " if title is not None else ""
            print("\n".join(indent + line for line in lines))
            if not ok:
                failed.append(f"{args.file}: {title}: " if title else f"{args.file}: ")
        for where in failed:
            print(f"{PROGRAM}: {where}the stream does not decode completely", file=sys.stderr)
        return 1 if failed else 0
