"""What resolution finds a name, an attribute or a call to refer to (resolve.py). Each target
keeps its kind as its first field, so that one test of `target.kind` tells the records apart
wherever a list of them is walked, and a target compares equal to the tuple of its fields."""

from __future__ import annotations

from typing import TYPE_CHECKING, NamedTuple, Union

if TYPE_CHECKING:
    from .model import ModuleInfo


class EntityTarget(NamedTuple):
    """An entity of a project module."""
    kind: str            # "E"
    info: ModuleInfo
    index: int           # among info.entities


class InstanceTarget(NamedTuple):
    """An instance of a project class (`self`, `cls`, a name annotated with the class): of a
    subclass too, unless `exact` (`Engine()` makes one of exactly that class)."""
    kind: str            # "I"
    info: ModuleInfo
    scope: int           # the class body's scope
    exact: bool = False


class ModuleTarget(NamedTuple):
    """A project module."""
    kind: str            # "M"
    name: str


class ContainerTarget(NamedTuple):
    """An annotated container outside the project (containers.py), whose elements may be
    project objects."""
    kind: str            # "C"
    family: str          # annotations.SEQUENCE, MAPPING or TUPLE
    elements: tuple      # for each element role, a tuple of targets


class ContainerMethodTarget(NamedTuple):
    """A bound method of such a container."""
    kind: str            # "CM"
    container: ContainerTarget
    name: str


class OpaqueTarget(NamedTuple):
    """EXTERNAL or UNKNOWN: nothing more is known of it."""
    kind: str


# Something outside the project (builtins, other libraries).
EXTERNAL = OpaqueTarget("X")
# A value not known statically.
UNKNOWN = OpaqueTarget("V")
# A literal's value: resolved as UNKNOWN is, but known to be no project object.
CONSTANT = OpaqueTarget("K")

Target = Union[EntityTarget, InstanceTarget, ModuleTarget, ContainerTarget, ContainerMethodTarget,
               OpaqueTarget]
