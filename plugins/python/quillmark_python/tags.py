"""Categorisation tags the catalogue's shortcuts read: test, entry-point, http-route,
cli-command, data-model, deprecated, todo and exported-api, each from plain syntactic evidence."""

from __future__ import annotations

import ast
import re

TODO_PATTERN = re.compile(rb"#[^\n]*?\b(?:TODO|FIXME)\b")

_HTTP_METHODS = frozenset(("route", "get", "post", "put", "patch", "delete", "head", "options",
                           "websocket", "api_route"))
_CLI_DECORATORS = frozenset(("command", "group"))
# Decorators that hand what they decorate to something that calls it later: `@pytest.fixture`
# to the test runner, which calls it for each test naming it among its parameters.
_REGISTERING_DECORATORS = frozenset(("register", "connect", "receiver", "hookimpl", "fixture"))
_DATA_DECORATORS = frozenset(("dataclass", "dataclasses.dataclass", "attr.s", "attr.attrs",
                              "attr.define", "attr.frozen", "attrs.define", "attrs.frozen"))
_DATA_BASES = frozenset(("NamedTuple", "typing.NamedTuple", "TypedDict", "typing.TypedDict",
                         "typing_extensions.TypedDict", "BaseModel", "pydantic.BaseModel",
                         "models.Model", "db.Model"))
_DEPRECATION_WARNINGS = frozenset(("DeprecationWarning", "PendingDeprecationWarning",
                                   "FutureWarning"))
# Bases that make a project's own warning class a deprecation warning.
_WARNING_BASES = frozenset(("DeprecationWarning", "PendingDeprecationWarning"))


def is_test_path(path: str) -> bool:
    """A file under a tests/ or test/ directory, or named test_*, *_test.py or conftest.py."""
    normal = path.replace("\\", "/").lower()
    name = normal.rsplit("/", 1)[-1]
    return ("/tests/" in normal or "/test/" in normal or name.startswith("test_")
            or name.endswith("_test.py") or name == "conftest.py")


def name_tags(entity_kind: str, short_name: str, in_test_path: bool,
              in_test_class: bool) -> str | None:
    """Tests: test* functions in test files and test* methods of test classes; a test_* name
    elsewhere is production code (`SessionBase.test_cookie_worked`)."""
    if not short_name.startswith("test"):
        return None
    if entity_kind == "function" and in_test_path:
        return "test"
    if entity_kind == "method" and in_test_class:
        return "test"
    return None


def class_marks(node: ast.ClassDef) -> frozenset[str]:
    """What a class's own bases and decorators say, kept while its module's other facts are
    dropped so that subclasses in other modules can read it: "data" for a data-model base or
    decorator, "testcase" for a *TestCase base, "deprecation" for a deprecation warning base,
    "metaclass" for a class made by a metaclass it names."""
    marks = set()
    for keyword in node.keywords:
        if keyword.arg == "metaclass":
            marks.add("metaclass")
    for base in node.bases:
        text = _dotted(base)
        if text is None:
            continue
        if text in _DATA_BASES:
            marks.add("data")
        last = text.rpartition(".")[2]
        if last.endswith("TestCase"):
            marks.add("testcase")
        if last in _WARNING_BASES:
            marks.add("deprecation")
    for decorator in node.decorator_list:
        target = decorator.func if type(decorator) is ast.Call else decorator
        text = _dotted(target)
        if text is not None and (text in _DATA_DECORATORS
                                 or text.rpartition(".")[2] == "dataclass"):
            marks.add("data")
    return frozenset(marks)


def warning_category(call: ast.Call) -> ast.expr | None:
    """The category expression of a `warnings.warn(...)` / `warn(...)` call: the second
    positional argument or `category=`, else the warning instance passed first; None for any
    other call."""
    func = call.func
    if type(func) is ast.Name:
        if func.id != "warn":
            return None
    elif (type(func) is not ast.Attribute or func.attr != "warn"
          or _dotted(func.value) != "warnings"):
        return None
    for keyword in call.keywords:
        if keyword.arg == "category":
            return keyword.value
    if len(call.args) >= 2:
        return call.args[1]
    if call.args and type(call.args[0]) is ast.Call:
        return call.args[0].func
    return None


def is_deprecation_category(node: ast.expr) -> bool:
    """A category the syntax alone tells is a deprecation."""
    text = _dotted(node)
    return text is not None and text.rpartition(".")[2] in _DEPRECATION_WARNINGS


def decorator_tags(decorators: list[ast.expr], entity_kind: str) -> set[str]:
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
        if type(target) is ast.Attribute and call is not None and last in _HTTP_METHODS \
                and call.args and type(call.args[0]) is ast.Constant \
                and type(call.args[0].value) is str and call.args[0].value.startswith("/"):
            tags.add("http-route")
        if type(target) is ast.Attribute and last in _CLI_DECORATORS:
            tags.add("cli-command")
        parts = text.split(".")
        if last in _REGISTERING_DECORATORS or (len(parts) > 1 and "register" in parts) \
                or last.startswith("register_"):
            # `@admin.register(...)`, `@register.filter`: a registry calls it;
            # `@Field.register_lookup`, `@register_converter(...)`: handed to a registry too.
            tags.add("dynamic-dispatch")
    return tags


def body_is_deprecated(body: list[ast.stmt]) -> bool:
    """A string with a `.. deprecated::` note among the first statements (the docstring)."""
    for stmt in body[:3]:
        if type(stmt) is not ast.Expr:
            continue
        value = stmt.value
        if (type(value) is ast.Constant and type(value.value) is str
                and ".. deprecated::" in value.value):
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
