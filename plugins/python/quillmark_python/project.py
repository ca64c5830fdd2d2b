"""The project's module index: every .py/.pyi file under the root with the module name Python
imports it by, built once per session, and the lookup of an imported dotted name among the
project's modules."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

from .packaging_files import DISTRIBUTION_METADATA
from .roots import ImportRoots, split_extension

if TYPE_CHECKING:
    from .packaging_files import PackagingFiles

# Directories the analyzer's own source walk never enters; the index skips them as well so that
# imports only resolve to modules the analyzer can hand over.
SKIPPED_DIRS = frozenset((".hg", ".jj", ".git", ".svn", ".kest", ".venv", "__pycache__",
                          "node_modules"))
# A walk that meets more entries than this stops: the index is a resolution aid, not a promise.
MAX_WALK_ENTRIES = 2_000_000


def module_name_for(rel_path: str) -> str | None:
    """The dotted path of a project-relative path: separators become dots, the extension goes,
    and a trailing /__init__ names its package (a top-level __init__ keeps its name). The name
    of a file whose import name another file holds."""
    rel = rel_path.replace("\\", "/")
    while rel.startswith("./"):
        rel = rel[2:]
    head, _, base = rel.rpartition("/")
    split = split_extension(base)
    if split is None:
        return None
    stem = split[0]
    rel = (head + "/" + stem) if head else stem
    if len(rel) > 8 and rel.endswith("/__init__"):
        rel = rel[:-9]
    if not rel:
        return None
    return rel.replace("/", ".")


class ProjectIndex:
    """Module name -> file path for the project. A file's module name is its dotted path below
    the import root it lies under (see roots.py), the name Python imports it by; where two
    files would take one name, the one under the surer root keeps it and the other keeps its
    dotted project-relative path, so that every module id stays one file's. Beside those, the
    names under which Python itself would import a file when the directory above its outermost
    package is on sys.path (tests importing their helpers), so that `import helpers` finds
    tests/helpers.py."""

    def __init__(self, root, packaging=None):
        self.root = root
        self.packaging = packaging  # the project's PackagingFiles, read by the roots when None
        self.paths = {}        # module name -> absolute path (a .py wins over its .pyi)
        self.names = {}        # absolute path -> module name, for the files the walk found
        self.import_names = {}  # import-root name -> sorted list of module names
        self.package_dirs = set()
        self.shared_names = set()  # module names that more than one file (not a stub) claims
        self.roots = None      # ImportRoots, once the walk has seen the tree
        self.truncated = False
        # Whether the tree is installed code, imported by users outside it: a site-packages
        # directory (it holds distributions' metadata) or a package analysed on its own.
        self.installed = False
        self.hooked = ()       # packages whose finder on sys.meta_path serves names below them
        self.hooked_memo = {}  # such a name -> the project module it stands for, or None
        self.by_last_part = None  # last part of a module name -> the modules of that last part

    @classmethod
    def build(cls, root: str, packaging: PackagingFiles | None = None) -> ProjectIndex:
        index = cls(root, packaging)
        try:
            index._walk()
        except (OSError, ValueError, MemoryError):
            index.truncated = True
        if index.roots is None:
            index.roots = ImportRoots.find(root, index.package_dirs, packaging)
        return index

    def _walk(self):
        root = self.root
        if not os.path.isdir(root):
            return
        files = []
        seen = 0
        stack = [root]
        while stack:
            top = stack.pop()
            try:
                entries = list(os.scandir(top))
            except OSError:
                continue
            for entry in entries:
                seen += 1
                if seen > MAX_WALK_ENTRIES:
                    self.truncated = True
                    stack.clear()
                    break
                name = entry.name
                if not _is_utf8_name(name):
                    continue
                if top == root and name.endswith(DISTRIBUTION_METADATA):
                    self.installed = True
                try:
                    if entry.is_dir(follow_symlinks=False):
                        if name not in SKIPPED_DIRS:
                            stack.append(entry.path)
                        continue
                    if not entry.is_file(follow_symlinks=False):
                        continue
                except OSError:
                    continue
                split = split_extension(name)
                if split is None:
                    continue
                if split[0] == "__init__":
                    self.package_dirs.add(top)
                files.append(entry.path)
        files.sort()
        if root in self.package_dirs:
            self.installed = True
        self.roots = ImportRoots.find(root, self.package_dirs, self.packaging)
        self._name_files(files)
        for path in files:
            self.add(path)

    def _name_files(self, files):
        """Each file's module name, a clash settled for the file under the surer root (then
        the first in path order); the others keep their dotted project-relative paths."""
        claims = {}
        for path in files:
            rel = self.relative(path)
            if rel is None:
                continue
            named = self.roots.module_name(rel)
            if named is None:
                continue
            name, rank = named
            claims.setdefault(name, []).append((rank, _stub(path), path))
        names = self.names
        for name, claimants in claims.items():
            if len(claimants) > 1:
                claimants.sort()
                best = claimants[0]
                best_place = module_name_for(self.relative(best[2]))
                for claimant in claimants:
                    # A stub beside its module, or a package beside a module of its name (one
                    # dotted path), is the clash Python itself settles: both keep the name.
                    fallback = module_name_for(self.relative(claimant[2]))
                    if claimant is best or fallback == best_place or fallback is None:
                        names[claimant[2]] = name
                    else:
                        names[claimant[2]] = fallback
                continue
            names[claimants[0][2]] = name

    def relative(self, path: str) -> str | None:
        root = self.root
        if path.startswith(root + os.sep):
            return path[len(root) + 1:]
        if path == root:
            return None
        try:
            rel = os.path.relpath(path, root)
        except ValueError:
            return None
        if rel.startswith(".."):
            return None
        return rel

    def name_for_path(self, path: str) -> str | None:
        name = self.names.get(path)
        if name is not None:
            return name
        rel = self.relative(path)
        if rel is None:
            return None
        if self.roots is None:
            return module_name_for(rel)
        named = self.roots.module_name(rel)
        return named[0] if named is not None else None

    def add(self, path: str) -> None:
        name = self.name_for_path(path)
        if name is None:
            return
        known = self.paths.get(name)
        if known is None or (known.lower().endswith(".pyi") and not path.lower().endswith(".pyi")):
            self.paths[name] = path
        if known is not None and known != path and not (known.lower().endswith(".pyi")
                                                        or path.lower().endswith(".pyi")):
            self.shared_names.add(name)
        import_name = self._import_name(path)
        if import_name and import_name != name:
            names = self.import_names.setdefault(import_name, [])
            if name not in names:
                names.append(name)
                names.sort()

    def _import_name(self, path):
        """The name under which the file imports when the first directory above its outermost
        package is on sys.path."""
        directory, base = os.path.split(path)
        split = split_extension(base)
        if split is None:
            return None
        parts = [] if split[0] == "__init__" else [split[0]]
        root = self.root
        while directory in self.package_dirs:
            if directory == root:
                parts.append(os.path.basename(root))
                break
            directory, part = os.path.split(directory)
            parts.append(part)
        if not parts:
            return None
        return ".".join(reversed(parts))

    def walk_order(self) -> list[tuple[str, str]]:
        """(module name, path) of every file that owns its name, in the order the analyzer
        hands files over: sorted by path components."""
        owners = [(path, name) for name, path in self.paths.items()]
        owners.sort(key=lambda item: item[0].split(os.sep))
        return [(name, path) for path, name in owners]

    def is_module(self, name: str) -> bool:
        return name in self.paths

    def find_module(self, name: str, importer: str | None = None) -> str | None:
        """The project module an absolute dotted import names, or None when it lies outside the
        project. Several import-root matches go to the one nearest the importing module."""
        if name in self.paths:
            return name
        names = self.import_names.get(name)
        if not names:
            return self._hooked(name) if self.hooked else None
        if len(names) == 1 or importer is None:
            return names[0]
        best = None
        best_score = -1
        for candidate in names:
            score = _common_prefix_parts(candidate, importer)
            if score > best_score:
                best, best_score = candidate, score
        return best

    def serve_hooked_names(self, hooks: set[str]) -> None:
        """Takes the modules that put a finder on sys.meta_path; those that are packages serve
        the names below them that no file of theirs holds (`pkg.extern.six` for a vendored
        `pkg._vendor.six`)."""
        self.hooked = tuple(sorted(name + "." for name in hooks
                                   if os.path.basename(self.paths.get(name, "")).startswith(
                                       "__init__.")))
        self.hooked_memo = {}

    def hooking_package(self, name: str) -> str | None:
        """The package whose finder serves `name`, a name below it that no file holds: the
        import loads that package first."""
        if name in self.paths:
            return None
        for package in self.hooked:
            if name.startswith(package):
                return package[:-1]
        return None

    def _hooked(self, name):
        """The one project module of the hooking package's top-level package whose name ends
        as the part of `name` below that package does, or None: what the finder most likely
        serves by that name (a vendoring importer maps `pkg.extern.X` to `pkg._vendor.X`)."""
        for package in self.hooked:
            if not name.startswith(package):
                continue
            memo = self.hooked_memo
            if name in memo:
                return memo[name]
            tail = "." + name[len(package):]
            top = package.partition(".")[0] + "."
            by_last = self.by_last_part
            if by_last is None:
                by_last = self.by_last_part = {}
                for module in self.paths:
                    by_last.setdefault(module.rpartition(".")[2], []).append(module)
            found = [m for m in by_last.get(tail.rpartition(".")[2], ())
                     if m.endswith(tail) and m.startswith(top) and not m.startswith(package)]
            memo[name] = found[0] if len(found) == 1 else None
            return memo[name]
        return None

    def path_of(self, name: str) -> str | None:
        return self.paths.get(name)

    def is_installed_api(self, name: str) -> bool:
        """Whether module `name` is one an installed tree's users import: a module of a package
        or at the top of the tree, no part of its name private (`_vendor`, `_impl`, a
        `__main__`)."""
        if not self.installed:
            return False
        path = self.paths.get(name)
        if path is None:
            return False
        directory = os.path.dirname(path)
        if directory != self.root and directory not in self.package_dirs:
            return False
        return all(_public_part(part) for part in name.split("."))


def _public_part(part):
    """A part of a module name its users may import by: no leading underscore; a stub-only
    distribution's package (`apt_pkg-stubs`) is the stubs of the public module it names."""
    if part.endswith("-stubs"):
        part = part[:-6]
    return part.isidentifier() and not part.startswith("_")


def _common_prefix_parts(a, b):
    count = 0
    for x, y in zip(a.split("."), b.split(".")):
        if x != y:
            break
        count += 1
    return count


def _stub(path):
    return path.lower().endswith(".pyi")


def _is_utf8_name(name):
    try:
        name.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False
