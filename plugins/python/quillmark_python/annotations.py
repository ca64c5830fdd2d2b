"""What an annotation says a name holds, read the way typed Python writes it: a class
(`Engine`, `mod.Engine`, `"Engine"`), a generic subscript that names its origin (`Base[int]`,
`list[Item]`, `dict[str, Reporter]`), a union or an optional (`B | C | None`, `Union[B, C]`,
`Optional[B]`) and a wrapper around the type (`Annotated[X, ...]`, `ClassVar[X]`,
`Final[X]`). Strings, and every annotation under `from __future__ import annotations`, read
the same way. A class object (`type[X]`: X or any subclass of it) names nothing: what a
function's return statements give says more.

Annotation shapes:
  ("n", name) / ("a", name, attrs)   a class named by a name or a dotted path
  ("u", members)                     a union of annotation shapes
  ("g", origin, family, args)        a generic subscript: its origin's reference shape, the
                                     container family the origin's name stands for (SEQUENCE,
                                     MAPPING, TUPLE, or None) and its arguments' shapes
  ("x",)                             something the resolution cannot read
"""

import ast
import re

from .shapes import dotted_text, ref_shape

_Name = ast.Name
_Attribute = ast.Attribute
_Constant = ast.Constant
_Subscript = ast.Subscript
_DOTTED_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*")
_MAX_ANNOTATION_TEXT = 200
# Deeper annotations than this are not read: each level is a recursion of the reader.
_MAX_DEPTH = 24

UNREADABLE = ("x",)

# Container families: what iterating, subscripting and the element methods of a value give.
SEQUENCE, MAPPING, TUPLE = "seq", "map", "tuple"

# Origins by the last part of their name, as the typing and collections modules and the
# builtins spell them. The family applies only where the origin lies outside the project.
FAMILIES = {
    **dict.fromkeys(("list", "List", "Sequence", "MutableSequence", "Iterable", "Iterator",
                     "Collection", "Reversible", "set", "Set", "frozenset", "FrozenSet",
                     "AbstractSet", "MutableSet", "deque", "Deque", "Generator", "AsyncIterator",
                     "AsyncIterable", "AsyncGenerator", "KeysView", "ValuesView"), SEQUENCE),
    **dict.fromkeys(("dict", "Dict", "Mapping", "MutableMapping", "OrderedDict", "DefaultDict",
                     "defaultdict", "ChainMap"), MAPPING),
    **dict.fromkeys(("tuple", "Tuple"), TUPLE),
}
# Subscripts whose first argument is the type the name holds.
_WRAPPERS = frozenset(("Optional", "Annotated", "ClassVar", "Final", "Required", "NotRequired",
                       "ReadOnly", "InitVar"))
# Subscripts that hold no class the resolution could name.
_OPAQUE = frozenset(("Literal", "Callable", "Concatenate", "TypeGuard", "TypeIs", "Unpack",
                     "type", "Type"))


def annotation_shape(node: ast.expr, depth: int = 0) -> tuple | None:
    """The annotation shape of an annotation's syntax, None when it names nothing readable."""
    shape = _shape(node, depth)
    return None if shape is UNREADABLE else shape


def _shape(node, depth):
    if depth > _MAX_DEPTH:
        return UNREADABLE
    kind = type(node)
    if kind is _Name or kind is _Attribute:
        shape = ref_shape(node)
        return UNREADABLE if shape[0] == "x" else shape
    if kind is _Subscript:
        return _subscript_shape(node, depth)
    if kind is ast.BinOp and type(node.op) is ast.BitOr:
        return _union(_union_members(node, depth))
    if kind is _Constant and type(node.value) is str:
        return _string_shape(node.value, depth)
    return UNREADABLE


def _string_shape(text, depth):
    """A forward reference: the annotation written inside the string."""
    text = text.strip()
    if _DOTTED_NAME.fullmatch(text):
        first, _, rest = text.partition(".")
        return ("a", first, tuple(rest.split("."))) if rest else ("n", first)
    if len(text) > _MAX_ANNOTATION_TEXT:
        return UNREADABLE
    try:
        parsed = ast.parse(text, mode="eval").body
    except (SyntaxError, ValueError, MemoryError, RecursionError):
        return UNREADABLE
    if type(parsed) is _Constant:
        return UNREADABLE  # a string inside the string names nothing further
    return _shape(parsed, depth + 1)


def _subscript_shape(node, depth):
    head = dotted_text(node.value)
    if head is None:
        return UNREADABLE
    name = head.rpartition(".")[2]
    items = node.slice
    args = items.elts if type(items) is ast.Tuple else [items]
    if name in _WRAPPERS:
        return _shape(args[0], depth + 1) if args else UNREADABLE
    if name == "Union":
        return _union([member for arg in args for member in _members(arg, depth + 1)])
    if name in _OPAQUE:
        return UNREADABLE
    family = FAMILIES.get(name)
    if family == TUPLE and len(args) == 2 and type(args[1]) is _Constant and args[1].value is ...:
        family, args = SEQUENCE, args[:1]  # tuple[X, ...]: any number of X
    origin = ref_shape(node.value)
    return ("g", origin, family, tuple(_shape(arg, depth + 1) for arg in args))


def _members(node, depth):
    """A union's members, `None` left out."""
    if type(node) is _Constant and node.value is None:
        return []
    if type(node) is ast.BinOp and type(node.op) is ast.BitOr:
        return _union_members(node, depth)
    shape = _shape(node, depth)
    return shape[1] if shape[0] == "u" else [shape]


def _union_members(node, depth):
    # `A | B | C` nests to the left: walked down that side without recursion.
    members = []
    rights = []
    while type(node) is ast.BinOp and type(node.op) is ast.BitOr:
        rights.append(node.right)
        node = node.left
    rights.append(node)
    for side in reversed(rights):
        members.extend(_members(side, depth + 1))
    return members


def _union(members):
    kept = []
    for member in members:
        if member not in kept:
            kept.append(member)
    if not kept:
        return UNREADABLE
    if len(kept) == 1:
        return kept[0]
    if all(member is UNREADABLE or member == UNREADABLE for member in kept):
        return UNREADABLE
    return ("u", tuple(kept))
