"""Reading one source file for its analysis, and the digest of what was read: the host holds
the answer against the bytes it reads itself, so that a file saved while it was being read
never has one version's graph stored under another's hash."""

import hashlib


def read_source(path, size, limit):
    """The file's bytes, read in one go for the `size` it was given (a fresh allocation of
    `limit` bytes per file costs more than the read), and on up to `limit` + 1 bytes when it has
    grown since. Raises OSError; a file cut short since is read as it now is."""
    with open(path, "rb") as handle:
        source = handle.read(size + 1)
        if len(source) > size:
            source += handle.read(limit + 1 - len(source))
    return source


def source_digest(source):
    """The lower-case hex SHA-256 of the bytes, as the result's "source_sha256" carries it."""
    return hashlib.sha256(source).hexdigest()
