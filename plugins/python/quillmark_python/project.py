"""The project's module index: every .py/.pyi file under the root with its dotted module name,
built once per session, and the lookup of an imported dotted name among the project's modules."""

import os

# Directories the analyzer's own source walk never enters; the index skips them as well so that
# imports only resolve to modules the analyzer can hand over.
SKIPPED_DIRS = frozenset((".hg", ".jj", ".git", ".svn", ".kest", ".venv", "__pycache__", "node_modules"))
# A walk that meets more entries than this stops: the index is a resolution aid, not a promise.
MAX_WALK_ENTRIES = 2_000_000


def split_extension(name):
    """(stem, ext) for a Python source file name, the extension compared case-insensitively;
    None for any other name."""
    lower = name.lower()
    if lower.endswith(".pyi") and len(name) > 4:
        return name[:-4], ".pyi"
    if lower.endswith(".py") and len(name) > 3:
        return name[:-3], ".py"
    return None


def module_name_for(rel_path):
    """The dotted module name of a project-relative path: separators become dots, the extension
    goes, and a trailing /__init__ names its package (a top-level __init__ keeps its name).
    No directory prefix such as src is removed, so names stay unique within the project."""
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
    """Module name -> file path for the project, plus the import-root names under which Python
    itself would import a file (the chain of enclosing __init__ packages), so that
    `import pkg.mod` finds src/pkg/mod.py."""

    def __init__(self, root):
        self.root = root
        self.paths = {}        # module name -> absolute path (a .py wins over its .pyi)
        self.import_names = {}  # import-root name -> sorted list of module names
        self.package_dirs = set()
        self.shared_names = set()  # module names that more than one file (not a stub) claims
        self.truncated = False

    @classmethod
    def build(cls, root):
        index = cls(root)
        try:
            index._walk()
        except (OSError, ValueError, MemoryError):
            index.truncated = True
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
        for path in files:
            self.add(path)

    def relative(self, path):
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

    def name_for_path(self, path):
        rel = self.relative(path)
        if rel is None:
            return None
        return module_name_for(rel)

    def add(self, path):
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

    def walk_order(self):
        """(module name, path) of every file that owns its name, in the order the analyzer
        hands files over: sorted by path components."""
        owners = [(path, name) for name, path in self.paths.items()]
        owners.sort(key=lambda item: item[0].split(os.sep))
        return [(name, path) for path, name in owners]

    def is_module(self, name):
        return name in self.paths

    def find_module(self, name, importer=None):
        """The project module an absolute dotted import names, or None when it lies outside the
        project. Several import-root matches go to the one nearest the importing module."""
        if name in self.paths:
            return name
        names = self.import_names.get(name)
        if not names:
            return None
        if len(names) == 1 or importer is None:
            return names[0]
        best = None
        best_score = -1
        for candidate in names:
            score = _common_prefix_parts(candidate, importer)
            if score > best_score:
                best, best_score = candidate, score
        return best

    def path_of(self, name):
        return self.paths.get(name)


def _common_prefix_parts(a, b):
    count = 0
    for x, y in zip(a.split("."), b.split(".")):
        if x != y:
            break
        count += 1
    return count


def _is_utf8_name(name):
    try:
        name.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False
