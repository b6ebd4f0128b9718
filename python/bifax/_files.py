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


def _sync_directory(directory: str) -> None:
    """Makes a rename in ``directory`` durable where the system allows it."""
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


def _create_temporary(directory: str, base: str) -> str:
    """Creates an empty file with a fresh hidden name in ``directory``.

    Not tempfile.mkstemp: its files are private (0600), and the renamed
    output should get the permissions any new file gets under the umask.
    """
    for _ in range(100):
        name = os.path.join(directory, f".{base}.{secrets.token_hex(4)}.tmp")
        try:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except FileExistsError:
            continue
        return name
    raise FileExistsError(f"{directory}: no free temporary name for {base}")


def replace_atomically(path: str | os.PathLike[str], write: Callable[[str], T]) -> T:
    """Calls ``write(temp)`` with a fresh temporary name in the folder of
    ``path`` and renames the result to ``path`` once ``write`` has returned.

    ``write`` must leave its data synced (see write_synced). A failure or a
    crash at any point leaves ``path`` as it was: either the old file or
    none; the temporary file is removed on failure.
    """
    target = os.fspath(path)
    directory = os.path.dirname(target) or "."
    temp = _create_temporary(directory, os.path.basename(target))
    try:
        result = write(temp)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    _sync_directory(directory)
    return result
