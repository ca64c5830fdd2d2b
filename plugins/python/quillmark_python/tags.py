"""Categorisation tags the catalogue's shortcuts read: test, entry-point, http-route,
cli-command, data-model, deprecated, todo and exported-api, each from plain syntactic evidence."""

import ast
import re

TODO_PATTERN = re.compile(rb"#[^\n]*?\b(?:TODO|FIXME)\b")

_HTTP_METHODS = frozenset(("route", "get", "post", "put", "patch", "delete", "head", "options",
                           "websocket", "api_route"))
_CLI_DECORATORS = frozenset(("command", "group"))
_DATA_DECORATORS = frozenset(("dataclass", "dataclasses.dataclass", "attr.s", "attr.attrs",
                              "attr.define", "attr.frozen", "attrs.define", "attrs.frozen"))
_DATA_BASES = frozenset(("NamedTuple", "typing.NamedTuple", "TypedDict", "typing.TypedDict",
                         "typing_extensions.TypedDict", "BaseModel", "pydantic.BaseModel",
                         "models.Model", "db.Model"))
_DEPRECATION_WARNINGS = frozenset(("DeprecationWarning", "PendingDeprecationWarning",
                                   "FutureWarning"))


def is_test_path(path):
    """A file under a tests/ or test/ directory, or named test_*, *_test.py or conftest.py."""
    normal = path.replace("\\", "/").lower()
    name = normal.rsplit("/", 1)[-1]
    return ("/tests/" in normal or "/test/" in normal or name.startswith("test_")
            or name.endswith("_test.py") or name == "conftest.py")


def name_tags(entity_kind, short_name, in_test_path, bases):
    """Tests: test_* functions anywhere; in test files also test* functions and methods and
    Test* classes, and classes deriving from a *TestCase."""
    if entity_kind in ("function", "method"):
        if short_name.startswith("test_") or (in_test_path and short_name.startswith("test")):
            return "test"
        return None
    if entity_kind == "class":
        if in_test_path and short_name.startswith("Test"):
            return "test"
        for base in bases:
            if base.endswith("TestCase"):
                return "test"
    return None


def decorator_tags(decorators, entity_kind):
    tags = set()
    for decorator in decorators:
        call = decorator if type(decorator) is ast.Call else None
        target = call.func if call is not None else decorator
        text = _dotted(target)
        if text is None:
            continue
        last = text.rpartition(".")[2]
        if last == "deprecated":
            tags.add("deprecated")
        if entity_kind == "class" and (text in _DATA_DECORATORS or last == "dataclass"):
            tags.add("data-model")
        if type(target) is ast.Attribute and call is not None and last in _HTTP_METHODS \
                and call.args and type(call.args[0]) is ast.Constant \
                and type(call.args[0].value) is str and call.args[0].value.startswith("/"):
            tags.add("http-route")
        if type(target) is ast.Attribute and last in _CLI_DECORATORS:
            tags.add("cli-command")
    return tags


def class_base_tags(node):
    return {"data-model"} if any(_dotted(b) in _DATA_BASES for b in node.bases) else set()


def body_is_deprecated(body):
    """A docstring with a `.. deprecated::` note, or a DeprecationWarning raised through
    warnings.warn among the first statements."""
    for stmt in body[:3]:
        if type(stmt) is not ast.Expr:
            continue
        value = stmt.value
        if type(value) is ast.Constant and type(value.value) is str:
            if ".. deprecated::" in value.value:
                return True
            continue
        if type(value) is ast.Call and _dotted(value.func) in ("warnings.warn", "warn"):
            for arg in list(value.args[1:2]) + [k.value for k in value.keywords if k.arg == "category"]:
                if _dotted(arg) in _DEPRECATION_WARNINGS:
                    return True
    return False


def _dotted(node):
    parts = []
    while type(node) is ast.Attribute:
        parts.append(node.attr)
        node = node.value
    if type(node) is not ast.Name:
        return None
    parts.append(node.id)
    parts.reverse()
    return ".".join(parts)
