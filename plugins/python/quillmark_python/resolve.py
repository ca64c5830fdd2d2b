"""Name resolution for the second pass: what a called name, a base class or a decorator refers
to, through the enclosing function scopes, the module's own bindings, its imports (relative
ones included, following re-exports and star imports into other project modules), the
methods of classes and their project bases, and the builtins.

What they refer to is a list of targets (targets.py): entities of project modules, instances of
project classes, project modules, containers outside the project whose elements may be project
objects, EXTERNAL and UNKNOWN.
"""

from __future__ import annotations

import builtins
from typing import TYPE_CHECKING

from . import containers
from .model import CLASS, FUNCTION, MODULE
from .shapes import ITER, KEY
from .targets import (CONSTANT, EXTERNAL, UNKNOWN, ContainerTarget, EntityTarget,
                      InstanceTarget, ModuleTarget)

if TYPE_CHECKING:
    from typing import Iterable, Sequence
    from .model import Binding, ModuleInfo, TypedBinding
    from .targets import Target

_MAX_DEPTH = 16
_BUILTINS = frozenset(dir(builtins)) | frozenset(("__file__", "__name__", "__doc__", "__spec__",
                                                  "__loader__", "__package__", "__builtins__"))

# Builtins whose result may be anything, a project object included (`type(self)`, a property).
_OPAQUE_BUILTINS = frozenset(("type", "getattr", "property", "next", "iter", "vars", "max", "min",
                              "super", "classmethod", "staticmethod", "__import__", "eval"))
# Bases outside the project that give its classes no attributes the lookup could reach:
# `class C(object)`, and the typing bases that only declare a class generic or a protocol.
_MEMBERLESS_BASES = frozenset(("object", "Generic", "Protocol"))

RESOLVED, AMBIGUOUS, EXT, UNRESOLVED = "resolved", "ambiguous", "external", "unresolved"
# The lineage mark of a class with a base outside the project, or one not known statically.
OUTSIDE = "outside"
_DECLARING_BASES = frozenset(("ABC", "Generic", "Protocol", "NamedTuple", "TypedDict"))

# The bindings one question (a call, a base, a decorator, a lineage) may look through. Names
# reassigned from calls of methods that return one another's results (`C = C.sub(p)` in a
# class whose methods return `self.other(...)`) form paths whose number grows exponentially
# with their length; past this many lookups the question is left unanswered (unresolved)
# rather than followed along all of them. The questions of the standard library and of
# Debian's dist-packages take fewer than a thousand.
MAX_LOOKUPS = 10000


class _Exhausted(Exception):
    """A question used up its lookups."""


