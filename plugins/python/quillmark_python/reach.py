"""Uses of the project's functions, methods and classes that no resolved call shows: calls and
property reads on receivers outside the project or of unknown type, which stay unresolved
call sites under the attribute's name so that a search by name still finds them; and the
uses that only a tag can say: by a name computed at run time, by a read of a namespace whole,
by what makes a class."""

from __future__ import annotations

import builtins
from typing import TYPE_CHECKING, NamedTuple

from .resolve import local_bindings
from .targets import UNKNOWN

if TYPE_CHECKING:
    from typing import Callable
    from .model import Binding, ModuleInfo
    from .resolve import Resolver
    from .source_scan import SourceScan

_BUILTIN_NAMES = frozenset(dir(builtins))


def outside_call_kept(info: ModuleInfo, resolver: Resolver, scope: int, shape: tuple) -> bool:
    """Whether a call the resolver placed outside the project is still kept as an unresolved
    site: its attribute is named like a project def, and its receiver may be an object the
    outside code handed back, which can be a project instance (a relay calling plug-ins, a
    stream the project made). The attributes of a module outside the project are its own."""
    kind = shape[0]
    if kind != "a" and kind != "c":
        return False
    if shape[2][-1] not in resolver.scan.def_names:
        return False
    return kind == "c" or not imports_outside_module(info, resolver, scope, shape[1])


def imports_outside_module(info: ModuleInfo, resolver: Resolver, scope: int, name: str) -> bool:
    """Whether every binding of `name` seen from `scope` is an `import` of a module outside the
    project, or the name is a builtin (a type outside the project too)."""
    bound = visible_bindings(info, scope, name)
    if bound is None:
        return name in _BUILTIN_NAMES
    project = resolver.project
    for binding in bound:
        if binding[0] != "imp" or project.find_module(binding[1], info.name) is not None:
            return False
    return True


def visible_bindings(info: ModuleInfo, scope_index: int, name: str) -> list[Binding] | None:
    """The bindings of `name` that Python would read from `scope_index` (enclosing function
    scopes, then the module), or None when no scope binds it."""
    bound = local_bindings(info, scope_index, name)
    if bound is not None or not info.scopes:
        return bound
    return info.scopes[0].bindings.get(name)


def unknown_property_reads(info: ModuleInfo,
                           resolver: Resolver) -> list[tuple[int, tuple, int, int, str]]:
    """(scope, shape, start, end, text) of the attribute reads named like a project property
    whose receiver is of unknown type: the getter may run, and no edge can say so. A read
    repeated in one scope is one site, as a known getter is one edge."""
    found = []
    seen = set()
    for scope, shape, start, end in info.reads:
        if (scope, shape) in seen:
            continue
        seen.add((scope, shape))
        receiver = resolver.resolve(info, scope, (shape[0], shape[1], shape[2][:-1]))
        if UNKNOWN not in receiver or any(target.kind == "I" for target in receiver):
            continue  # of a known type: the getter it runs is an edge, or none of the project's
        text = shape_text(shape)
        if text is not None:
            found.append((scope, shape, start, end, text))
    return found


def shape_text(shape: tuple) -> str | None:
    """The dotted text of an attribute shape: `item.is_ready`, `make().size`."""
    if shape[0] == "a":
        return shape[1] + "." + ".".join(shape[2])
    if shape[0] == "c":
        inner = shape[1]
        head = inner[1] if inner[0] == "n" else shape_text(inner) if inner[0] == "a" else None
        return None if head is None else head + "()." + ".".join(shape[2])
    return None


_NAMED_KINDS = frozenset(("function", "method", "class"))
# Bindings that may make a name a project function, method or class of its own.
_NAMING_BINDINGS = frozenset(("d", "imp", "from"))


class Reference(NamedTuple):
    owner: int          # index of the entity whose code names the target
    start: int
    end: int
    targets: list       # [(info, entity index)] of the project functions, methods and classes named
    handed: bool        # given to code that may call it, not only the receiver of a call


def value_references(info: ModuleInfo, resolver: Resolver) -> list[Reference]:
    """The project functions, methods and classes the module's code names as values."""
    owner = [scope.entity for scope in info.scopes]
    found = []
    known = {}
    for scope, shape, start, end, handed in info.callbacks:
        key = (scope, shape)
        targets = known.get(key)
        if targets is None:
            targets = known[key] = _named_entities(info, resolver, scope, shape)
        if targets:
            found.append(Reference(owner[scope], start, end, targets, handed))
    return found


def _named_entities(info, resolver, scope, shape):
    """The project functions, methods and classes a value names. A name is looked up only where
    a def, a class or an import binds it: one bound from another value (`f = g`, a call's
    result, a loop's element) names what that value named, and the statement binding it has
    its own reference already; a parameter, the instance or a builtin names none."""
    if shape[0] == "n":
        bound = visible_bindings(info, scope, shape[1])
        if bound is None:
            if shape[1] in _BUILTIN_NAMES:
                return ()
        elif not any(binding[0] in _NAMING_BINDINGS for binding in bound):
            return ()
    elif shape[0] == "a" and len(shape[2]) == 1 and _instance_attribute(info, scope, shape):
        return ()
    # A property named through an instance is read, its getter run: a call, not a reference.
    return [(target.info, target.index) for target in resolver.resolve(info, scope, shape)
            if target.kind == "E" and target.info.entities[target.index].kind in _NAMED_KINDS
            and not target.info.entities[target.index].is_property]


