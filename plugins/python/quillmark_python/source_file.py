"""Reading one source file for its analysis, and the digest of what was read: the host holds
the answer against the bytes it reads itself, so that a file saved while it was being read
never has one version's graph stored under another's hash."""

from __future__ import annotations

import errno
import hashlib
import os
import stat

# Read-only and never waiting: a file swapped for a FIFO since the walk fails at once instead
# of holding the session until the host's deadline.
_OPEN_FLAGS = os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY


def _open_regular(path):
    fd = os.open(path, _OPEN_FLAGS)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_source(path: str, size: int, limit: int) -> bytes:
    """The file's bytes, read in one go for the `size` it was given (a buffer of `limit` bytes
    per file costs more than the read), and on up to `limit` + 1 bytes when it has grown since.
    Raises OSError; a file cut short since is read as it now is."""
    fd = _open_regular(path)
    try:
        return read_up_to(fd, size, limit)
    finally:
        os.close(fd)


def read_up_to(fd: int, size: int, limit: int) -> bytes:
    """What `fd` holds, up to `limit` + 1 bytes (so that one over the limit tells), read in one
    go when it holds the `size` bytes its fstat gave."""
    source = os.read(fd, size + 1)
    if len(source) <= size:
        return source
    chunks = [source]
    total = len(source)
    while total <= limit:
        chunk = os.read(fd, limit + 1 - total)
        if not chunk:
            break
        chunks.append(chunk)
        total += len(chunk)
    return b"".join(chunks)


def source_digest(source: bytes) -> str:
    """The lower-case hex SHA-256 of the bytes, as the result's "source_sha256" carries it."""
    return hashlib.sha256(source).hexdigest()


def file_digest(path: str) -> str:
    """source_digest of a whole file too large to be read at once, read in pieces."""
    fd = _open_regular(path)
    try:
        digest = hashlib.sha256()
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)
    finally:
        os.close(fd)
