# SPDX-License-Identifier: MIT
"""Durable file output: written bytes reach the disk before a file is named."""

from __future__ import annotations

import os
import secrets
from typing import IO, Any, Callable, TypeVar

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


class WholeOrNothing:
    """A writer used as a context manager: close() when the block ends
    normally, abort() when it raises, so that a failure leaves nothing
    behind.  Subclasses give both."""

    def close(self) -> None:
        raise NotImplementedError

    def abort(self) -> None:
        raise NotImplementedError

    def __enter__(self: T) -> T:
        return self

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        if kind is None:
            self.close()
        else:
            self.abort()


class PendingFile:
    """A file written under a temporary name next to its final one (see
    temporary_path), for writers that fill it in several steps.  commit()
    makes it durable and gives it the final name; discard() removes it, and
    so does a failing commit(): the final name shows the old file or the
    whole new one, never a part."""

    def __init__(self, final: str | os.PathLike[str], mode: str = "r+b") -> None:
        self.final = os.fspath(final)
        self._temp: str | None = temporary_path(self.final)
        self.file: IO[bytes] | None = None
        try:
            self.file = open(self._temp, mode)
        except BaseException:
            self.discard()
            raise

    def commit(self) -> None:
        """Flushes, syncs and closes the file, then renames it into place."""
        if self.file is None or self._temp is None:
            raise ValueError("the file is closed")
        try:
            self.file.flush()
            os.fsync(self.file.fileno())
            self.file.close()
            self.file = None
            os.replace(self._temp, self.final)
            self._temp = None
        except BaseException:
            self.discard()
            raise
        sync_folder(os.path.dirname(self.final) or ".")

    def discard(self) -> None:
        """Closes and removes the file; nothing appears under the final name."""
        if self.file is not None:
            self.file.close()
            self.file = None
        if self._temp is not None:
            try:
                os.unlink(self._temp)
            except FileNotFoundError:
                pass
            self._temp = None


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