class Resolver:
    def __init__(self, project, load, scan=None):
        self.project = project
        self.load = load          # module name -> ModuleInfo, or None when it cannot be read
        self.scan = scan          # source_scan.SourceScan of the project, or None
        self.ancestry = {}        # class entity id -> ids of its project ancestors
        self.dispatch = {}        # (class entity id, method name) -> ids of subclasses' overrides
        self.inits = {}           # class entity id -> ids of what calling it runs
        self.getter_memo = {}     # (class entity id, attribute) -> ids of the getters a read runs
        self.active = set()
        self.cycles = 0
        self.lookups_left = None  # of the question being answered; None between questions
        self.receivers = {}       # (scope, receiver) -> its targets, None when out of lookups
        self.chains = {}          # (scope, shape) -> the targets of an attribute chain, likewise
        self.hungry = {}          # (id(info), function) -> lookups its results were once short of
        self.hook_impls = {}      # hook name -> ids of its implementations (hooks.py)

    def begin_module(self) -> None:
        """Forgets what was learnt while answering the previous module's questions."""
        self.receivers = {}
        self.chains = {}
        self.hungry = {}

    def _ask(self, question, *args):
        """Answers one question within its lookups; None when they ran out."""
        if self.lookups_left is not None:
            return question(*args)
        self.lookups_left = MAX_LOOKUPS
        try:
            return question(*args)
        except _Exhausted:
            # Nothing met on the way was remembered: every memo is written on the way back.
            self.cycles += 1
            return None
        finally:
            self.lookups_left = None

    # -- outcome ----------------------------------------------------------------------------

    def classify(self, targets: list[Target]) -> tuple[str, list[str]]:
        """(outcome, sorted entity ids): resolved with one id, ambiguous with several, external
        when everything lies outside the project, unresolved otherwise."""
        if len(targets) == 1:
            target = targets[0]
            if target.kind == "E":
                return RESOLVED, [target.info.entity_id(target.index)]
            if target is EXTERNAL or containers.is_container(target):
                return EXT, []
            return UNRESOLVED, []
        ids = sorted({t.info.entity_id(t.index) for t in targets if t.kind == "E"})
        if len(ids) == 1:
            return RESOLVED, ids
        if ids:
            return AMBIGUOUS, ids
        if targets and all(t is EXTERNAL or containers.is_container(t) for t in targets):
            return EXT, ids
        return UNRESOLVED, ids

    def resolve(self, info: ModuleInfo, scope: int, shape: tuple) -> list[Target]:
        """What an expression of the module refers to. Its receiver (the name, the call or the
        super() it starts from) is looked up once per module answered: calls on one receiver
        are common, and a receiver that used up its lookups would use them up again."""
        kind = shape[0]
        if kind == "n":
            key, attrs = (scope, shape[1]), ()
        elif kind == "a" or kind == "c":
            key, attrs = (scope, shape[1]), shape[2]
        elif kind == "s":
            key, attrs = (scope, ("s", shape[1][0])), shape[1][1:]
        elif kind == "i":
            key, attrs = (scope, shape[:3]), shape[3]
        else:
            return [UNKNOWN]
        receivers = self.receivers
        if key in receivers:
            targets = receivers[key]
        else:
            targets = receivers[key] = self._ask(self._receiver, info, scope, shape)
        if targets is not None and attrs:
            # The same chain is asked again for the getters its reads run and the uses it names.
            chain = (scope, shape)
            chains = self.chains
            if chain in chains:
                targets = chains[chain]
            else:
                targets = chains[chain] = self._ask(self._attributes, targets, attrs)
        return [UNKNOWN] if targets is None else targets

    def _receiver(self, info, scope, shape):
        kind = shape[0]
        if kind == "c":
            return self.called(self.resolve_in(info, scope, shape[1], 0), shape[1], 0)
        if kind == "s":
            return self.super_targets(info, scope, shape[1][0])
        if kind == "i":
            return self.taken(self.resolve_in(info, scope, shape[1], 0), (shape[2],), 0)
        return self.name_targets(info, scope, shape[1])

    def _attributes(self, targets, attrs):
        for attr in attrs:
            targets = self.attr_targets(targets, attr, 0)
        return targets

    # -- names ------------------------------------------------------------------------------

    def name_targets(self, info: ModuleInfo, scope_index: int, name: str) -> list[Target]:
        bound = local_bindings(info, scope_index, name)
        if bound is not None:
            return self.binding_targets(info, bound, 0)
        return self.global_targets(info, name, 0, True)

    def global_targets(self, info: ModuleInfo, name: str, depth: int,
                       inside: bool) -> list[Target]:
        """A module-level name: its bindings, else the star imports (the last one wins), else a
        builtin (from inside the module) or a submodule (as an attribute of a package)."""
        if depth > _MAX_DEPTH:
            self.cycles += 1
            return [UNKNOWN]
        memo = info.lookups
        cached = memo.get((name, inside))
        if cached is not None:
            return cached
        key = (id(info), name)
        if key in self.active:
            self.cycles += 1
            return [UNKNOWN]
        cycles = self.cycles
        self.active.add(key)
        try:
            targets = self._global_targets(info, name, depth, inside)
        finally:
            self.active.discard(key)
        if self.cycles == cycles:
            # Only answers reached without meeting an import cycle are the module's own.
            memo[(name, inside)] = targets
        return targets

    def _global_targets(self, info, name, depth, inside):
        module_scope = info.scopes[0] if info.scopes else None
        if module_scope is not None:
            bound = module_scope.bindings.get(name)
            if bound is not None:
                targets = self.binding_targets(info, bound, depth)
                if not inside and not _has_entity(targets):
                    sub = self.submodule(info, name)
                    if sub is not None:
                        return [sub]
                return targets
            if module_scope.stars:
                found = self.star_targets(info, module_scope.stars, name, depth)
                if found is not None:
                    return found
        if inside and name in _BUILTINS:
            return [EXTERNAL]
        if not inside:
            sub = self.submodule(info, name)
            if sub is not None:
                return [sub]
        return [UNKNOWN]

    def star_targets(self, info: ModuleInfo, stars: list[str], name: str,
                     depth: int) -> list[Target] | None:
        external = False
        for module in reversed(stars):
            found = self.project.find_module(module, info.name)
            if found is None:
                external = True
                continue
            other = self.load(found)
            if other is None or not _star_visible(other, name):
                continue
            targets = self.global_targets(other, name, depth + 1, False)
            if _has_entity(targets) or any(t.kind == "M" for t in targets):
                return targets
        if external:
            return [EXTERNAL]
        return None

    def submodule(self, info: ModuleInfo, name: str) -> ModuleTarget | None:
        if not info.is_package:
            return None
        full = info.name + "." + name
        return ModuleTarget("M", full) if self.project.is_module(full) else None

    def binding_targets(self, info: ModuleInfo, bindings: Iterable[Binding],
                        depth: int) -> list[Target]:
        self.lookups_left -= 1
        if self.lookups_left < 0:
            raise _Exhausted
        out = []
        for binding in bindings:
            kind = binding[0]
            if kind == "d":
                # A definition other modules cannot name was dropped with its module's details.
                out.append(EntityTarget("E", info, binding[1])
                           if info.entities[binding[1]] is not None else UNKNOWN)
            elif kind == "imp":
                found = self.project.find_module(binding[1], info.name)
                out.append(ModuleTarget("M", found) if found is not None else EXTERNAL)
            elif kind == "from":
                out.extend(self.from_targets(info, binding[1], binding[2], depth))
            elif kind == "self":
                out.append(InstanceTarget("I", info, binding[1]))
            elif kind == "ann":
                out.extend(self.annotated(info, binding[1], binding[2], depth))
            elif kind == "ref" or kind == "call" or kind == "elem":
                out.extend(self.value_targets(info, binding, depth))
            elif kind == "typed":
                out.extend(self.typed_targets(info, binding, depth))
            elif kind == "k":
                out.append(CONSTANT)
            else:
                out.append(UNKNOWN)
        return out

    def value_targets(self, info: ModuleInfo, binding: Binding, depth: int) -> list[Target]:
        """An assigned name: what the assigned expression refers to, for a call what calling
        it gives (an instance of a project class, something external, or an unknown value),
        for a name bound from its elements (a loop variable, a comprehension's, an unpacked
        one) what its path takes from it."""
        key = (id(info), binding)
        if key in self.active:
            self.cycles += 1
            return [UNKNOWN]
        self.active.add(key)
        try:
            targets = self.resolve_in(info, binding[2], binding[1], depth + 1)
        finally:
            self.active.discard(key)
        if binding[0] == "call":
            return self.called(targets, binding[1], depth)
        if binding[0] == "elem":
            return self.taken(targets, binding[3], depth)
        return targets

    def taken(self, targets: list[Target], path: tuple, depth: int) -> list[Target]:
        """What each step of a path takes from the targets: an element of a container, of a
        project object through what its `__iter__` or `__getitem__` is annotated to return, or
        an unknown value."""
        for step in path:
            out = []
            for target in targets:
                if target.kind == "C":
                    out.extend(containers.taken(target, step, UNKNOWN))
                elif target.kind == "I" and depth <= _MAX_DEPTH:
                    out.extend(self._taken_from_object(target, step, depth + 1))
                else:
                    out.append(UNKNOWN)
            targets = out
        return targets

    def _taken_from_object(self, target, step, depth):
        hook = "__iter__" if step == ITER else "__getitem__"
        methods = [m for m in self.member_targets(target.info, target.scope, hook, depth, set())
                   if m.kind == "E" and m.info.entities[m.index].returns is not None]
        if not methods:
            return [UNKNOWN]
        results = self.called(methods, ("n", hook), depth)
        if step != ITER:
            return results
        # What `__iter__` returns is an iterator: the loop takes its elements.
        return [t for result in results for t in (containers.taken(result, KEY, UNKNOWN)
                                                  if result.kind == "C" else [UNKNOWN])]

    def typed_targets(self, info: ModuleInfo, binding: TypedBinding, depth: int) -> list[Target]:
        """A name annotated and assigned (`y: Item = x`): what the value refers to when that is
        known to be of the project, else what the annotation says."""
        value = self.binding_targets(info, [binding[1]], depth)
        if _has_value(value) or any(t.kind == "C" for t in value):
            return value
        return self.binding_targets(info, [binding[2]], depth)

    def annotated(self, info: ModuleInfo, shape: tuple, scope: int, depth: int) -> list[Target]:
        """What a name annotated with `shape` holds: an instance of the class it names. An
        annotation led by the name it annotates (`console: console.Console` in a class body) is
        read as Python evaluates it, where that line has bound nothing: from the first scope
        around that is not a class's. Any other annotation met again while it is being read is
        unknown rather than followed round for ever."""
        kind = shape[0]
        if kind != "n" and kind != "a":
            if depth > _MAX_DEPTH:
                self.cycles += 1
                return [UNKNOWN]
            if kind == "u":
                return [t for member in shape[1]
                        for t in self.annotated(info, member, scope, depth + 1)]
            if kind == "g":
                return self.generic_annotated(info, shape, scope, depth + 1)
            return [UNKNOWN]
        scopes = info.scopes
        if (shape[0] == "n" or shape[0] == "a") \
                and ("ann", shape, scope) in scopes[scope].bindings.get(shape[1], ()):
            around = scopes[scope].parent
            while around is not None and scopes[around].kind == CLASS:
                around = scopes[around].parent
            if around is None:
                return [UNKNOWN]
            scope = around
        key = ("ann", id(info), scope, shape)
        if key in self.active:
            self.cycles += 1
            return [UNKNOWN]
        self.active.add(key)
        try:
            targets = self.resolve_in(info, scope, shape, depth + 1)
        finally:
            self.active.discard(key)
        out = []
        for target in targets:
            if target.kind == "E" and target.info.entities[target.index].kind == "class":
                out.append(InstanceTarget("I", target.info,
                                          target.info.entities[target.index].scope))
            else:
                out.append(EXTERNAL if target is EXTERNAL else UNKNOWN)
        return out

    def generic_annotated(self, info: ModuleInfo, shape: tuple, scope: int,
                          depth: int) -> list[Target]:
        """A generic subscript: an instance of its origin when that is a project class
        (`Base[int]`), a container of what its arguments name when the origin is a container
        outside the project (`list[Item]`), else what the origin alone gives."""
        origin = self.annotated(info, shape[1], scope, depth)
        family = shape[2]
        if family is None or not all(t is EXTERNAL for t in origin):
            return origin
        roles = tuple(tuple(self.annotated(info, arg, scope, depth + 1)) for arg in shape[3])
        return [ContainerTarget("C", family, roles)]

    def called(self, targets: list[Target], shape: tuple, depth: int) -> list[Target]:
        """What calling each target gives: an instance of a project class, what a project
        function's return annotation names, something external for an external callable
        (but not for the builtins that hand back arbitrary objects), an unknown value
        otherwise."""
        out = []
        for target in targets:
            if target.kind == "E":
                entity = target.info.entities[target.index]
                if entity.kind == "class":
                    out.append(InstanceTarget("I", target.info, entity.scope, True))
                elif entity.returns is not None and depth <= _MAX_DEPTH:
                    returns, scope, _ = entity.returns
                    out.extend(self.annotated(target.info, returns, scope, depth + 1))
                elif entity.results is not None and depth <= _MAX_DEPTH:
                    # Unannotated: what its return statements give (`return self`,
                    # `return Engine()`).
                    out.extend(self.results(target.info, target.index, entity.results,
                                            depth + 1))
                else:
                    out.append(UNKNOWN)
            elif target is EXTERNAL:
                opaque = shape[0] == "n" and shape[1] in _OPAQUE_BUILTINS
                out.append(UNKNOWN if opaque else EXTERNAL)
            elif target.kind == "CM":
                out.extend(containers.called(target, UNKNOWN))
            elif target.kind == "C":
                out.append(EXTERNAL)
            else:
                out.append(UNKNOWN)
        return out

    def results(self, info: ModuleInfo, index: int, results: list[Binding],
                depth: int) -> list[Target]:
        """What the return statements of a function give. Within one module's questions, a
        function whose results once used up the lookups left is not followed again with as
        few left: the questions reaching it, often one per test function calling it, would
        each spend all of theirs."""
        key = (id(info), index)
        short_of = self.hungry.get(key)
        left = self.lookups_left
        if short_of is not None and left <= short_of:
            raise _Exhausted
        try:
            return self.binding_targets(info, results, depth)
        except _Exhausted:
            if short_of is None or left > short_of:
                self.hungry[key] = left
            raise

    def from_targets(self, info: ModuleInfo, module: str, attr: str, depth: int) -> list[Target]:
        """`from module import attr`: the module's own binding of the name first, then a
        submodule of that name."""
        found = self.project.find_module(module, info.name)
        if found is None:
            return [EXTERNAL]
        other = self.load(found)
        if other is None or other is info:
            # A package importing from itself (`from . import util` in its __init__) is
            # given the submodule: the name it binds is not bound before the import runs.
            sub = found + "." + attr
            if self.project.is_module(sub):
                return [ModuleTarget("M", sub)]
            if other is None:
                return [UNKNOWN]
        return self.global_targets(other, attr, depth + 1, False)

    # -- attributes -------------------------------------------------------------------------

    def attr_targets(self, targets: list[Target], attr: str, depth: int) -> list[Target]:
        out = []
        for target in targets:
            kind = target.kind
            if kind == "M":
                other = self.load(target.name)
                if other is None:
                    sub = target.name + "." + attr
                    out.append(ModuleTarget("M", sub) if self.project.is_module(sub) else UNKNOWN)
                else:
                    out.extend(self.global_targets(other, attr, depth + 1, False))
            elif kind == "E":
                entity = target.info.entities[target.index]
                if entity.kind == "class":
                    out.extend(self.member_targets(target.info, entity.scope, attr, depth + 1,
                                                   set()))
                else:
                    out.append(UNKNOWN)
            elif kind == "I":
                if attr == "__class__":
                    out.append(EntityTarget("E", target.info,
                                            target.info.scopes[target.scope].entity))
                    continue
                for member in self.member_targets(target.info, target.scope, attr, depth + 1,
                                                  set()):
                    returns = member.info.entities[member.index].returns \
                        if member.kind == "E" else None
                    if returns is not None and returns[2]:
                        # A property read through the instance gives what its getter returns.
                        out.extend(self.annotated(member.info, returns[0], returns[1], depth + 1))
                    else:
                        out.append(member)
            elif target is EXTERNAL:
                out.append(EXTERNAL)
            elif target.kind == "C":
                out.append(containers.member(target, attr, EXTERNAL))
            elif target.kind == "CM":
                out.append(EXTERNAL)
            else:
                out.append(UNKNOWN)
        return out

    def member_targets(self, info: ModuleInfo, class_scope: int, name: str, depth: int,
                       seen: set[tuple[int, int]]) -> list[Target]:
        """A class attribute: the class's own binding, else the first project base that has it
        (left to right, depth first), else external when a base lies outside the project."""
        if depth > _MAX_DEPTH or (id(info), class_scope) in seen:
            self.cycles += 1
            return [UNKNOWN]
        seen.add((id(info), class_scope))
        scope = info.scopes[class_scope]
        bound = scope.bindings.get(name)
        if scope.attrs is not None:
            assigned = scope.attrs.get(name)
            if assigned is not None:
                bound = assigned if bound is None else bound + assigned
        if bound is not None:
            return self.binding_targets(info, bound, depth)
        return self.base_member_targets(info, class_scope, name, depth, seen)

    def base_member_targets(self, info: ModuleInfo, class_scope: int, name: str, depth: int,
                            seen: set[tuple[int, int]]) -> list[Target]:
        scope = info.scopes[class_scope]
        entity = info.entities[scope.entity]
        external = False
        for shape, _, _ in entity.base_refs or ():
            for base in self.resolve_in(info, scope.parent, shape, depth + 1):
                if base.kind == "E" and base.info.entities[base.index].kind == "class":
                    base_info = base.info
                    found = self.member_targets(base_info, base_info.entities[base.index].scope,
                                                name, depth + 1, seen)
                    if _has_value(found):
                        return found
                    if EXTERNAL in found:
                        external = True
                elif base is EXTERNAL and not _adds_no_members(shape):
                    external = True
        if external or (name.startswith("__") and name.endswith("__")):
            return [EXTERNAL]
        return [UNKNOWN]

    def super_targets(self, info: ModuleInfo, scope_index: int, name: str) -> list[Target]:
        scopes = info.scopes
        scope = scopes[scope_index]
        if scope.kind != FUNCTION or scope.parent is None or scopes[scope.parent].kind != CLASS:
            return [UNKNOWN]
        return self.base_member_targets(info, scope.parent, name, 0, set())

    # -- what runs without a call of its own -------------------------------------------------

    def receiver_classes(self, info: ModuleInfo, scope: int,
                         shape: tuple) -> Sequence[tuple[ModuleInfo, int, bool]]:
        """(info, class scope, exact) of each project class whose instance is the receiver of a
        method call or attribute read (`self.run()`, `engine.size`); exact when the instance
        was made by calling that class, so that it is no subclass's."""
        if shape[0] not in ("a", "c") or not shape[2]:
            return ()
        targets = self.resolve(info, scope, (shape[0], shape[1], shape[2][:-1]))
        return [(t.info, t.scope, t.exact) for t in targets if t.kind == "I"]

    def getters(self, info: ModuleInfo, scope: int, shape: tuple) -> list[str]:
        """Ids of the project property getters an attribute read runs."""
        found = []
        name = shape[2][-1]
        for owner, class_scope, _ in self.receiver_classes(info, scope, shape):
            key = (owner.entity_id(owner.scopes[class_scope].entity), name)
            known = self.getter_memo.get(key)
            if known is None:
                cycles = self.cycles
                members = self._ask(self.member_targets, owner, class_scope, name, 0, set())
                known = [member.info.entity_id(member.index) for member in members or ()
                         if member.kind == "E" and member.info.entities[member.index].is_property]
                if self.cycles == cycles:
                    self.getter_memo[key] = known
            found.extend(known)
        return found

    def initializers(self, info: ModuleInfo, class_index: int) -> list[str]:
        """Ids of the `__init__` (own or nearest inherited) and `__post_init__` that calling a
        project class runs."""
        key = info.entity_id(class_index)
        known = self.inits.get(key)
        if known is not None:
            return known
        scope = info.entities[class_index].scope
        found = []
        cycles = self.cycles
        for name in ("__init__", "__post_init__"):
            for member in self._ask(self.member_targets, info, scope, name, 0, set()) or ():
                if member.kind == "E" and member.info.entities[member.index].kind == "method":
                    found.append(member.info.entity_id(member.index))
                    break
        if self.cycles == cycles:
            self.inits[key] = found
        return found

    def overrides(self, info: ModuleInfo, class_scope: int, name: str) -> tuple[str, ...]:
        """Ids of the methods named `name` that project subclasses of the class define, at any
        depth: what a call of the method through an instance of the class may run instead."""
        if self.scan is None:
            return ()
        key = (info.entity_id(info.scopes[class_scope].entity), name)
        known = self.dispatch.get(key)
        if known is not None:
            return known
        short = info.entities[info.scopes[class_scope].entity].qualname.rpartition(".")[2]
        modules, names = self.scan.override_modules(short, name)
        found = set()
        whole = True
        for module in modules:
            other = self.load(module)
            if other is None or not other.scopes:
                continue
            for index, entity in enumerate(other.entities):
                if entity is None or entity.kind != "class" \
                        or entity.qualname.rpartition(".")[2] not in names:
                    continue
                method = _own_method(other, entity.scope, name)
                if method is None:
                    continue
                # Each class's lineage is a question of its own, so that what one costs does not
                # depend on which others were asked before it.
                cycles = self.cycles
                ancestors = self._ask(self._ancestors, other, index, 0)
                whole = whole and ancestors is not None and self.cycles == cycles
                if ancestors is not None and key[0] in ancestors:
                    found.add(other.entity_id(method))
        known = tuple(sorted(found))
        if whole:
            self.dispatch[key] = known
        return known

    def _ancestors(self, info, index, depth):
        """Ids of the project classes a class derives from, at any depth."""
        key = info.entity_id(index)
        known = self.ancestry.get(key)
        if known is not None:
            return known
        if key in self.active or depth > _MAX_DEPTH:
            self.cycles += 1
            return frozenset()
        cycles = self.cycles
        found = set()
        self.active.add(key)
        try:
            entity = info.entities[index]
            enclosing = info.scopes[entity.scope].parent
            for shape, _, _ in entity.base_refs or ():
                for base in self.resolve_in(info, enclosing, shape, depth + 1):
                    if base.kind == "E" and base.info.entities[base.index].kind == "class":
                        found.add(base.info.entity_id(base.index))
                        found.update(self._ancestors(base.info, base.index, depth + 1))
        finally:
            self.active.discard(key)
        found = frozenset(found)
        if self.cycles == cycles:
            self.ancestry[key] = found
        return found

    # -- re-exports -------------------------------------------------------------------------

    def reexported(self, info: ModuleInfo) -> dict[int, bool]:
        """The entities of a module that an enclosing package's __init__ imports by name
        (`from .options import ModelAdmin`) or through a star import, each with whether a
        module an installed tree's users import is one that does: such a package, or any
        other module they import (`from ._abc import Instrument` in `trio/abc.py`)."""
        found = {}
        parts = info.name.split(".")
        importers = [(".".join(parts[:cut]), True) for cut in range(len(parts) - 1, 0, -1)]
        if self.scan is not None and self.project.installed:
            enclosing = {package for package, _ in importers}
            importers += [(module, False)
                          for module in sorted(self.scan.public_imports.get(info.name, ()))
                          if module not in enclosing and self.project.is_installed_api(module)]
        for package, enclosing_package in importers:
            if not self.project.is_module(package):
                continue
            other = self.load(package)
            if other is None or other is info or not other.scopes:
                continue
            if enclosing_package and not other.is_package:
                continue
            names = self.package_imports(other).get(info.name, ())
            public = self.project.is_installed_api(package)
            for name in names:
                if name == "*":
                    for index in _star_definitions(info):
                        found[index] = found.get(index, False) or public
                    continue
                for target in self._ask(self.global_targets, other, name, 0, False) or ():
                    # The package may have resolved the name against an earlier reading of
                    # this module; the same file gives the same entity indices.
                    if target.kind == "E" and target.info.name == info.name \
                            and target.info.path == info.path:
                        found[target.index] = found.get(target.index, False) or public
        return found

    def package_imports(self, info: ModuleInfo) -> dict[str, list[str]]:
        """Module name -> the names a module's own scope binds from it ("*" for a star)."""
        if info.reexports is not None:
            return info.reexports
        imports = {}
        scope = info.scopes[0]
        for name, bindings in scope.bindings.items():
            for binding in bindings:
                if binding[0] == "from":
                    module = self.project.find_module(binding[1], info.name)
                    if module is not None:
                        imports.setdefault(module, []).append(name)
        for module in scope.stars or ():
            found = self.project.find_module(module, info.name)
            if found is not None:
                imports.setdefault(found, []).append("*")
        info.reexports = imports
        return imports

    # -- lineage ----------------------------------------------------------------------------

    def lineage_has(self, info: ModuleInfo, index: int, mark: str) -> bool:
        """Whether a class, or a project class its bases resolve to (at any depth), carries
        the mark of tags.class_marks, or for OUTSIDE has a base outside the project;
        remembered on the class entity."""
        return bool(self._ask(self._lineage_has, info, index, mark, 0))

    def _lineage_has(self, info, index, mark, depth):
        entity = info.entities[index]
        memo = entity.lineage
        if memo is not None and mark in memo:
            return memo[mark]
        found = bool(entity.marks) and mark in entity.marks
        key = ("lineage", id(info), index, mark)
        cycles = self.cycles
        if not found and key in self.active:
            self.cycles += 1
            return False
        if not found and entity.base_refs and depth <= _MAX_DEPTH:
            self.active.add(key)
            try:
                enclosing = info.scopes[entity.scope].parent
                for shape, _, _ in entity.base_refs:
                    for base in self.resolve_in(info, enclosing, shape, depth + 1):
                        if base.kind == "E" and base.info.entities[base.index].kind == "class":
                            if self._lineage_has(base.info, base.index, mark, depth + 1):
                                found = True
                                break
                        elif mark == OUTSIDE and base.kind != "M" and not _calls_no_method(shape):
                            found = True
                            break
                    if found:
                        break
            finally:
                self.active.discard(key)
        if self.cycles == cycles:
            # Only answers reached without meeting a cycle are the class's own.
            if entity.lineage is None:
                entity.lineage = {}
            entity.lineage[mark] = found
        return found

    # -- classes deriving from outside the project --------------------------------------------

    def derives_from_outside(self, info: ModuleInfo, index: int) -> bool:
        """Whether a class derives, directly or through project classes, from a class outside
        the project or one not known statically (`object` aside): code the project cannot see
        may call its methods."""
        return self.lineage_has(info, index, OUTSIDE)

    def outside_may_call(self, info: ModuleInfo, index: int, name: str) -> bool:
        """Whether code outside the project may call the method `name` of a class's instances:
        the class derives from outside, and the nearest project base defining the name (if one
        does) is such a class itself, at every step up. A name first defined by a project class
        that derives from nothing outside is the project's own, called through its overrides."""
        for _ in range(_MAX_DEPTH):
            if not self.derives_from_outside(info, index):
                return False
            scope = info.entities[index].scope
            found = self._ask(self.base_member_targets, info, scope, name, 0, set())
            if found is None or not _has_value(found):
                return True
            definers = [t for t in found
                        if t.kind == "E" and t.info.entities[t.index].kind == "method"]
            if not definers:
                return False  # a project attribute of that name, not a method
            definer = definers[0]
            info, index = definer.info, definer.info.entities[definer.index].parent
        return True

    def resolve_in(self, info: ModuleInfo, scope: int, shape: tuple, depth: int) -> list[Target]:
        """What a value shape (shapes.chain_shape) refers to."""
        if depth > _MAX_DEPTH:
            self.cycles += 1
            return [UNKNOWN]
        kind = shape[0]
        if kind == "n":
            return self.name_targets(info, scope, shape[1])
        if kind == "a":
            targets = self.name_targets(info, scope, shape[1])
            attrs = shape[2]
        elif kind == "c":
            inner = self.resolve_in(info, scope, shape[1], depth + 1)
            targets = self.called(inner, shape[1], depth + 1)
            attrs = shape[2]
        elif kind == "i":
            inner = self.resolve_in(info, scope, shape[1], depth + 1)
            targets = self.taken(inner, (shape[2],), depth + 1)
            attrs = shape[3]
        else:
            return [UNKNOWN]
        for attr in attrs:
            targets = self.attr_targets(targets, attr, depth)
        return targets


