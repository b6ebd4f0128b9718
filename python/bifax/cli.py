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
import contextlib
import importlib
import os
import signal
import sys
from typing import Any, Iterator, Sequence
from importlib.metadata import PackageNotFoundError
from importlib.metadata import version as _distribution_version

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


def version_text() -> str:
    """``bifax <package version> (library <library version>)``."""
    import bifax

    try:
        package = _distribution_version("bifax")
    except PackageNotFoundError:  # run from a source tree
        package = bifax.__version__
    return f"{PROGRAM} {package} (library {bifax.library_version()})"


def build_parser(argv: Sequence[str]) -> argparse.ArgumentParser:
    """The argument parser, with full arguments for the command in ``argv``."""
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Bi-level image compression (T.85 fax profile).")
    parser.add_argument("--version", action="version", version=version_text())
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
    try:
        args = build_parser(arguments).parse_args(arguments)
        from . import tiff

        tiff.quiet_container_reader()
        return int(args.run(args))
    except Failure as failure:
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130
    except MemoryError:
        print(f"{PROGRAM}: out of memory", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader went away (`... | head`): end quietly, as a program
        # killed by SIGPIPE does, with nothing more written to the pipe.
        # SIGPIPE itself stays ignored: it would kill a batch client whose
        # connection to the scheduler drops.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except Exception as error:  # noqa: BLE001 - a fault of ours still ends in one line, not a traceback
        print(f"{PROGRAM}: internal error: {type(error).__name__}: {error}", file=sys.stderr)
        return 1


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


def _resolution(text: str) -> tuple[float, float]:
    """``--dpi N`` or ``--dpi XxY`` (e.g. 204x98): dots per inch across and down."""
    from .convert import DPI_RANGE

    parts = text.lower().split("x")
    try:
        values = [float(part) for part in parts]
    except ValueError:
        values = []
    if len(values) not in (1, 2):
        raise argparse.ArgumentTypeError(f"not a resolution: {text!r}; N or XxY, e.g. 200 or 204x98")
    low, high = DPI_RANGE
    if not all(low <= value <= high for value in values):
        raise argparse.ArgumentTypeError(f"{text}: a resolution is {low:g} to {high:g} dots per inch")
    return (values[0], values[-1])


def add_encoder_arguments(parser: argparse.ArgumentParser) -> None:
    """The encoder's options and --dpi (convert and batch share them)."""
    parser.add_argument("--stripe-rows", type=_int_in(1, 2**32 - 1), metavar="N", help="rows per stripe (128)")
    parser.add_argument("--no-tpbon", action="store_true", help="no typical prediction")
    parser.add_argument("--two-line", action="store_true", help="two-line template")
    parser.add_argument("--vlength", action="store_true", help="set VLENGTH in the header")
    parser.add_argument("--max-at", type=_int_in(0, 127), metavar="N", help="largest AT offset (127)")
    parser.add_argument("--comment", metavar="TEXT", help="add a COMMENT segment")
    parser.add_argument("--dpi", type=_resolution, metavar="N|XxY",
                        help="resolution written to TIFF and PNG files, e.g. 200 or 204x98 "
                             "(default: each input page's, if any)")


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
        parser.add_argument("--pages", metavar="LIST",
                            help="pages to keep, from 1, in file order: e.g. 1,3-4 or 2- (default: all)")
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
        """Converts page by page; one line per page on standard error."""
        from . import convert, tiff

        fmt = Convert.output_format(args, args.parser.error)
        chosen = parse_pages(args.pages, args.parser.error) if args.pages else None
        if _same_file(args.input, args.output):
            raise Failure(f"{args.input}: its output {args.output} would replace it; write to another name")
        keywords: dict[str, Any] = {}
        if fmt in _BIFAX_FORMATS:
            keywords = {"tpbon": not args.no_tpbon, "two_line": args.two_line, "vlength": args.vlength}
            for name in ("stripe_rows", "max_at", "comment"):
                if getattr(args, name) is not None:
                    keywords[name] = getattr(args, name)
        try:
            source = convert.open_source(args.input)
            if source.warning:
                warn(f"{args.input}: {source.warning}")
            numbers = select_pages(source, chosen)
            if fmt in convert.SINGLE_PAGE and len(numbers) > 1:
                raise Failure(
                    f"{args.input}: page {numbers[1]}: {args.output} holds one page and "
                    f"{'the pages chosen are' if chosen else args.input + ' has'} {len(numbers)}; "
                    "write a .tif to keep them all"
                )
            before = convert.page_sizes(args.input)
            shapes = Convert.write(args, source, set(numbers), fmt, keywords)
            after = tiff.page_sizes(args.output) if fmt.endswith("tiff") else [os.path.getsize(args.output)]
        except convert.ConvertError as error:
            raise Failure(str(error)) from error
        except OSError as error:
            raise Failure(f"{args.output}: {error.strerror or error}") from error
        if len(before) != source.pages:  # frames Pillow counts differently: share the file out
            before = [sum(before) // source.pages] * source.pages
        for (number, width, height), new in zip(shapes, after):
            print(f"page {number}: {width}x{height}, {before[number - 1]} -> {new} bytes", file=sys.stderr)
        return 0

    @staticmethod
    def write(args: argparse.Namespace, source: Any, numbers: set[int], fmt: str,
              keywords: dict[str, Any]) -> list[tuple[int, int, int]]:
        """Streams the chosen pages of ``source`` into the output; returns
        the number and size of each page written.  A damaged chosen page
        fails the whole output: nothing is written."""
        from . import convert

        shapes = []
        pages = convert.iter_pages(args.input, threshold=args.threshold, dither=args.dither)
        with convert.PageWriter(args.output, fmt, **keywords) as writer:
            for page in pages:
                if page.number not in numbers:
                    continue
                if page.error is not None:
                    raise convert.page_failure(args.input, page)
                resolution = args.dpi or page_resolution(page, fmt, args.input)
                writer.write(page.pixels, resolution=resolution, tags=page.tags)
                shapes.append((page.number, page.pixels.shape[1], page.pixels.shape[0]))
                page.pixels = None
                if len(shapes) == len(numbers):
                    break
        return shapes


def warn(text: str) -> None:
    """One line on standard error that is not a failure."""
    print(f"{PROGRAM}: {text}", file=sys.stderr)


def page_resolution(page: Any, fmt: str, name: str) -> tuple[float, float] | None:
    """convert.output_resolution, with a warning for a resolution left out
    because no output format can store it."""
    from . import convert, tiff

    carried = fmt in convert.TAGGED_FORMATS and tiff.X_RESOLUTION in page.tags
    if page.resolution is not None and not carried and fmt not in ("bie", "pbm"):
        if convert.storable_resolution(page.resolution) is None:
            x, y = page.resolution
            low, high = convert.DPI_RANGE
            warn(f"{name}: page {page.number}: its resolution of {x:g}x{y:g} dpi is left out "
                 f"(outside {low:g} to {high:g})")
    return convert.output_resolution(page, fmt)


def _same_file(first: str, second: str) -> bool:
    """Whether two paths name one existing file (links and other spellings
    included)."""
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def parse_pages(text: str, parser_error: Any) -> list[tuple[int, int | None]]:
    """``--pages`` as ranges of page numbers from 1: ``1,3-4``, ``5-`` (to
    the last page); a usage error for anything else."""
    ranges: list[tuple[int, int | None]] = []
    for part in text.split(","):
        low, dash, high = part.strip().partition("-")
        try:
            first = int(low)
            last = (int(high) if high.strip() else None) if dash else first
        except ValueError:
            parser_error(f"--pages {text}: page numbers from 1, as in 1,3-4 or 2-")
        if first < 1 or (last is not None and last < first):
            parser_error(f"--pages {text}: {part.strip()} is no range of pages from 1")
        ranges.append((first, last))
    return ranges


def select_pages(source: Any, ranges: list[tuple[int, int | None]] | None) -> list[int]:
    """The page numbers ``ranges`` choose in ``source``, in file order; a
    Failure for a page the file does not have."""
    if ranges is None:
        return list(range(1, source.pages + 1))
    chosen: set[int] = set()
    for first, last in ranges:
        if first > source.pages:
            raise Failure(f"{source.path}: page {first}: the file has {source.pages}")
        chosen.update(range(first, min(last or source.pages, source.pages) + 1))
    return sorted(chosen)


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
    decoded to a complete image, decoding no further than Pillow would."""
    from . import pillow

    return _stream_lines(data, pillow.pixel_cap())


def _stream_lines(data: bytes, max_pixels: int | None) -> tuple[list[str], bool]:
    import bifax

    from . import header

    report = bifax.info(data, max_width=header.MAX_PLAUSIBLE_WIDTH, max_pixels=max_pixels)
    return report_lines(report, data), report["result"] == bifax.OK


def _strip_blocks(tif: Any, number: int) -> tuple[list[tuple[int, int]], int]:
    """(offset, byte count) of each strip of page ``number`` (from 1), and
    its rows per strip."""
    page = tif.pages[number - 1]
    rows = page.tags.valueof(278)  # RowsPerStrip
    rows = page.imagelength if rows is None else min(int(rows), page.imagelength)
    return [(int(offset), int(count)) for offset, count in zip(page.dataoffsets, page.databytecounts)], rows


def _read_at(handle: Any, offset: int, count: int) -> bytes:
    handle.seek(offset)
    data = handle.read(count)
    if len(data) != count:
        raise ValueError(f"strip at {offset} of {count} bytes runs past the end of the file")
    return data


def tiff_report(path: str) -> Iterator[tuple[str, list[str], str | None]]:
    """Each page of a TIFF for the report: its title line, the lines under
    it, and the reason it failed (None when whole).  Page after page, one
    strip's bytes at a time; a strip is decoded no further than the rows
    its page gives it, and a strip that is another's (same offset and
    length) is not decoded again."""
    import tifffile

    from . import convert, tiff
    from ._kinds import compression_text

    with contextlib.ExitStack() as stack:
        opened: list[Any] = []

        def blocks_of(number: int) -> tuple[list[tuple[int, int]], int]:
            if not opened:  # the container reader, for the pages that have streams
                opened.append(stack.enter_context(tifffile.TiffFile(path)))
            return _strip_blocks(opened[0], number)

        for page in tiff.iter_pages(path, decode=False):
            title = f"page {page.number}: {page.width}x{page.height}"
            if page.resolution is not None:
                title += ", {:g}x{:g} dpi".format(*page.resolution)
            if page.error is not None:
                reason = convert.page_reason(page)
                yield title, [f"  {reason}"], reason
                continue
            if page.compression not in (tiff.JBIG, tiff.T85):
                yield f"{title}, {compression_text(page.compression)}", [], None
                continue
            title += f", Compression {page.compression} ({'JBIG' if page.compression == tiff.JBIG else 'T.85'})"
            try:
                blocks, rows_per_strip = blocks_of(page.number)
            except Exception as error:  # the container reader fails in many ways on damaged files
                reason = str(error) or type(error).__name__
                yield title, [f"  {reason}"], reason
                continue
            handle = opened[0].filehandle
            lines: list[str] = []
            failed: str | None = None
            seen: dict[tuple[int, int], int] = {}
            for index, block in enumerate(blocks, 1):
                indent = "  " if len(blocks) == 1 else "    "
                if len(blocks) > 1:
                    lines.append(f"  strip {index}:")
                if block in seen:
                    lines.append(f"{indent}the stream of strip {seen[block]}")
                    continue
                seen[block] = index
                rows = max(1, min(rows_per_strip, page.height - (index - 1) * rows_per_strip))
                try:
                    data = _read_at(handle, *block)
                except (OSError, ValueError) as error:
                    lines.append(f"{indent}{error}")
                    failed = failed or f"strip {index}: {error}"
                    continue
                strip_lines, ok = _stream_lines(data, max(1, page.width) * rows)
                lines += [indent + line for line in strip_lines]
                if not ok:
                    where = f"strip {index}: " if len(blocks) > 1 else ""
                    failed = failed or f"{where}the stream does not decode completely"
            if len(blocks) > 1:
                title += f", {len(blocks)} strips"
            yield title, lines, failed


class Info:
    """``info FILE``: what a stream holds; per page and strip for a TIFF."""

    @staticmethod
    def add_arguments(parser: argparse.ArgumentParser) -> None:
        """Declares the command's arguments."""
        parser.add_argument("file", metavar="FILE", help="a stream (.bie, .jbg) or a TIFF file")

    @staticmethod
    def run(args: argparse.Namespace) -> int:
        """Prints the report, every page of a TIFF even after a damaged one;
        status 1 when a page or stream does not decode."""
        import bifax

        from . import convert, tiff

        failed: list[str] = []
        try:
            with open(args.file, "rb") as file:
                head = file.read(64)
                what = bifax.describe_file(head, os.fstat(file.fileno()).st_size)
            if what is not None:
                raise Failure(f"{args.file}: {what}")
            if convert.file_kind(args.file) == "tiff":
                for title, lines, failure in tiff_report(args.file):
                    print("\n".join([title, *lines]))
                    if failure is not None:
                        failed.append(f"{args.file}: {title.split(':')[0]}: {failure}")
            else:
                with open(args.file, "rb") as file:
                    data = file.read()
                lines, ok = stream_report(data)
                print("\n".join(lines))
                if not ok:
                    failed.append(f"{args.file}: the stream does not decode completely")
        except tiff.TiffError as error:
            raise Failure(str(error)) from error
        except BrokenPipeError:
            raise
        except OSError as error:
            raise Failure(f"{args.file}: {error.strerror or error}") from error
        for failure in failed:
            print(f"{PROGRAM}: {failure}", file=sys.stderr)
        return 1 if failed else 0
