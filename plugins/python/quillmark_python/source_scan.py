"""What the analysis of one file needs to know of the whole project before every file has been
read: which classes may subclass a class and which modules define a method of a name (to find
the overrides a call through `self` may dispatch to), the names of properties (so that only
attribute reads that may run a getter are kept), the modules loaded by name, and the targets of
the entry points the packaging metadata declares. It is read from the sources' bytes once per
session, without parsing them: every answer it gives is checked against the parsed facts."""

from __future__ import annotations

import ast
import os
import re
import stat
from bisect import bisect_left, bisect_right
from collections import Counter
from typing import TYPE_CHECKING

from .forks import available_processors, share_out, workers_asked
from .packaging_files import PackagingFiles
from .source_uses import UseScan, defs_named, matches, merge_set_maps

if TYPE_CHECKING:
    from typing import Callable

# Larger files are left out, as the analysis leaves them unparsed.
MAX_SCAN_BYTES = 10 * 1024 * 1024
# Below this many files the scan stays in one process: a child's start and the reading back of
# its part cost more than its share saves.
MIN_SPLIT_FILES = 64
MAX_SCAN_CHILDREN = 3
CHUNKS_PER_PROCESS = 6
_WORD = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")
_DEF = re.compile(rb"def[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
_CLASS = re.compile(rb"class[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*(?:\(([^)]*)\))?")
_PROPERTY = re.compile(rb"property[ \t]*(?:\([ \t]*\))?[ \t]*\r?\n"
                       rb"[ \t]*(?:async[ \t]+)?def[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
_DOTTED = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*")
_IMPORT = re.compile(rb"import[ \t]+(\([^)]*\)|[^\n]*)")
_ALIAS = re.compile(rb"([A-Za-z_][A-Za-z0-9_]*)\s+as\s+([A-Za-z_][A-Za-z0-9_]*)")
_FROM = re.compile(rb"from[ \t]+(\.*[A-Za-z_][A-Za-z0-9_.]*|\.+)[ \t]+import\b")
# indent -> the start of a def or class statement indented by at most that many spaces
_ENDS_BODY = {}
_LOADED_BY_NAME = re.compile(rb"""(?:import_module|__import__)\(\s*(['"])([.\w]+)\1""")
# A module name computed at run time from literal pieces: `"%s.formats" % path`, `"pkg.locale."
# + code`, `f"pkg.locale.{code}"`, `base + ".formats"`.
_COMPUTED_MODULE = re.compile(
    rb"""(?:import_module|__import__)\(\s*(?:(f?)(['"])([^'"\n]*)\2[ \t]*([%+)])"""
    rb"""|[A-Za-z_][\w.]*[ \t]*\+[ \t]*(['"])([^'"\n]*)\5)""")
# A literal naming a Python file (`run_script("helper.py")`, `"tools/gen.py"`): a script run by
# its path, which no import names.
_SCRIPT_NAME = re.compile(rb"""['"]((?:[A-Za-z0-9_.-]+/){0,8}[A-Za-z0-9_-]+\.py)['"]""")
MAX_SCRIPT_NAMES = 10000
_PLACEHOLDER = re.compile(r"%(?:\([^)]*\))?[sd]|\{[^{}]*\}")
# What a computed part of a module name may stand for.
_NAME_PART = "[A-Za-z0-9_.]+"
# Fewer letters than this in the literal pieces say too little of the name; more computed parts
# than this, or more patterns, would cost more matching than they tell.
MIN_MODULE_PATTERN_LETTERS = 3
MAX_MODULE_PATTERN_PARTS = 4
MAX_MODULE_PATTERNS = 1000
# Entry-point groups whose entries are command lines.
_COMMAND_GROUPS = frozenset(("console_scripts", "gui_scripts"))


class SourceScan:
    def __init__(self):
        # Names are kept as the bytes of the sources: most are never asked about.
        # base class short name -> (module, short name) of each class statement written on it
        self.subclass_statements = {}
        # def name -> (module, short name) of each such statement whose class body writes a def
        # of it: an override question then meets only the statements that may answer it
        self.defined_in_body = {}
        self.aliases = {}         # short name -> the names it is imported under (`import C as B`)
        self.def_names = set()    # every def name, as text
        self.overridable = set()  # the def names the project has more than one def of, as text
        self.property_names = set()
        self.loaded_by_name = set()  # modules named literally to importlib, or by their files
        self.import_hooks = set()  # modules that put a finder on sys.meta_path
        # module with a private part in its name -> the modules without one that may import
        # names from it (`from ._abc import Instrument` in `trio/abc.py`)
        self.public_imports = {}
        self.module_patterns = set()  # module names computed at run time, "*" for a computed part
        self.script_names = set()  # the file names (and paths) of Python files literals hold
        self.entry_points = {}    # module name -> {object path in it: whether it is a command line}
        self.descendants_memo = {}  # class short name -> descendants()
        self.uses = UseScan()     # hooks, strings naming entities, names written as values
        self.value_names = frozenset()  # the names a project entity can be named by: defs, classes

    @classmethod
    def build(cls, root: str, modules: list[tuple[str, str]],
              find_module: Callable[[str], str | None], children: int | None = None,
              packaging: PackagingFiles | None = None) -> SourceScan:
        """`modules`: (module name, path) of the project's files; `find_module`: the project's
        lookup of an imported dotted name; `children`: how many forked processes share the
        reading (None: as many as the processors and the project's size make worth it);
        `packaging`: the project's PackagingFiles (read here when not given)."""
        if children is None:
            children = scan_children(len(modules))
        chunks = _chunks(modules, children + 1)
        parts = share_out(lambda index: _scan_chunk(cls, chunks[index], find_module),
                          len(chunks), children)
        scan = parts[0] if parts else cls()
        for part in parts[1:]:
            scan._merge(part)
        scan.value_names = frozenset(scan.def_names | scan.uses.class_names)
        if scan.module_patterns:
            scan.loaded_by_name |= _modules_matching(scan.module_patterns, modules)
        if scan.script_names:
            scan.loaded_by_name |= _modules_of_files(scan.script_names, modules)
        scan.uses.settle(modules, find_module, _read_file,
                         lambda names: _defining_modules(chunks, names, children))
        if packaging is None:
            packaging = PackagingFiles.read(root)
        for target, command in _declared_entry_points(packaging):
            module, _, attr = target.partition(":")
            found = find_module(module.strip())
            if found is not None:
                points = scan.entry_points.setdefault(found, {})
                path = attr.strip()
                points[path] = points.get(path, False) or command
        return scan

    def _merge(self, later):
        """Adds the scan of files that come after this one's in walk order, as if one scan
        had read them all."""
        merge_set_maps(self.subclass_statements, later.subclass_statements)
        merge_set_maps(self.aliases, later.aliases)
        merge_set_maps(self.defined_in_body, later.defined_in_body)
        merge_set_maps(self.public_imports, later.public_imports)
        # A name defined in both is defined more than once.
        self.overridable |= later.overridable
        self.overridable |= self.def_names & later.def_names
        self.def_names |= later.def_names
        self.property_names |= later.property_names
        self.loaded_by_name |= later.loaded_by_name
        self.import_hooks |= later.import_hooks
        self.module_patterns |= later.module_patterns
        self.script_names |= later.script_names
        self.uses.merge(later.uses)

    def _read(self, module, path, source, find_module, def_counts):
        # A match inside a string or a comment only widens what is checked later.
        tabs = b"\t" in source
        # "def " is written too often for _findall to pay; where each def is written tells which
        # class bodies hold it.
        starts = []
        names = []
        for hit in _DEF.finditer(source):
            starts.append(hit.start())
            names.append(hit.group(1))
        if names:
            def_counts.update(names)
        classes = list(matches(_CLASS, b"class ", tabs, source))
        if classes:
            subclass_statements = self.subclass_statements
            defined_in_body = self.defined_in_body
            bodies = _Bodies(source, starts, classes) if names else None
            for hit in classes:
                name, bases = hit.groups(b"")
                if not bases:
                    continue
                end = hit.end()
                if bodies is not None:
                    first = bisect_left(starts, end)
                    last = bisect_left(starts, bodies.end(hit.start(), end), first)
                    if first < last:
                        key = (module, name)
                        for written in names[first:last]:
                            found = defined_in_body.get(written)
                            if found is None:
                                defined_in_body[written] = {key}
                            else:
                                found.add(key)
                for base in bases.split(b","):
                    if b"=" in base:
                        continue  # metaclass=..., a keyword argument
                    base = base.split(b"[", 1)[0].strip().rpartition(b".")[2]
                    if base:
                        found = subclass_statements.get(base)
                        if found is None:
                            subclass_statements[base] = {(module, name)}
                        else:
                            found.add((module, name))
        if b" as" in source:
            aliases = self.aliases
            for imported in _findall(_IMPORT, b"import", tabs, source):
                if b" as" in imported:
                    for name, alias in _ALIAS.findall(imported):
                        aliases.setdefault(name, set()).add(alias)
        if b"property" in source:
            found = _findall(_PROPERTY, b"property", tabs, source)
            self.property_names.update(name.decode() for name in found)
        self.uses.read(module, source, starts, names, [hit.group(1) for hit in classes],
                       find_module)
        if b"meta_path" in source:
            self.import_hooks.add(module)
        if b".py" in source:
            for text in _SCRIPT_NAME.findall(source):
                if not text.rpartition(b"/")[2].startswith(b"__"):  # `"__init__.py"`: any package
                    self.script_names.add(text.decode())
        if b"from" in source and _public_name(module):
            is_package = os.path.basename(path).startswith("__init__.")
            for text in _findall(_FROM, b"from", tabs, source):
                found = _from_module(module, is_package, text.decode(), find_module)
                if found is not None and not _public_name(found):
                    imported = self.public_imports.get(found)
                    if imported is None:
                        self.public_imports[found] = {module}
                    else:
                        imported.add(module)
        if b"import_module(" in source or b"__import__(" in source:
            for found in _COMPUTED_MODULE.findall(source):
                pattern = _module_pattern(*(part.decode("utf-8", "replace") for part in found))
                if pattern is not None:
                    self.module_patterns.add(pattern)
            for _, text in _LOADED_BY_NAME.findall(source):
                text = text.decode()
                found = (_relative(module, text, find_module) if text.startswith(".")
                         else find_module(text))
                if found is not None:
                    self.loaded_by_name.add(found)

    def may_override(self, method: str) -> bool:
        """Whether the project has more than one def of the name, without which no class can
        override a method of that name."""
        return method in self.overridable

    def descendants(self, name: str) -> tuple[set[tuple[str, bytes]], set[bytes]]:
        """((module, short name as bytes) of each class statement that names the class `name` as
        a base, or a class so written, at any depth; their short names); a base named by any
        name the class is imported under elsewhere (`import Base as Other`) counts as named."""
        known = self.descendants_memo.get(name)
        if known is not None:
            return known
        statements = set()
        names = set()
        first = name.encode()
        bases = {first}
        pending = [first]
        subclass_statements = self.subclass_statements
        aliases = self.aliases
        while pending:
            base = pending.pop()
            for alias in aliases.get(base, ()):
                if alias not in bases:
                    bases.add(alias)
                    pending.append(alias)
            for statement in subclass_statements.get(base, ()):
                statements.add(statement)
                sub = statement[1]
                if sub not in names:
                    names.add(sub)
                    if sub not in bases:
                        bases.add(sub)
                        pending.append(sub)
        known = self.descendants_memo[name] = (statements, names)
        return known

    def override_modules(self, class_name: str, method: str) -> tuple[list[str], set[str]]:
        """(modules that may hold a subclass of `class_name` defining `method`, the short names
        of the classes that may be such subclasses, as text); nothing when no class is written
        on it. Only a module with a class statement on the class (or on one written on it) whose
        body has a def of the name can hold one: a subclass's statement names its base, and its
        own methods are written in its body."""
        statements, names = self.descendants(class_name)
        if not names:
            return (), set()
        defining = self.defined_in_body.get(method.encode())
        modules = {module for module, _ in statements & defining} if defining else ()
        return sorted(modules), {n.decode() for n in names}


def _findall(pattern, start, tabs, source):
    """pattern.findall(source) for a pattern of one group, found as matches finds them."""
    return [hit.group(1) for hit in matches(pattern, start, tabs, source)]


class _Bodies:
    """Where the bodies of one source's class statements end, or past it: at the next def or
    class statement indented no deeper that no triple-quoted string holds. A body is never cut
    short, only let run on: a statement indented by anything but spaces (or a match that is not
    a statement at all) runs to the end of the file, and only def and class statements end one."""

    def __init__(self, source, def_starts, classes):
        """`def_starts`: where each def is written, in order; `classes`: the matches of the class
        statements."""
        self.source = source
        self.def_starts = def_starts
        self.classes = classes
        self.top_level = None  # where the def and class statements of no indent are written

    def end(self, at, header_end):
        """The end of the body of the class statement written at `at`, its header ending at
        `header_end`."""
        source = self.source
        line = source.rfind(b"\n", 0, at) + 1
        indent = at - line
        if not indent:
            # Read off the statements already found, which a top-level body's end is one of.
            top_level = self.top_level
            if top_level is None:
                top_level = self.top_level = self._top_level()
            for index in range(bisect_right(top_level, header_end), len(top_level)):
                stop = top_level[index]
                if _outside_strings(source, header_end, stop):
                    return stop
            return len(source)
        if source.count(b" ", line, at) != indent:
            return len(source)
        pattern = _ENDS_BODY.get(indent)
        if pattern is None:
            pattern = _ENDS_BODY[indent] = re.compile(
                rb"\n {0,%d}+(?:(?:async[ \t]++)?def|class)[ \t]" % indent)
        search = pattern.search
        hit = search(source, header_end)
        while hit is not None:
            stop = hit.start()
            if _outside_strings(source, header_end, stop):
                return stop
            hit = search(source, hit.end())
        return len(source)

    def _top_level(self):
        source = self.source
        found = []
        for hit in self.classes:
            at = hit.start()
            if not at or source[at - 1] == 10:  # 10: "\n"
                found.append(at)
        for at in self.def_starts:
            if not at or source[at - 1] == 10 or source[at - 7:at] == b"\nasync " or (
                    at == 6 and source.startswith(b"async ")):
                found.append(at)
        found.sort()
        return found


def _outside_strings(source, start, stop):
    """Whether `stop` is outside every triple-quoted string that begins after `start`, read off
    the quotes' count alone."""
    return not source.count(b'"""', start, stop) % 2 and not source.count(b"'''", start, stop) % 2


def scan_children(files: int) -> int:
    """How many forked processes share the scan of a project of `files` files: none in the
    single-process mode or on one processor, nor below MIN_SPLIT_FILES."""
    asked = workers_asked()
    if asked == 0 or files < MIN_SPLIT_FILES:
        return 0
    return max(0, min(MAX_SCAN_CHILDREN, available_processors() - 1, asked or MAX_SCAN_CHILDREN))


def _chunks(modules, processes):
    """The files in runs of walk order, several per process: each process takes the next run
    as it becomes free, which evens out runs of large files."""
    count = min(len(modules), processes * CHUNKS_PER_PROCESS) if processes > 1 else 1
    return [modules[i * len(modules) // count:(i + 1) * len(modules) // count]
            for i in range(count)]


def _scan_chunk(cls, modules, find_module):
    scan = cls()
    def_counts = Counter()  # def name -> how many defs of the name the files have
    for name, path in modules:
        source = _read_file(path)
        if source is not None:
            scan._read(name, path, source, find_module, def_counts)
    for name, count in def_counts.items():
        text = name.decode()
        scan.def_names.add(text)
        if count > 1:
            scan.overridable.add(text)
    return scan


def _defining_modules(chunks, names, children):
    """{name: {module}} of the modules whose sources write a def of one of the names, read
    again as the scan read them."""
    def chunk(index):
        found = {}
        for module, path in chunks[index]:
            source = _read_file(path)
            if source is not None:
                for name in defs_named(source, names):
                    found.setdefault(name, set()).add(module)
        return found
    merged = {}
    for part in share_out(chunk, len(chunks), children):
        for name, modules in part.items():
            merged.setdefault(name, set()).update(modules)
    return merged


def _read_file(path):
    """The file's bytes, or None when it cannot be read or is over the limit; without the
    layers of a file object, whose set-up costs more than the read of most source files."""
    try:
        # Never waiting on a file swapped for a FIFO since the walk.
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        status = os.fstat(fd)
        size = status.st_size
        if size > MAX_SCAN_BYTES or not stat.S_ISREG(status.st_mode):
            return None
        # One read of the size it has: a file that changes meanwhile only narrows the scan,
        # whose answers are all checked against the parsed facts.
        return os.read(fd, size + 1)
    except OSError:
        return None
    finally:
        os.close(fd)


def _module_pattern(f_prefix, _, text, operator, __, suffix):
    """The pattern of a module name computed from a literal, "*" standing for each computed
    part, or None when the literal says too little of it (or names it relative to a package,
    which the call's other argument says)."""
    if suffix:
        pattern = "*" + suffix               # `base + ".formats"`
    elif operator == "%" or (f_prefix and operator == ")"):
        pattern = _PLACEHOLDER.sub("*", text)  # `"%s.formats" % path`, `f"{base}.formats"`
    elif operator == "+":
        pattern = text + "*"                 # `"pkg.locale." + code`
    else:
        return None
    if pattern.startswith(".") or not 0 < pattern.count("*") <= MAX_MODULE_PATTERN_PARTS:
        return None
    if sum(c.isalnum() or c == "_" for c in pattern) < MIN_MODULE_PATTERN_LETTERS:
        return None
    if not re.fullmatch(r"[A-Za-z0-9_.*]+", pattern):
        return None
    return pattern


def _modules_matching(patterns, modules):
    """The project modules some computed module name may be."""
    compiled = [re.compile(_NAME_PART.join(re.escape(piece) for piece in pattern.split("*")))
                for pattern in sorted(patterns)[:MAX_MODULE_PATTERNS]]
    return {name for name, _ in modules if any(p.fullmatch(name) for p in compiled)}


def _modules_of_files(names, modules):
    """The project modules whose files the literals name: by the file's name, or by the end of
    its path where the literal has directories (`./` aside)."""
    by_base = {}
    for name in sorted(names)[:MAX_SCRIPT_NAMES]:
        while name.startswith("./"):
            name = name[2:]
        by_base.setdefault(name.rpartition("/")[2], []).append("/" + name)
    found = set()
    for module, path in modules:
        tails = by_base.get(os.path.basename(path))
        if tails is not None:
            normal = "/" + path.replace(os.sep, "/")
            if any(normal.endswith(tail) for tail in tails):
                found.add(module)
    return found


def _public_name(module):
    return not any(part.startswith("_") for part in module.split("."))


def _from_module(module, is_package, text, find_module):
    """The project module a from statement of `module` names, relative to the package that
    holds it (the package itself for its __init__)."""
    level = len(text) - len(text.lstrip("."))
    if level == 0:
        return find_module(text, module)
    parts = module.split(".")
    keep = len(parts) - (level - 1 if is_package else level)
    if keep <= 0:
        return None
    rest = text[level:]
    return find_module(".".join(parts[:keep] + ([rest] if rest else [])), module)


def _relative(module, text, find_module):
    level = len(text) - len(text.lstrip("."))
    parts = module.split(".")
    if level > len(parts):
        return None
    base = parts[:len(parts) - level]
    rest = text[level:]
    return find_module(".".join(base + ([rest] if rest else []))) if base or rest else None


def _declared_entry_points(packaging):
    """(target "module:object", whether it is a command line) of every console script and entry
    point declared in the project's pyproject.toml, setup.cfg and setup.py."""
    found = []
    if packaging.pyproject is not None:
        found.extend(_pyproject_entry_points(packaging.pyproject))
    if packaging.setup_cfg is not None:
        found.extend(_setup_cfg_entry_points(packaging.setup_cfg))
    if packaging.setup_py is not None:
        found.extend(_setup_py_entry_points(packaging.setup_py))
    for parser in packaging.installed_entry_points:
        # An installed distribution's metadata: what its users' tools load by these names.
        for group in parser.sections():
            found.extend((target, group in _COMMAND_GROUPS)
                         for target in (_entry_target(value) for _, value in parser.items(group))
                         if target)
    return [(target, command) for target, command in found if _valid_target(target)]


def _valid_target(target):
    module, _, attr = target.partition(":")
    if not _DOTTED.fullmatch(module.strip()):
        return False
    return not attr or bool(_DOTTED.fullmatch(attr.strip()))


def _entry_target(value):
    """The "module:object" of an entry point's value, without its extras (`pkg.cli:main [gui]`)."""
    if not isinstance(value, str):
        return None
    return value.split("[", 1)[0].strip() or None


def _pyproject_entry_points(document):
    project = document.get("project")
    if not isinstance(project, dict):
        project = {}
    found = []
    for key in ("scripts", "gui-scripts"):
        table = project.get(key)
        if isinstance(table, dict):
            found.extend((_entry_target(v), True) for v in table.values())
    groups = project.get("entry-points")
    if isinstance(groups, dict):
        for group, table in groups.items():
            if isinstance(table, dict):
                found.extend((_entry_target(v), group in _COMMAND_GROUPS) for v in table.values())
    tool = document.get("tool")
    poetry = tool.get("poetry") if isinstance(tool, dict) else None
    if isinstance(poetry, dict) and isinstance(poetry.get("scripts"), dict):
        for value in poetry["scripts"].values():
            if isinstance(value, dict):
                value = value.get("reference") or value.get("callable")
            found.append((_entry_target(value), True))
    return [(t, c) for t, c in found if t]


def _setup_cfg_entry_points(parser):
    if not parser.has_section("options.entry_points"):
        return []
    found = []
    for group, text in parser.items("options.entry_points"):
        found.extend((target, group in _COMMAND_GROUPS) for target in _entry_lines(text))
    return found


def _entry_lines(text):
    """The targets of "name = module:object" lines."""
    targets = []
    for line in text.splitlines():
        _, equals, value = line.partition("=")
        target = _entry_target(value) if equals else None
        if target:
            targets.append(target)
    return targets


def _setup_py_entry_points(source):
    """A literal `entry_points=` dict of a setup() call: {group: ["name = target", ...]} or a
    string in setup.cfg's form per group."""
    try:
        tree = ast.parse(source, "setup.py")
    except (SyntaxError, ValueError, MemoryError, RecursionError):
        return []
    found = []
    for node in ast.walk(tree):
        if type(node) is not ast.keyword or node.arg != "entry_points":
            continue
        try:
            groups = ast.literal_eval(node.value)
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            continue
        if not isinstance(groups, dict):
            continue
        for group, entries in groups.items():
            if isinstance(entries, str):
                entries = entries.splitlines()
            if not isinstance(entries, (list, tuple)):
                continue
            for entry in entries:
                if isinstance(entry, str):
                    found.extend((target, group in _COMMAND_GROUPS)
                                 for target in _entry_lines(entry))
    return found
