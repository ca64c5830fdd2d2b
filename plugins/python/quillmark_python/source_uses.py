"""What the source scan reads, from the bytes alone, of the uses of the project's entities that
no call shows: the hook specifications and implementations of a pluggy-style framework, the
strings that name project modules and entities. Every answer only widens what the parsed facts
are checked against, or tags a def as used."""

from __future__ import annotations

import re
from bisect import bisect_left
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, Container, Iterable, Iterator

# `hookimpl = pluggy.HookimplMarker("fw")`: the names a project's markers are bound to.
_MARKER = re.compile(rb"([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*(?:[A-Za-z_][A-Za-z0-9_.]*\.)?"
                     rb"Hook(impl|spec)Marker[ \t]*\(")
_DECORATOR = re.compile(rb"@[ \t]*([A-Za-z_][A-Za-z0-9_.]*)")
_ADD_HOOKSPECS = re.compile(rb"add_hookspecs\([ \t]*([A-Za-z_][A-Za-z0-9_.]*)[ \t]*\)")
_TOP_LEVEL_DEF = re.compile(rb"^(?:async[ \t]+)?def[ \t]+([A-Za-z_][A-Za-z0-9_]*)", re.M)
# A string holding a dotted name with at least one dot, or `module:attr`.
_DOTTED_STRING = re.compile(rb"""(['"])([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+"""
                            rb"""(?::[A-Za-z_][A-Za-z0-9_.]*)?)\1(?:[ \t]*,[ \t]*(['"])"""
                            rb"""([A-Za-z_][A-Za-z0-9_]*)\3)?""")

# `getattr(x, "visit_" + kind)`, `getattr(x, "alter_%s" % option)`, `getattr(x, f"on_{event}")`:
# the literal prefix of an attribute name computed at run time.
_COMPUTED_LOOKUP = re.compile(rb"""getattr\([^,()]*(?:\([^()]*\)[^,()]*)*,[ \t]*f?(['"])"""
                              rb"""([A-Za-z_][A-Za-z0-9_]*)(?:\1[ \t]*[+%]|%|\{)""")
_OWN_LOOKUP = re.compile(rb"getattr\(\s*(?:self|cls)\b")
# A shorter prefix (`"_" + name`) says too little of the name to tell what it reaches.
MIN_LOOKUP_PREFIX = 3
# Each entity's name is held against every prefix: past this many, the rest go unread.
MAX_LOOKUP_PREFIXES = 1000
# A namespace read whole: `vars(formats)`, `dir(formats)`, `inspect.getmembers(formats, ...)`,
# `formats.__dict__`; and a module's own, `globals()`.
# (The name before `.__dict__` is tried from the start of a dotted run only, and bounded, so that
# a long run costs no more than reading it.)
_INTROSPECTED = re.compile(rb"\b(?:vars|dir|getmembers)\([ \t]*([A-Za-z_][A-Za-z0-9_.]*)[ \t]*[,)]"
                           rb"|(?<![\w.])([A-Za-z_][A-Za-z0-9_.]{0,255})\.__dict__\b")


@dataclass
class HookFacts:
    """A pluggy-style framework's hooks as the sources write them."""
    markers: dict = field(default_factory=dict)    # name bound to a marker -> "impl" or "spec"
    decorated: dict = field(default_factory=dict)  # decorator's last name -> {(module, def name)}
    registered: set = field(default_factory=set)   # (module, argument of add_hookspecs)
    # Worked out once every file is read (settle):
    impl_words: frozenset = frozenset(("hookimpl",))
    spec_words: frozenset = frozenset(("hookspec",))
    spec_modules: frozenset = frozenset()          # modules registered with add_hookspecs
    spec_names: frozenset = frozenset()            # names of the project's hook specifications
    impl_modules: dict = field(default_factory=dict)  # hook name -> modules that may implement it


