"""Values of annotated containers outside the project (`list[Item]`, `dict[str, Reporter]`,
`tuple[A, B]`): what their elements are, and what the element methods of a container give.

A container target (targets.ContainerTarget) holds the family of annotations.py and, for each
of its element roles, a tuple of targets (a sequence: its element; a mapping: its key and its
value; a tuple: each position); a bound method of one is a targets.ContainerMethodTarget. Both
lie outside the project: a call of them is external."""

from __future__ import annotations

from typing import TYPE_CHECKING

from .annotations import MAPPING, SEQUENCE, TUPLE
from .shapes import ITER, KEY
from .targets import ContainerMethodTarget, ContainerTarget

if TYPE_CHECKING:
    from .targets import Target

# What calling a mapping's or a sequence's methods gives: an element role, a new container
# made of its roles, or the container itself.
_VALUE, _KEYS, _VALUES, _ITEMS, _SAME, _ELEMENT = range(6)
_MAPPING_METHODS = {"values": _VALUES, "keys": _KEYS, "items": _ITEMS, "get": _VALUE,
                    "pop": _VALUE, "setdefault": _VALUE, "__getitem__": _VALUE, "copy": _SAME}
_SEQUENCE_METHODS = {"pop": _ELEMENT, "__getitem__": _ELEMENT, "__next__": _ELEMENT,
                     "copy": _SAME}


def is_container(target: Target) -> bool:
    return target.kind == "C" or target.kind == "CM"


def taken(target: ContainerTarget, step: int | str, unknown: Target) -> list[Target]:
    """What one step of a path (shapes.ITER, shapes.KEY or a position) takes from a container
    target; `unknown` when it cannot tell."""
    family, elements = target.family, target.elements
    if family == SEQUENCE:
        return list(elements[0]) if elements else [unknown]
    if family == MAPPING:
        role = 0 if step == ITER else 1
        return list(elements[role]) if len(elements) > role else [unknown]
    if family == TUPLE:
        if type(step) is int:
            return list(elements[step]) if step < len(elements) else [unknown]
        return [target for role in elements for target in role] or [unknown]
    return [unknown]


def member(target: ContainerTarget, name: str, external: Target) -> Target:
    """An attribute of a container: a bound method whose result is known, else external."""
    methods = _MAPPING_METHODS if target.family == MAPPING else _SEQUENCE_METHODS \
        if target.family == SEQUENCE else None
    if methods is not None and name in methods:
        return ContainerMethodTarget("CM", target, name)
    return external


def called(method: ContainerMethodTarget, unknown: Target) -> list[Target]:
    """What calling a container's bound method gives."""
    target, name = method.container, method.name
    family, elements = target.family, target.elements
    if family == MAPPING:
        result = _MAPPING_METHODS[name]
        keys = elements[0] if elements else (unknown,)
        values = elements[1] if len(elements) > 1 else (unknown,)
        if result == _VALUE:
            return list(values)
        if result == _KEYS:
            return [ContainerTarget("C", SEQUENCE, (keys,))]
        if result == _VALUES:
            return [ContainerTarget("C", SEQUENCE, (values,))]
        if result == _ITEMS:
            pair = ContainerTarget("C", TUPLE, (keys, values))
            return [ContainerTarget("C", SEQUENCE, ((pair,),))]
        return [target]
    result = _SEQUENCE_METHODS[name]
    if result == _ELEMENT:
        return taken(target, KEY, unknown)
    return [target]
