"""Small readings of syntax shared by the passes: the shape of a reference for resolution,
dotted names, parameter lists, what an assignment binds, and texts cut to a byte limit."""

from __future__ import annotations

import ast
import json
from typing import TYPE_CHECKING

from .model import CONST, VAR

if TYPE_CHECKING:
    from .model import Binding

_Call = ast.Call
_Name = ast.Name
_Attribute = ast.Attribute
_Constant = ast.Constant
_Subscript = ast.Subscript
_PROPERTY_DECORATORS = frozenset(("property", "cached_property", "functools.cached_property"))


def value_binding(value: ast.expr, scope: int) -> Binding:
    """What a name assigned from `value` is bound to: another name's referent (`f = g`), the
    result of a call (`log = logging.getLogger()`, `e = Engine()`), or an unknown value."""
    kind = type(value)
    if kind is _Name or kind is _Attribute:
        shape = ref_shape(value)
        if shape[0] == "x":
            shape = chain_shape(value)  # `make().engine`
        return VAR if shape[0] == "x" else ("ref", shape, scope)
    if kind is _Call:
        shape = ref_shape(value.func)
        if shape[0] == "x":
            shape = chain_shape(value.func)
        return VAR if shape[0] == "x" else ("call", shape, scope)
    if kind is _Subscript:
        shape = chain_shape(value)
        return VAR if shape[0] == "x" else ("ref", shape, scope)
    if kind is _Constant:
        return CONST
    return VAR


# What subscripting, iterating or unpacking a value takes from it: ITER an element of its
# iteration, KEY what a subscript by a key not known statically gives; an integer n is what
# unpacking takes at position n, or what a subscript by the literal n gives.
ITER, KEY = "*", "[]"
_MAX_CHAIN = 32


def chain_shape(node: ast.expr, budget: int = _MAX_CHAIN) -> tuple:
    """The value shape of an expression made of names, attributes, calls and subscripts
    (`make().root()`, `self.items[0].name`), for resolution:
      ("n", name), ("a", name, attrs)   a name and the attributes read from it
      ("c", callee, attrs)              what calling the callee's value shape gives, then attrs
      ("i", value, index, attrs)        what subscripting the value shape gives (index: an
                                        integer literal or KEY), then attrs
      ("x",)                            anything else"""
    attrs = []
    while budget > 0:
        budget -= 1
        kind = type(node)
        if kind is _Attribute:
            attrs.append(node.attr)
            node = node.value
            continue
        attrs.reverse()
        if kind is _Name:
            return ("a", node.id, tuple(attrs)) if attrs else ("n", node.id)
        if kind is _Call:
            func = node.func
            if type(func) is _Name and func.id == "super":
                return ("x",)
            inner = chain_shape(func, budget)
            return ("x",) if inner[0] == "x" else ("c", inner, tuple(attrs))
        if kind is _Subscript:
            inner = chain_shape(node.value, budget)
            return ("x",) if inner[0] == "x" else ("i", inner, index_of(node.slice), tuple(attrs))
        return ("x",)
    return ("x",)


def index_of(node: ast.expr) -> int | str:
    """The subscript's index: a non-negative integer literal, else KEY."""
    if type(node) is _Constant and type(node.value) is int and node.value >= 0:
        return node.value
    return KEY


def base_shape(node: ast.expr) -> tuple:
    """The reference shape of a class's base: a generic subscript names its origin
    (`Base[int]` -> `Base`)."""
    if type(node) is _Subscript:
        node = node.value
    return ref_shape(node)


def is_overload(node: ast.FunctionDef | ast.AsyncFunctionDef) -> bool:
    """Whether a def is an `@overload` stub (typing's, under any module name)."""
    for decorator in node.decorator_list:
        text = dotted_text(decorator)
        if text is not None and text.rpartition(".")[2] == "overload":
            return True
    return False


def is_static(node: ast.FunctionDef | ast.AsyncFunctionDef) -> bool:
    for decorator in node.decorator_list:
        if type(decorator) is _Name and decorator.id == "staticmethod":
            return True
    return False


def is_property(node: ast.FunctionDef | ast.AsyncFunctionDef) -> bool:
    for decorator in node.decorator_list:
        if dotted_text(decorator) in _PROPERTY_DECORATORS:
            return True
    return False


def is_main_test(test: ast.expr) -> bool:
    if type(test) is not ast.Compare or len(test.ops) != 1 or type(test.ops[0]) is not ast.Eq:
        return False
    left, right = test.left, test.comparators[0]
    for a, b in ((left, right), (right, left)):
        if (type(a) is _Name and a.id == "__name__"
                and type(b) is _Constant and b.value == "__main__"):
            return True
    return False


