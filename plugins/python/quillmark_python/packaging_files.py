"""The project's packaging files (pyproject.toml, setup.cfg, setup.py, and the entry_points.txt
of each distribution installed at the root), read once per session by the one reader here:
each only as a regular file inside the project root (a link that leads out of it, a FIFO or a
device is not read), at most MAX_METADATA_BYTES of it, never blocking. A file that cannot be
read or parsed names nothing, and is a problem the analysis reports."""

from __future__ import annotations

import os
import stat
from typing import TYPE_CHECKING, NamedTuple

from .source_file import read_up_to

if TYPE_CHECKING:
    from types import ModuleType

# The packaging files are small; a larger one is not read.
MAX_METADATA_BYTES = 1024 * 1024
# The metadata directories of the distributions a site-packages directory holds.
DISTRIBUTION_METADATA = (".dist-info", ".egg-info")
# More distributions than this at one root, or more bytes of their entry points, are not all
# read: the entry points are a help.
MAX_DISTRIBUTIONS = 10_000
MAX_ENTRY_POINT_BYTES = 16 * MAX_METADATA_BYTES
# Read-only, never the controlling terminal, never waiting on a FIFO's writer; a link is taken
# as a link, and followed only once it is known to stay inside the root.
_OPEN_FLAGS = os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_NOCTTY


class Problem(NamedTuple):
    name: str     # the file's name in the project root
    reason: str


class PackagingFiles:
    """What the packaging files hold: pyproject.toml as its TOML document, setup.cfg as a
    configparser, setup.py as its bytes; None for a file that is absent or was not read."""

    def __init__(self):
        self.pyproject = None
        self.setup_cfg = None
        self.setup_py = None
        self.installed_entry_points = []  # a configparser per distribution's entry_points.txt
        self.problems = []

    @classmethod
    def read(cls, root: str) -> PackagingFiles:
        files = cls()
        data = _read_in_root(root, "pyproject.toml", files.problems)
        if data is not None:
            files.pyproject = _parsed(files.problems, "pyproject.toml", _toml_document, data)
        data = _read_in_root(root, "setup.cfg", files.problems)
        if data is not None:
            files.setup_cfg = _parsed(files.problems, "setup.cfg", _config_document, data)
        files.setup_py = _read_in_root(root, "setup.py", files.problems)
        budget = MAX_ENTRY_POINT_BYTES
        for directory in _distributions(root):
            name = directory + "/entry_points.txt"
            data = _read_in_root(root, name, files.problems) if budget > 0 else None
            if data is not None:
                budget -= len(data)
                parsed = _parsed(files.problems, name, _entry_points_document, data)
                if parsed is not None:
                    files.installed_entry_points.append(parsed)
        return files


def _distributions(root):
    """The names of the distributions' metadata directories at the root, sorted."""
    try:
        with os.scandir(root) as entries:
            found = [entry.name for entry in entries
                     if entry.name.endswith(DISTRIBUTION_METADATA)
                     and entry.is_dir(follow_symlinks=False)]
    except OSError:
        return []
    return sorted(found)[:MAX_DISTRIBUTIONS]


def toml_reader() -> ModuleType | None:
    """The tomllib module, or None before Python 3.11 (pyproject.toml then goes unread and the
    layout still tells). Imported when a project has a pyproject.toml: the reader and what it
    imports are a fifth of the plug-in's start-up, spent for nothing where there is none."""
    try:
        import tomllib
    except ImportError:
        return None
    return tomllib


def _toml_document(data):
    tomllib = toml_reader()
    if tomllib is None:
        return None
    document = tomllib.loads(data.decode("utf-8"))
    return document if isinstance(document, dict) else None


def _config_document(data):
    import configparser  # only for a project that has a setup.cfg
    parser = configparser.ConfigParser(interpolation=None)
    parser.read_string(data.decode("utf-8", "replace"))
    return parser


def _entry_points_document(data):
    import configparser
    # Names may repeat across a file's groups and hold ":" ("console_scripts" of a tool).
    parser = configparser.ConfigParser(interpolation=None, strict=False, delimiters=("=",))
    parser.read_string(data.decode("utf-8", "replace"))
    return parser


def _parsed(problems, name, parse, data):
    # Whatever a hostile file makes the parser raise (nesting past the interpreter's stack, a
    # document larger than memory allows: RecursionError and MemoryError are Exceptions too)
    # names no roots and fails nothing.
    try:
        return parse(data)
    except Exception as error:
        reason = "cannot be parsed: %s: %s" % (type(error).__name__, str(error)[:200])
        problems.append(Problem(name, reason))
        return None


def _read_in_root(root, name, problems):
    """The bytes of root/name when it is a regular file inside the root of at most the limit;
    None otherwise, with a problem for anything but an absent file."""
    path = os.path.join(root, name)
    try:
        fd = os.open(path, _OPEN_FLAGS)
    except FileNotFoundError:
        return None
    except OSError as error:
        if not os.path.islink(path):
            problems.append(Problem(name, "cannot be read: %s" % (error.strerror or error)))
            return None
        # A link is read where it leads, when that is inside the root.
        target = os.path.realpath(path)
        real_root = os.path.realpath(root)
        if os.path.commonpath((real_root, target)) != real_root:
            problems.append(Problem(name, "is a link that leads out of the project root"))
            return None
        try:
            fd = os.open(target, _OPEN_FLAGS)
        except OSError as again:
            problems.append(Problem(name, "cannot be read: %s" % (again.strerror or again)))
            return None
    try:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            problems.append(Problem(name, "is not a regular file"))
            return None
        if status.st_size > MAX_METADATA_BYTES:
            problems.append(Problem(name, "is over the %d-byte limit" % MAX_METADATA_BYTES))
            return None
        data = read_up_to(fd, status.st_size, MAX_METADATA_BYTES)
        if len(data) > MAX_METADATA_BYTES:
            problems.append(Problem(name, "is over the %d-byte limit" % MAX_METADATA_BYTES))
            return None
        return data
    except OSError as error:
        problems.append(Problem(name, "cannot be read: %s" % (error.strerror or error)))
        return None
    finally:
        os.close(fd)