def _instance_attribute(info, scope, shape):
    """Whether `self.x` in a method names an attribute its class's methods assign and its body
    defines no function of: a value held, not a method named."""
    method = info.scopes[scope]
    if method.self_name != shape[1] or method.parent is None:
        return False
    owner = info.scopes[method.parent]
    name = shape[2][0]
    if owner.attrs is None or name not in owner.attrs:
        return False
    return not any(binding[0] == "d" for binding in owner.bindings.get(name, ()))


def referenced_here(info: ModuleInfo, references: list[Reference]) -> set[int]:
    """Indices of the module's own entities its code hands on as values."""
    return {index for reference in references if reference.handed
            for other, index in reference.targets if other is info}


def reference_edges(info: ModuleInfo, references: list[Reference], ids: list[str],
                    kept: list[bool], add_edge: Callable[..., None]) -> None:
    """A `references` edge from the entity naming each target; several targets of one name
    (a name bound on more than one branch) make one ambiguous edge naming them all."""
    for reference in references:
        if not kept[reference.owner]:
            continue
        named = sorted({other.entity_id(index) for other, index in reference.targets})
        if len(named) == 1:
            add_edge("references", ids[reference.owner], named[0], reference.start, reference.end)
        else:
            add_edge("references", ids[reference.owner], named[0], reference.start, reference.end,
                     confidence="ambiguous", properties={"candidates": named})


def outside_overrides(info: ModuleInfo, resolver: Resolver) -> list[int]:
    """Indices of the methods of classes deriving from a class outside the project, which that
    class's code may call (`HTMLParser.feed` calls `handle_starttag`, `logging.Handler.handle`
    calls `emit`), unless the name is the project's own (resolve.outside_may_call), whose
    callers then reach it as an override. A mangled private name is no override."""
    found = []
    entities = info.entities
    outside = {}
    for index, entity in enumerate(entities):
        if entity.kind != "method":
            continue
        owner = entity.parent
        if entities[owner].kind != "class":
            continue
        derives = outside.get(owner)
        if derives is None:
            derives = outside[owner] = resolver.derives_from_outside(info, owner)
        if not derives:
            continue
        name = entity.qualname.rpartition(".")[2]
        if name.startswith("__") and not name.endswith("__"):
            continue
        if resolver.outside_may_call(info, owner, name):
            found.append(index)
    return found


def read_from_namespace(info: ModuleInfo, scan: SourceScan | None) -> list[int]:
    """Indices of the module's own functions and classes when some code reads its namespace
    whole (`formats.__dict__.values()`, `vars(module)`, `globals()[name]`): any of them may be
    taken from it by name."""
    if scan is None or info.name not in scan.uses.introspected:
        return []
    return [index for index, entity in enumerate(info.entities)
            if index and entity.parent == 0 and entity.kind in ("function", "class")]


def looked_up_by_name(info: ModuleInfo, resolver: Resolver) -> list[int]:
    """Indices of the functions and methods an attribute name computed at run time may reach:
    anywhere in the project one that begins as a long enough literal prefix of such a name
    does (`getattr(editor, "alter_%s" % option)`), whatever the receiver; and any method of a
    class whose lineage looks its own methods up by a name it does not begin to say
    (`getattr(self, node_type)` picks a node's handler, a subclass's as well)."""
    scan = resolver.scan
    if scan is None:
        return []
    entities = info.entities
    found = []
    prefixes = tuple(scan.uses.lookup_prefixes)
    looks_up = {} if scan.uses.self_lookups else None  # class -> whether its lineage does
    for index, entity in enumerate(entities):
        kind = entity.kind
        if kind != "method" and kind != "function":
            continue
        if prefixes and entity.qualname.rpartition(".")[2].startswith(prefixes):
            found.append(index)
            continue
        if looks_up is None or kind != "method":
            continue
        owner = entity.parent
        known = looks_up.get(owner)
        if known is None:
            known = looks_up[owner] = resolver.lineage_has(info, owner, "lookup")
        if known:
            found.append(index)
    return found


def read_by_maker(info: ModuleInfo, resolver: Resolver) -> list[int]:
    """Indices of the classes defined in the body of a class that a metaclass makes, its own or
    a project base's, or that derives from a class outside the project: what makes the class
    reads them from its namespace (a model's `Meta`, a form's `Media`), no call shows it."""
    entities = info.entities
    made = {}
    found = []
    for index, entity in enumerate(entities):
        owner = entity.parent
        if entity.kind != "class" or owner is None or entities[owner].kind != "class":
            continue
        known = made.get(owner)
        if known is None:
            known = made[owner] = (resolver.lineage_has(info, owner, "metaclass")
                                   or resolver.derives_from_outside(info, owner))
        if known:
            found.append(index)
    return found