@dataclass
class UseScan:
    hooks: HookFacts = field(default_factory=HookFacts)
    class_names: set = field(default_factory=set)
    reflected: dict = field(default_factory=dict)   # module -> object paths strings name in it
    #                                                 ("" for the module itself)
    lookup_prefixes: set = field(default_factory=set)  # literal prefixes of computed getattr names
    self_lookups: bool = False  # whether a method looks up an attribute of its own object so
    # (module, name) of each namespace a module reads whole; then, settled, the project modules
    # whose names may be taken from theirs so
    namespace_reads: set = field(default_factory=set)
    introspected: frozenset = frozenset()

    def read(self, module: str, source: bytes, def_starts: list[int], def_names: list[bytes],
             class_names: Iterable[bytes], find_module: Callable[[str], str | None]) -> None:
        """One file's part; `def_starts` and `def_names` say where each def is written."""
        self.class_names.update(name.decode() for name in class_names)
        hooks = self.hooks
        if b"HookimplMarker" in source or b"HookspecMarker" in source:
            for name, kind in _MARKER.findall(source):
                hooks.markers[name.decode()] = kind.decode()
        if def_names and b"@" in source:
            # An `@` that is no decorator (in a string, a matrix product) only widens the set.
            for hit in matches(_DECORATOR, b"@", False, source):
                word = hit.group(1).rpartition(b".")[2]
                lower = word.lower()
                if b"impl" not in lower and b"spec" not in lower:
                    continue
                index = bisect_left(def_starts, hit.end())
                if index < len(def_names):
                    found = hooks.decorated.setdefault(word.decode(), set())
                    found.add((module, def_names[index].decode()))
        if b"add_hookspecs" in source:
            for argument in _ADD_HOOKSPECS.findall(source):
                hooks.registered.add((module, argument.decode()))
        if b"." in source:
            self._read_strings(module, source, find_module)
        if b"getattr(" in source:
            for _, prefix in _COMPUTED_LOOKUP.findall(source):
                if len(prefix) >= MIN_LOOKUP_PREFIX and \
                        len(self.lookup_prefixes) < MAX_LOOKUP_PREFIXES:
                    self.lookup_prefixes.add(prefix.decode())
            # The parsed facts tell which lookups these are; the bytes only say there may be.
            self.self_lookups = self.self_lookups or _OWN_LOOKUP.search(source) is not None
        if b"globals()" in source:
            self.namespace_reads.add((module, ""))
        if b"__dict__" in source or b"vars(" in source or b"dir(" in source \
                or b"getmembers(" in source:
            for called, read in _INTROSPECTED.findall(source):
                self.namespace_reads.add((module, (called or read).decode()))

    def _read_strings(self, module, source, find_module):
        reflected = self.reflected
        for _, text, _, attr in _DOTTED_STRING.findall(source):
            text = text.decode()
            path, colon, member = text.partition(":")
            found = find_module(path)
            if found is not None:
                reflected.setdefault(found, set()).add(member if colon else "")
                if attr:
                    reflected[found].add(attr.decode())
                continue
            if colon:
                continue
            head, _, last = path.rpartition(".")
            found = find_module(head)
            if found is not None:
                reflected.setdefault(found, set()).add(last)

    def merge(self, later: UseScan) -> None:
        hooks, theirs = self.hooks, later.hooks
        hooks.markers.update(theirs.markers)
        merge_set_maps(hooks.decorated, theirs.decorated)
        hooks.registered |= theirs.registered
        self.class_names |= later.class_names
        merge_set_maps(self.reflected, later.reflected)
        self.lookup_prefixes |= later.lookup_prefixes
        if len(self.lookup_prefixes) > MAX_LOOKUP_PREFIXES:
            self.lookup_prefixes = set(sorted(self.lookup_prefixes)[:MAX_LOOKUP_PREFIXES])
        self.self_lookups = self.self_lookups or later.self_lookups
        self.namespace_reads |= later.namespace_reads

    def settle(self, modules: list[tuple[str, str]], find_module: Callable[[str], str | None],
               read_file: Callable[[str], bytes | None],
               defining_modules: Callable[[set[str]], dict[str, set[str]]]) -> None:
        """Works out the hooks once every file is read. `read_file(path)` gives a file's bytes
        or None; `defining_modules(names)` the modules whose sources write a def of one of the
        names, as {name: {module}}."""
        self.introspected = _introspected(self.namespace_reads, modules, find_module)
        hooks = self.hooks
        markers = hooks.markers.items()
        hooks.impl_words = frozenset(["hookimpl"] + [n for n, k in markers if k == "impl"])
        hooks.spec_words = frozenset(["hookspec"] + [n for n, k in markers if k == "spec"])
        paths = dict(modules)
        spec_modules = set()
        spec_names = set()
        for module, argument in hooks.registered:
            found = _registered_module(module, argument, find_module, paths)
            if found is None:
                continue
            spec_modules.add(found)
            source = read_file(paths[found])
            if source is not None:
                spec_names.update(name.decode() for name in _TOP_LEVEL_DEF.findall(source))
        for word in hooks.spec_words:
            spec_names.update(name for _, name in hooks.decorated.get(word, ()))
        hooks.spec_modules = frozenset(spec_modules)
        hooks.spec_names = frozenset(spec_names)
        impl_modules = {}
        for word in hooks.impl_words:
            for module, name in hooks.decorated.get(word, ()):
                impl_modules.setdefault(name, set()).add(module)
        if spec_names:
            # Undecorated implementations are named after a specification.
            for name, found in defining_modules(spec_names).items():
                impl_modules.setdefault(name, set()).update(found)
        hooks.impl_modules = {name: tuple(sorted(found)) for name, found in impl_modules.items()}


