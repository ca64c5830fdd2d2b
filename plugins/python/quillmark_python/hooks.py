"""Hooks of a pluggy-style framework: which defs are hook specifications and implementations,
and which calls go through a hook relay (`pm.hook.name(...)`, `self.hook.name.call_historic(...)`)
to every implementation of the name."""

from __future__ import annotations

import ast
from typing import TYPE_CHECKING

from .model import CLASS, MODULE
from .reach import visible_bindings
from .shapes import dotted_text

if TYPE_CHECKING:
    from .model import Entity, ModuleInfo, Scope
    from .resolve import Resolver
    from .source_uses import HookFacts

# Calls of a hook that name it before the method pluggy runs it with.
_HOOK_CALLERS = frozenset(("call_historic", "call_extra"))
_RELAY_TYPES = frozenset(("HookRelay", "_HookRelay"))


def hook_role(hooks: HookFacts, node: ast.FunctionDef | ast.AsyncFunctionDef, module: str,
              scopes: list[Scope], scope: int) -> str | None:
    """"impl", "spec" or None for a def: its decorator is a hook marker, or (at module level or
    in a class at module level) it is named after a project hook specification, which in a
    module registered with add_hookspecs makes it a specification itself."""
    for decorator in node.decorator_list:
        target = decorator.func if type(decorator) is ast.Call else decorator
        text = dotted_text(target)
        if text is None:
            continue
        word = text.rpartition(".")[2]
        if word in hooks.impl_words:
            return "impl"
        if word in hooks.spec_words:
            return "spec"
    if node.name not in hooks.spec_names:
        return None
    where = scopes[scope]
    if where.kind == MODULE:
        return "spec" if module in hooks.spec_modules else "impl"
    if where.kind == CLASS and scopes[where.parent].kind == MODULE:
        return "impl"
    return None


def hook_called(info: ModuleInfo, scope: int, shape: tuple, hooks: HookFacts) -> str | None:
    """The name of the hook a call runs through a relay, or None."""
    if shape[0] != "a" and shape[0] != "c":
        return None
    attrs = shape[2]
    if attrs[-1] in _HOOK_CALLERS and len(attrs) > 1:
        attrs = attrs[:-1]
    name = attrs[-1]
    if name not in hooks.impl_modules and name not in hooks.spec_names:
        return None
    relay = attrs[:-1]
    if relay:
        if relay[-1] == "hook":
            return name
        if shape[0] == "a" and len(relay) == 1 and _names_self(info, scope, shape[1]):
            held = _attribute_bindings(info, scope, relay[0])
            return name if _holds_relay(held) else None
        return None
    if shape[0] != "a":
        return None
    if shape[1] == "hook" or _holds_relay(visible_bindings(info, scope, shape[1])):
        return name
    return None


def hook_implementations(resolver: Resolver, name: str,
                         memo: dict[str, list[str]]) -> list[str]:
    """Sorted ids of the project's implementations of the hook `name`."""
    known = memo.get(name)
    if known is not None:
        return known
    found = set()
    for module in resolver.scan.uses.hooks.impl_modules.get(name, ()):
        other = resolver.load(module)
        if other is None or not other.scopes:
            continue
        for index, entity in enumerate(other.entities):
            if entity is not None and entity.hook == "impl" \
                    and entity.qualname.rpartition(".")[2] == name:
                found.add(other.entity_id(index))
    known = memo[name] = sorted(found)
    return known


def hook_tags(entity: Entity) -> str | None:
    """The tag a hook implementation or specification carries: an implementation is called by
    the framework, from outside the project as well; a specification is never called."""
    if entity.hook == "impl":
        return "dynamic-dispatch"
    if entity.hook == "spec":
        return "plugin-hook"
    return None


def _holds_relay(bindings):
    """Whether a binding makes the name a relay: `relay = pm.hook`, `relay: HookRelay`."""
    for binding in bindings or ():
        kind = binding[0]
        if kind == "ref" or kind == "call":
            shape = binding[1]
            if shape[0] == "a" and shape[2][-1] == "hook":
                return True
        elif kind == "ann":
            shape = binding[1]
            last = shape[1] if shape[0] == "n" else shape[2][-1] if shape[0] == "a" else None
            if last in _RELAY_TYPES:
                return True
        elif kind == "typed" and _holds_relay(binding[1:]):  # `relay: HookRelay = pm.hook`
            return True
    return False


def _names_self(info, scope, name):
    return info.scopes[scope].self_name == name


def _attribute_bindings(info, scope, attr):
    """What `self.attr` is bound to in the methods and the body of the method's class."""
    owner = info.scopes[info.scopes[scope].parent]
    return (owner.attrs or {}).get(attr, []) + owner.bindings.get(attr, [])
