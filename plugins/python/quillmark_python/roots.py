"""The import roots of a project: the directories Python imports its modules from, so that a
module's name is the one a traceback, a log or the docs give. They come from the packaging
metadata when it names them (pyproject.toml, setup.cfg, a literal package_dir in setup.py),
else from a top-level src/ or lib/ that holds packages without being one, and the project root
holds the rest; below any of them a directory that is neither a package nor an identifier (test
data such as `LocalExtras-0.0.2/`, a `build-project/` of scripts) starts a root of its own."""

from __future__ import annotations

import keyword
import os
import posixpath
import re

from .packaging_files import PackagingFiles

# How sure a root is, lower first: a clash of two files over one name goes to the surer.
DECLARED, PROJECT, DATA = 0, 1, 2
_SETUP_PY_PACKAGE_DIR = re.compile(r"""package_dir\s*=\s*\{\s*(['"])\1\s*:\s*(['"])([^'"\\]+)\2""")


def split_extension(name: str) -> tuple[str, str] | None:
    """(stem, ext) for a Python source file name, the extension compared case-insensitively;
    None for any other name."""
    lower = name.lower()
    if lower.endswith(".pyi") and len(name) > 4:
        return name[:-4], ".pyi"
    if lower.endswith(".py") and len(name) > 3:
        return name[:-3], ".py"
    return None


def is_identifier(name: str) -> bool:
    return name.isidentifier() and not keyword.iskeyword(name)


class ImportRoots:
    """The roots as (directory components below the project root, name prefix, rank), the
    deepest first, and the package directories the walk found (absolute paths)."""

    def __init__(self, root, roots, package_dirs):
        self.root = root
        self.roots = sorted(roots, key=lambda r: -len(r[0]))
        self.package_dirs = package_dirs

    @classmethod
    def find(cls, root: str, package_dirs: set[str],
             packaging: PackagingFiles | None = None) -> ImportRoots:
        """`packaging`: the project's PackagingFiles, read here when not given."""
        if packaging is None:
            packaging = PackagingFiles.read(root)
        declared = _metadata_roots(root, packaging)
        if not declared:
            declared = _layout_roots(root, package_dirs)
        roots = [(tuple(d.split("/")), tuple(p.split(".")) if p else (), DECLARED)
                 for d, p in declared]
        base = os.path.basename(root)
        # A project that is itself a package imports from the directory above it.
        prefix = (base,) if root in package_dirs and is_identifier(base) else ()
        roots.append(((), prefix, PROJECT))
        return cls(root, roots, package_dirs)

    def module_name(self, rel_path: str) -> tuple[str, int] | None:
        """(module name, rank of its root) of a project-relative path, or None for a file that
        is not a Python source."""
        parts = rel_path.replace("\\", "/").split("/")
        while parts and parts[0] in (".", ""):
            parts.pop(0)
        if not parts:
            return None
        split = split_extension(parts[-1])
        if split is None:
            return None
        dirs = parts[:-1]
        for directory, prefix, rank in self.roots:
            if tuple(dirs[:len(directory)]) == directory:
                break
        rest = dirs[len(directory):]
        # The innermost directory that Python could not import through starts a root itself.
        for cut in range(len(rest) - 1, -1, -1):
            if not is_identifier(rest[cut]) and \
                    os.path.join(self.root, *directory, *rest[:cut + 1]) not in self.package_dirs:
                rest = rest[cut + 1:]
                prefix, rank = (), DATA
                break
        names = list(prefix) + rest
        if split[0] != "__init__" or not names:
            names.append(split[0])
        return ".".join(names), rank


def _layout_roots(root, package_dirs):
    """src/ and lib/ at the top, when they hold packages and are not packages themselves."""
    out = []
    for name in ("src", "lib"):
        directory = os.path.join(root, name)
        if directory in package_dirs:
            continue
        if any(os.path.dirname(p) == directory for p in package_dirs):
            out.append((name, ""))
    return out


def _metadata_roots(root, packaging):
    """(directory relative to the root, name prefix) of every root the packaging files name."""
    found = []
    readers = ((_pyproject_roots, packaging.pyproject), (_setup_cfg_roots, packaging.setup_cfg),
               (_setup_py_roots, packaging.setup_py))
    for reader, document in readers:
        if document is None:
            continue
        try:
            found.extend(reader(root, document))
        except Exception:  # a packaging file the reader does not follow names no roots
            continue
    out = []
    for directory, prefix in found:
        directory = _inside(root, directory)
        prefix = prefix.replace("/", ".").strip(".") if isinstance(prefix, str) else None
        if directory is None or prefix is None or (directory == "" and not prefix):
            continue
        if prefix and not all(is_identifier(part) for part in prefix.split(".")):
            continue
        if directory and (directory, prefix) not in out:
            out.append((directory, prefix))
    return out


def _inside(root, directory):
    """The normalised relative form of a directory the metadata names, when it is one below
    the root; None otherwise."""
    if not isinstance(directory, str):
        return None
    text = posixpath.normpath(directory.replace("\\", "/").strip() or ".")
    if text == ".":
        return ""
    if text.startswith("/") or text == ".." or text.startswith("../"):
        return None
    if not os.path.isdir(os.path.join(root, *text.split("/"))):
        return None
    return text


def _table(value, *keys):
    for key in keys:
        if not isinstance(value, dict):
            return None
        value = value.get(key)
    return value


def _strings(value):
    if isinstance(value, str):
        return [value]
    if isinstance(value, list):
        return [v for v in value if isinstance(v, str)]
    return []


def _pyproject_roots(root, document):
    tool = _table(document, "tool") or {}
    out = []
    setuptools = _table(tool, "setuptools") or {}
    for key in ("package-dir", "package_dir"):
        mapping = setuptools.get(key)
        if isinstance(mapping, dict):
            out.extend((directory, name) for name, directory in mapping.items())
    for where in _strings(_table(setuptools, "packages", "find", "where")):
        out.append((where, ""))
    hatch = _table(tool, "hatch", "build") or {}
    for build in (hatch, _table(hatch, "targets", "wheel") or {}):
        for package in _strings(build.get("packages")):
            parent = posixpath.dirname(package.rstrip("/"))
            if parent:
                out.append((parent, ""))
        sources = build.get("sources")
        if isinstance(sources, dict):
            out.extend((directory, name) for directory, name in sources.items())
        else:
            out.extend((directory, "") for directory in _strings(sources))
    for package in _table(tool, "poetry", "packages") or []:
        if isinstance(package, dict) and isinstance(package.get("from"), str):
            out.append((package["from"], ""))
    module = _table(tool, "flit", "module", "name")
    if isinstance(module, str) and is_identifier(module.split(".")[0]):
        if os.path.isdir(os.path.join(root, "src", module.split(".")[0])):
            out.append(("src", ""))
    pdm_dir = _table(tool, "pdm", "build", "package-dir")
    if isinstance(pdm_dir, str):
        out.append((pdm_dir, ""))
    return out


def _setup_cfg_roots(root, parser):
    out = []
    if parser.has_option("options", "package_dir"):
        for line in parser.get("options", "package_dir").splitlines():
            name, equals, directory = line.partition("=")
            if equals:
                out.append((directory.strip(), name.strip()))
    if parser.has_option("options.packages.find", "where"):
        for line in parser.get("options.packages.find", "where").splitlines():
            if line.strip():
                out.append((line.strip(), ""))
    return out


def _setup_py_roots(root, source):
    text = source.decode("utf-8", "replace")
    return [(match.group(3), "") for match in _SETUP_PY_PACKAGE_DIR.finditer(text)]