def _introspected(reads, modules, find_module):
    """The project modules whose namespaces are read whole: the reader's own for `globals()`,
    else the module a dotted name finds, or, for a name bound by an import the bytes do not
    show (`from . import formats`), every module of that last name in the reader's top-level
    package."""
    if not reads:
        return frozenset()
    by_last = {}
    for name, _ in modules:
        by_last.setdefault(name.rpartition(".")[2], []).append(name)
    found = set()
    for module, name in reads:
        if not name:
            found.add(module)
            continue
        named = find_module(name)
        if named is not None:
            found.add(named)
            continue
        top = module.partition(".")[0]
        found.update(m for m in by_last.get(name.rpartition(".")[2], ())
                     if m.partition(".")[0] == top)
    return frozenset(found)


def merge_set_maps(own: dict[Any, set], theirs: dict[Any, set]) -> None:
    """Adds the sets of `theirs` to those `own` holds under the same keys."""
    for key, found in theirs.items():
        known = own.get(key)
        if known is None:
            own[key] = found
        else:
            known |= found


def _registered_module(module, argument, find_module, paths):
    """The project module an `add_hookspecs(argument)` call in `module` registers: the argument
    as an absolute name, a sibling's, or else the one project module of that last name."""
    package = module.rpartition(".")[0]
    for name in (argument, package + "." + argument if package else None):
        if name:
            found = find_module(name)
            if found is not None and found in paths:
                return found
    last = argument.rpartition(".")[2]
    named = [m for m in paths if m.rpartition(".")[2] == last]
    return named[0] if len(named) == 1 else None


def defs_named(source: bytes, names: Container[str]) -> set[str]:
    """The names among `names` (text) the source writes a def of."""
    found = set()
    for hit in re.finditer(rb"def[ \t]+([A-Za-z_][A-Za-z0-9_]*)", source):
        text = hit.group(1).decode()
        if text in names:
            found.add(text)
    return found


def matches(pattern: re.Pattern[bytes], start: bytes, tabs: bool,
            source: bytes) -> Iterator[re.Match[bytes]]:
    """The matches of pattern.finditer(source), for a pattern whose every match begins with
    `start` (or, where `tabs`, with `start` ending in a tab instead of a space). bytes.find
    skips to each place the start is written faster than the regular expression engine steps
    byte by byte to its literal's first byte, and a source holds few such places; a source with
    tabs, where either start may come first, is searched by the engine itself."""
    if tabs and start.endswith(b" "):
        yield from pattern.finditer(source)
        return
    find = source.find
    match = pattern.match
    at = find(start)
    while at >= 0:
        hit = match(source, at)
        if hit is None:
            at = find(start, at + 1)
            continue
        yield hit
        at = find(start, hit.end())
