"""Name resolution for the second pass: what a called name, a base class or a decorator refers
to, through the enclosing function scopes, the module's own bindings, its imports (relative
ones included, following re-exports and star imports into other project modules), the
methods of classes and their project bases, and the builtins.

A target is one of:
  ("E", info, entity index)   an entity of a project module
  ("I", info, class scope)    an instance of a project class (`self`, `cls`)
  ("M", module name)          a project module
  EXTERNAL                    something outside the project (builtins, other libraries)
  UNKNOWN                     a value not known statically
"""

import builtins

from .model import CLASS, FUNCTION, MODULE

EXTERNAL = ("X",)
UNKNOWN = ("V",)
_MAX_DEPTH = 16
_BUILTINS = frozenset(dir(builtins)) | frozenset(("__file__", "__name__", "__doc__", "__spec__",
                                                   "__loader__", "__package__", "__builtins__"))

RESOLVED, AMBIGUOUS, EXT, UNRESOLVED = "resolved", "ambiguous", "external", "unresolved"


class Resolver:
    def __init__(self, project, load):
        self.project = project
        self.load = load          # module name -> ModuleInfo, or None when it cannot be read
        self.active = set()
        self.cycles = 0

    # -- outcome ----------------------------------------------------------------------------

    def classify(self, targets):
        """(outcome, sorted entity ids): resolved with one id, ambiguous with several, external
        when everything lies outside the project, unresolved otherwise."""
        if len(targets) == 1:
            target = targets[0]
            if target[0] == "E":
                return RESOLVED, [target[1].entity_id(target[2])]
            if target is EXTERNAL:
                return EXT, []
            return UNRESOLVED, []
        ids = sorted({t[1].entity_id(t[2]) for t in targets if t[0] == "E"})
        if len(ids) == 1:
            return RESOLVED, ids
        if ids:
            return AMBIGUOUS, ids
        if targets and all(t is EXTERNAL for t in targets):
            return EXT, ids
        return UNRESOLVED, ids

    def resolve(self, info, scope, shape):
        kind = shape[0]
        if kind == "n" or kind == "a":
            return self.resolve_in(info, scope, shape, 0)
        if kind == "c":
            targets = [_instance(t) for t in self.resolve_in(info, scope, shape[1], 0)]
            for attr in shape[2]:
                targets = self.attr_targets(targets, attr, 0)
            return targets
        if kind == "s":
            targets = self.super_targets(info, scope, shape[1][0])
            for attr in shape[1][1:]:
                targets = self.attr_targets(targets, attr, 0)
            return targets
        return [UNKNOWN]

    # -- names ------------------------------------------------------------------------------

    def name_targets(self, info, scope_index, name):
        scopes = info.scopes
        current = scope_index
        first = True
        while current is not None:
            scope = scopes[current]
            if scope.kind == MODULE:
                break
            if scope.kind == FUNCTION and scope.globals is not None and name in scope.globals:
                break
            if scope.kind != CLASS or first:
                bound = scope.bindings.get(name)
                if bound is not None:
                    return self.binding_targets(info, bound, 0)
            first = False
            current = scope.parent
        return self.global_targets(info, name, 0, True)

    def global_targets(self, info, name, depth, inside):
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

    def star_targets(self, info, stars, name, depth):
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
            if _has_entity(targets) or any(t[0] == "M" for t in targets):
                return targets
        if external:
            return [EXTERNAL]
        return None

    def submodule(self, info, name):
        if not info.is_package:
            return None
        full = info.name + "." + name
        return ("M", full) if self.project.is_module(full) else None

    def binding_targets(self, info, bindings, depth):
        out = []
        for binding in bindings:
            kind = binding[0]
            if kind == "d":
                out.append(("E", info, binding[1]))
            elif kind == "imp":
                found = self.project.find_module(binding[1], info.name)
                out.append(("M", found) if found is not None else EXTERNAL)
            elif kind == "from":
                out.extend(self.from_targets(info, binding[1], binding[2], depth))
            elif kind == "self":
                out.append(("I", info, binding[1]))
            elif kind == "ref" or kind == "call":
                out.extend(self.value_targets(info, binding, depth))
            else:
                out.append(UNKNOWN)
        return out

    def value_targets(self, info, binding, depth):
        """An assigned name: what the assigned expression refers to, or for a call what calling
        it gives (an instance of a project class, something external, or an unknown value)."""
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
            return [_instance(t) for t in targets]
        return targets

    def from_targets(self, info, module, attr, depth):
        """`from module import attr`: the module's own binding of the name first, then a
        submodule of that name."""
        found = self.project.find_module(module, info.name)
        if found is None:
            return [EXTERNAL]
        other = self.load(found)
        if other is None:
            sub = found + "." + attr
            return [("M", sub)] if self.project.is_module(sub) else [UNKNOWN]
        return self.global_targets(other, attr, depth + 1, False)

    # -- attributes -------------------------------------------------------------------------

    def attr_targets(self, targets, attr, depth):
        out = []
        for target in targets:
            kind = target[0]
            if kind == "M":
                other = self.load(target[1])
                if other is None:
                    sub = target[1] + "." + attr
                    out.append(("M", sub) if self.project.is_module(sub) else UNKNOWN)
                else:
                    out.extend(self.global_targets(other, attr, depth + 1, False))
            elif kind == "E":
                entity = target[1].entities[target[2]]
                if entity.kind == "class":
                    out.extend(self.member_targets(target[1], entity.scope, attr, depth + 1, set()))
                else:
                    out.append(UNKNOWN)
            elif kind == "I":
                out.extend(self.member_targets(target[1], target[2], attr, depth + 1, set()))
            elif target is EXTERNAL:
                out.append(EXTERNAL)
            else:
                out.append(UNKNOWN)
        return out

    def member_targets(self, info, class_scope, name, depth, seen):
        """A class attribute: the class's own binding, else the first project base that has it
        (left to right, depth first), else external when a base lies outside the project."""
        if depth > _MAX_DEPTH or (id(info), class_scope) in seen:
            self.cycles += 1
            return [UNKNOWN]
        seen.add((id(info), class_scope))
        scope = info.scopes[class_scope]
        bound = scope.bindings.get(name)
        if bound is not None:
            return self.binding_targets(info, bound, depth)
        return self.base_member_targets(info, class_scope, name, depth, seen)

    def base_member_targets(self, info, class_scope, name, depth, seen):
        scope = info.scopes[class_scope]
        entity = info.entities[scope.entity]
        external = False
        for shape, _, _ in entity.base_refs or ():
            for base in self.resolve_in(info, scope.parent, shape, depth + 1):
                if base[0] == "E" and base[1].entities[base[2]].kind == "class":
                    base_info = base[1]
                    found = self.member_targets(base_info, base_info.entities[base[2]].scope, name,
                                                depth + 1, seen)
                    if _has_entity(found):
                        return found
                    if EXTERNAL in found:
                        external = True
                elif base is EXTERNAL:
                    external = True
        if external or (name.startswith("__") and name.endswith("__")):
            return [EXTERNAL]
        return [UNKNOWN]

    def super_targets(self, info, scope_index, name):
        scopes = info.scopes
        scope = scopes[scope_index]
        if scope.kind != FUNCTION or scope.parent is None or scopes[scope.parent].kind != CLASS:
            return [UNKNOWN]
        return self.base_member_targets(info, scope.parent, name, 0, set())

    def resolve_in(self, info, scope, shape, depth):
        if depth > _MAX_DEPTH:
            self.cycles += 1
            return [UNKNOWN]
        kind = shape[0]
        if kind == "n":
            return self.name_targets(info, scope, shape[1])
        if kind == "a":
            targets = self.name_targets(info, scope, shape[1])
            for attr in shape[2]:
                targets = self.attr_targets(targets, attr, depth)
            return targets
        return [UNKNOWN]


def _instance(target):
    """What calling a target gives: an instance of a project class, something external for an
    external callable, an unknown value otherwise."""
    if target[0] == "E" and target[1].entities[target[2]].kind == "class":
        return ("I", target[1], target[1].entities[target[2]].scope)
    if target is EXTERNAL:
        return EXTERNAL
    return UNKNOWN


def _has_entity(targets):
    for target in targets:
        if target[0] == "E":
            return True
    return False


def _star_visible(info, name):
    if info.exports is not None:
        return name in info.exports
    return not name.startswith("_")