def _adds_no_members(shape):
    """Whether a base outside the project, as written, gives no attributes (see
    _MEMBERLESS_BASES)."""
    if shape[0] == "n":
        return shape[1] in _MEMBERLESS_BASES
    return shape[0] == "a" and shape[2][-1] in _MEMBERLESS_BASES


def _calls_no_method(shape):
    """Outside bases whose code calls no method of a subclass but the `__x__` ones, which are
    tagged on their own: the builtin types (`object`, `Exception`, `dict`) and the typing and
    abc bases that only declare."""
    if shape[0] == "n":
        return shape[1] in _BUILTINS or shape[1] in _DECLARING_BASES
    return shape[0] == "a" and shape[2][-1] in _DECLARING_BASES


def local_bindings(info: ModuleInfo, scope_index: int, name: str) -> list[Binding] | None:
    """The bindings of `name` that Python reads from `scope_index` in the scopes below the
    module (the scope itself, the functions around it), or None when it is read from the
    module."""
    scopes = info.scopes
    current = scope_index
    first = True
    while current is not None:
        scope = scopes[current]
        if scope.kind == MODULE:
            return None
        if scope.kind == FUNCTION and scope.globals is not None and name in scope.globals:
            return None
        if scope.kind != CLASS or first:
            bound = scope.bindings.get(name)
            if bound is not None:
                return bound
        first = False
        current = scope.parent
    return None


def _own_method(info, class_scope, name):
    """The index of the method a class body itself defines under `name`, or None."""
    for binding in info.scopes[class_scope].bindings.get(name, ()):
        if binding[0] == "d":
            entity = info.entities[binding[1]]
            if entity is not None and entity.kind == "method":
                return binding[1]
    return None


def _has_entity(targets):
    for target in targets:
        if target.kind == "E":
            return True
    return False


def _has_value(targets):
    """Whether a lookup found something of the project: an entity, an instance or a module."""
    for target in targets:
        if target.kind in ("E", "I", "M"):
            return True
    return False


def _star_definitions(info):
    """The entities a star import of the module takes: its visible definitions."""
    found = []
    for name, bindings in info.scopes[0].bindings.items():
        if _star_visible(info, name):
            found.extend(binding[1] for binding in bindings if binding[0] == "d")
    return found


def _star_visible(info, name):
    if info.exports is not None:
        return name in info.exports
    return not name.startswith("_")
