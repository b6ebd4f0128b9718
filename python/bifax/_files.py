# SPDX-License-Identifier: MIT
"""Durable file output: written bytes reach the disk before a file is named."""

from __future__ import annotations

import os
import secrets
from typing import Callable, TypeVar

T = TypeVar("T")


def write_synced(path: str | os.PathLike[str], data: bytes) -> int:
    """Writes ``data`` to ``path`` (created or truncated), flushes and fsyncs
    it; returns the number of bytes written."""
    with open(path, "wb") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())
    return len(data)


#: What every temporary name holds, so that leftovers of a run that was
#: killed can be told from real files and swept away.
TEMP_MARK = ".bifax-tmp-"


def sync_folder(directory: str) -> None:
    """Makes the names in ``directory`` (renames, new entries) durable
    where the system allows it."""
    try:
        fd = os.open(directory, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass  # some file systems refuse fsync on directories; the rename stands
    finally:
        os.close(fd)


def temporary_path(final: str | os.PathLike[str]) -> str:
    """Creates an empty file with a fresh hidden name next to ``final`` and
    returns its name.  The name keeps the extension (the file reads back as
    its format), is unique to this attempt (two attempts at one output never
    write into each other's file) and holds TEMP_MARK.

    Not tempfile.mkstemp: its files are private (0600), and the renamed
    output should get the permissions any new file gets under the umask.
    """
    folder, base = os.path.split(os.fspath(final))
    stem, extension = os.path.splitext(base)
    for _ in range(100):
        name = os.path.join(folder, f".{stem}{TEMP_MARK}{secrets.token_hex(6)}{extension}")
        try:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except FileExistsError:
            continue
        return name
    raise FileExistsError(f"{folder or '.'}: no free temporary name for {base}")


def is_temporary(name: str) -> bool:
    """Whether a file name is one that temporary_path makes."""
    return name.startswith(".") and TEMP_MARK in name


def replace_atomically(path: str | os.PathLike[str], write: Callable[[str], T]) -> T:
    """Calls ``write(temp)`` with a fresh temporary name in the folder of
    ``path`` and renames the result to ``path`` once ``write`` has returned.

    ``write`` must leave its data synced (see write_synced). A failure or a
    crash at any point leaves ``path`` as it was: either the old file or
    none; the temporary file is removed on failure.
    """
    target = os.fspath(path)
    directory = os.path.dirname(target) or "."
    temp = temporary_path(target)
    try:
        result = write(temp)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    sync_folder(directory)
    return result


def write_atomically(path: str | os.PathLike[str], data: bytes) -> int:
    """Writes ``data`` to ``path`` through a synced temporary file renamed
    into place; returns the number of bytes written."""
    return replace_atomically(path, lambda temp: write_synced(temp, data))