def is_type_checking_test(test: ast.expr) -> bool:
    """`if TYPE_CHECKING:` or `if typing.TYPE_CHECKING:` (under any alias of typing): a block
    only type checkers enter."""
    kind = type(test)
    if kind is _Name:
        return test.id == "TYPE_CHECKING"
    return kind is ast.Attribute and test.attr == "TYPE_CHECKING" and type(test.value) is _Name


def ref_shape(node: ast.expr) -> tuple:
    """The shape of a reference (a base class, a decorator, a called name) for resolution."""
    kind = type(node)
    if kind is _Call:
        node = node.func
        kind = type(node)
    if kind is _Name:
        return ("n", node.id)
    if kind is _Attribute:
        attrs = [node.attr]
        base = node.value
        while type(base) is _Attribute:
            attrs.append(base.attr)
            base = base.value
        if type(base) is _Name:
            attrs.reverse()
            return ("a", base.id, tuple(attrs))
    return ("x",)


def dotted_text(node: ast.expr) -> str | None:
    """`a.b.c` for a name or attribute chain, None for anything else."""
    parts = []
    while type(node) is _Attribute:
        parts.append(node.attr)
        node = node.value
    if type(node) is not _Name:
        return None
    parts.append(node.id)
    parts.reverse()
    return ".".join(parts)


def params_text(args: ast.arguments) -> str:
    """The parameter list as `(a, b=..., *rest, c, **kw)`: names and markers, no values."""
    parts = []
    positional = args.posonlyargs + args.args
    first_default = len(positional) - len(args.defaults)
    for i, arg in enumerate(positional):
        parts.append(arg.arg + ("=..." if i >= first_default else ""))
        if args.posonlyargs and i == len(args.posonlyargs) - 1:
            parts.append("/")
    if args.vararg is not None:
        parts.append("*" + args.vararg.arg)
    elif args.kwonlyargs:
        parts.append("*")
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        parts.append(arg.arg + ("=..." if default is not None else ""))
    if args.kwarg is not None:
        parts.append("**" + args.kwarg.arg)
    return "(" + ", ".join(parts) + ")"


def clip(text: str, limit: int) -> str:
    """Cuts a text to at most `limit` UTF-8 bytes at a character boundary, marking the cut."""
    if len(text) * 4 <= limit:
        return text  # no character takes more than four bytes: most texts need no encoding
    data = text.encode("utf-8")
    if len(data) <= limit:
        return text
    return data[:limit - 3].decode("utf-8", "ignore") + "..."


# A docstring travels in the entity's properties, which the host caps at 64 KiB of JSON beside
# the other members; a longer one is cut.
MAX_DOCSTRING_BYTES = 16 * 1024


_DOCUMENTED = (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)


def _raw_docstring(node):
    """The string ast.get_docstring(node, clean=False) gives, without its isinstance checks
    against the deprecated node classes, which run in Python."""
    if type(node) not in _DOCUMENTED:
        return None
    body = node.body
    if not body or type(body[0]) is not ast.Expr:
        return None
    value = body[0].value
    if type(value) is not ast.Constant or not isinstance(value.value, str):
        return None
    return value.value


def docstring_of(node: ast.AST) -> str | None:
    """The docstring of a module, class or function as ast.get_docstring cleans it, cut to fit
    the entity record; None when there is none or it is empty."""
    text = _raw_docstring(node)
    if not text:
        return None
    # What cleaning leaves of a single line is its text without the white space it starts with.
    text = text.expandtabs().lstrip() if "\n" not in text else _cleandoc(text)
    if not text:
        return None
    # A literal can hold lone surrogates (written as escapes), which UTF-8 cannot carry.
    text = text.encode("utf-8", "replace").decode("utf-8")
    limit = MAX_DOCSTRING_BYTES
    text = clip(text, limit)
    # Control characters grow sixfold as JSON escapes; no character takes more than six bytes,
    # so a text this short fits however it is escaped.
    if 6 * len(text) + 2 <= 2 * MAX_DOCSTRING_BYTES:
        return text
    while len(json.dumps(text, ensure_ascii=False).encode("utf-8")) > 2 * MAX_DOCSTRING_BYTES:
        limit //= 2
        text = clip(text, limit)
    return text


def _cleandoc(text):
    """A docstring of several lines cleaned as ast.get_docstring cleans it: tabs expanded, the
    first line's leading white space and the least indentation of the other non-blank lines
    removed, blank lines at either end dropped. Written here because importing `inspect` for
    it made up a sixth of the plug-in's start-up, which every run waits for."""
    lines = text.expandtabs().split("\n")
    margin = None
    for line in lines[1:]:
        content = len(line.lstrip())
        if content:
            indent = len(line) - content
            if margin is None or indent < margin:
                margin = indent
    lines[0] = lines[0].lstrip()
    if margin is not None:
        lines[1:] = [line[margin:] for line in lines[1:]]
    while lines and not lines[-1]:
        lines.pop()
    while lines and not lines[0]:
        lines.pop(0)
    return "\n".join(lines)
