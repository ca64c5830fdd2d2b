"""The first pass over one file: parse it with `ast` and collect its entities, the names each
scope binds, every call site with the shape of its callee, the imports and the evidence for
tags. Statements are visited recursively (their nesting is bounded by the parser), expressions
with an explicit stack, so no input can exhaust the interpreter's stack."""

from __future__ import annotations

import ast
import re
from bisect import bisect_right
from itertools import accumulate
from typing import TYPE_CHECKING

from .expressions import FIELDS, ExpressionScanner
from .model import CLASS, CONST, FUNCTION, MODULE, VAR, Entity, ModuleInfo, Scope
from .pieces import Unsplittable, parse_pieces
from .annotations import annotation_shape
from .hooks import hook_role
from .shapes import (ITER, base_shape, chain_shape, clip, docstring_of, dotted_text, is_main_test,
                     is_overload, is_property, is_static, is_type_checking_test, params_text,
                     ref_shape, value_binding)
from .tags import TODO_PATTERN, body_is_deprecated, class_marks, decorator_tags, is_test_path

if TYPE_CHECKING:
    from .source_scan import SourceScan

_AST = ast.AST

_Call = ast.Call
_Name = ast.Name
_Attribute = ast.Attribute
_Constant = ast.Constant
_BOM = b"\xef\xbb\xbf"
_BARE_CR = re.compile(rb"\r(?!\n)")
_MAX_BINDINGS = 16
_Tuple = ast.Tuple
_List = ast.List
# Unpacking nested deeper than this binds unknown values.
_MAX_UNPACKED = 8


def collect_module(name: str, path: str, source: bytes, info: ModuleInfo | None = None,
                   rel_path: str | None = None, scan: SourceScan | None = None) -> ModuleInfo:
    """The ModuleInfo of one file's bytes; a file that does not parse gives a module-only info
    with the syntax-error status and the parser's message. Test files are told by their
    project-relative path. `scan` (source_scan.SourceScan) names the project's properties and
    defs, whose reads and uses as values are kept."""
    info = info or ModuleInfo(name, path)
    info.is_package = path.rsplit("/", 1)[-1].lower().startswith("__init__.")
    info.is_test_path = is_test_path(rel_path if rel_path is not None else path.rsplit("/", 1)[-1])
    starts = _line_starts(source)
    # The parser's count: a lone \r ends a line as \n and \r\n do, in any piece of the file.
    lines = len(starts) - 1
    info.line_count = lines
    try:
        _Collector(info, source, scan, starts).run(parse_pieces(source, path))
    except SyntaxError as error:
        _mark_unparsed(info, "syntax_error", error.msg or "invalid syntax", error.lineno,
                       error.offset)
    except ValueError as error:  # null bytes in the source
        _mark_unparsed(info, "syntax_error", str(error), None, None)
    except Unsplittable:
        whole = ModuleInfo(name, path)
        whole.stat = info.stat
        whole.is_package, whole.is_test_path = info.is_package, info.is_test_path
        whole.line_count = lines
        _Collector(whole, source, scan, starts).run([ast.parse(source, path)])
        return whole
    return info


def _line_starts(source):
    """Byte offset of each line's start; the parser counts lines the same way (\n, \r\n, \r)."""
    starts = list(accumulate(map(len, source.splitlines(True)), initial=0))
    if source.startswith(_BOM):
        starts[0] = 3  # the parser's first-line offsets leave the byte-order mark out
    return starts


def _mark_unparsed(info, status, message, line, column):
    info.status = status
    info.error = (str(message), line, column)
    module_only(info)


def module_only(info: ModuleInfo) -> None:
    """Resets the info to the bare module entity, as for a file that could not be analysed."""
    info.scopes = [Scope(MODULE, None, 0)]
    info.entities = [Entity("module", info.name, 1, max(1, info.line_count), None, 0)]
    info.calls = []
    info.imports = []
    info.main_calls = []
    info.reads = []
    info.callbacks = []
    info.exports = None
    info.todo_lines = None


class _Collector(ExpressionScanner):
    def __init__(self, info, source, scan, starts):
        self.info = info
        self.source = source
        self.property_names = scan.property_names if scan is not None else frozenset()
        self.hooks = scan.uses.hooks if scan is not None else None
        self.value_names = scan.value_names if scan is not None else frozenset()
        self.class_names = scan.uses.class_names if scan is not None else frozenset()
        self.starts = starts  # _line_starts(source)
        self.defs = {}  # entity id -> entity index, so a redefinition is the same entity
        self.stubs = set()  # entities defined so far only by `@overload` stubs
        self.generators = set()  # function scopes that yield
        self.type_checking = 0  # depth of `if TYPE_CHECKING:` blocks around the statement

    def run(self, trees):
        """Collects the module from its syntax trees, the whole file's or its pieces' in order."""
        info = self.info
        source = self.source
        # ASCII is UTF-8, and telling it costs a fraction of decoding the source.
        info.sites_reliable = (b"\r" not in source or _BARE_CR.search(source) is None) \
            and (source.isascii() or _is_utf8(source))
        info.scopes = [Scope(MODULE, None, 0)]
        info.entities = [Entity("module", info.name, 1, max(1, info.line_count), None, 0)]
        opening = None  # the first statements, where a docstring and a deprecation note stand
        for tree in trees:
            if opening is None and tree.body:
                info.entities[0].docstring = docstring_of(tree)
                opening = tree.body[:3]
            self.visit_body(tree.body, 0)
            del tree
        if opening:
            self.deprecation_evidence(opening, 0)
        if b"TODO" in source or b"FIXME" in source:
            self.collect_todos()

    # -- statements -------------------------------------------------------------------------

    def visit_body(self, body, scope):
        handlers = _STATEMENTS
        for stmt in body:
            handler = handlers.get(type(stmt), _Collector.visit_other)
            if handler is not None:
                handler(self, stmt, scope)

    def visit_other(self, stmt, scope):
        for field in FIELDS.get(type(stmt), ()):
            value = getattr(stmt, field, None)
            if type(value) is list:
                if value and isinstance(value[0], ast.stmt):
                    self.visit_body(value, scope)
                else:
                    for item in value:
                        if isinstance(item, _AST):
                            self.scan(item, scope)
            elif isinstance(value, _AST):
                self.scan(value, scope)

    def new_scope(self, kind, qualname, node, parent_scope):
        info = self.info
        parent_entity = info.scopes[parent_scope].entity
        if kind == CLASS:
            entity_kind = "class"
        elif info.scopes[parent_scope].kind == CLASS:
            entity_kind = "method"
        else:
            entity_kind = "function"
        start = node.lineno
        for decorator in node.decorator_list:
            if decorator.lineno < start:
                start = decorator.lineno
        key = entity_kind + ":" + qualname
        existing = self.defs.get(key)
        if existing is not None:
            return existing, self.redefined(existing, node, start)
        index = len(info.entities)
        scope_index = len(info.scopes)
        info.scopes.append(Scope(kind, parent_scope, index))
        entity = Entity(entity_kind, qualname, start, node.end_lineno or start, parent_entity,
                        scope_index)
        decorators = node.decorator_list
        entity.lines = (node.lineno, self.body_start(node), start if decorators else None,
                        max(d.end_lineno or d.lineno for d in decorators) if decorators else None)
        info.entities.append(entity)
        self.defs[key] = index
        if kind == FUNCTION and is_overload(node):
            self.stubs.add(index)
        return index, True

    def redefined(self, index, node, start):
        """A definition of a name the scope has defined before: the same entity, whose ranges
        are the definition's that binds at run time, the implementation after its `@overload`
        stubs, or else the first; every other definition's own range stays with the entity as
        an extra range. True when this definition takes the entity over (its facts are to be
        recorded afresh)."""
        entity = self.info.entities[index]
        end = node.end_lineno or start
        if entity.ranges is None:
            entity.ranges = []
        takes_over = index in self.stubs and not is_overload(node)
        if not takes_over:
            entity.ranges.append((start, end))
            return False
        self.stubs.discard(index)
        entity.ranges.append((entity.start, entity.end))
        entity.start, entity.end = start, end
        decorators = node.decorator_list
        entity.lines = (node.lineno, self.body_start(node), start if decorators else None,
                        max(d.end_lineno or d.lineno for d in decorators) if decorators else None)
        entity.decorators = entity.decorator_refs = entity.returns = None
        entity.is_property = False
        return True

    def body_start(self, node):
        """The first line after a def or class header: comments and blank lines between the
        header and the first statement are the body's."""
        first = node.body[0]
        line = first.lineno
        for decorator in getattr(first, "decorator_list", ()):
            line = min(line, decorator.lineno)
        starts = self.starts
        source = self.source
        while line - 1 > node.lineno and line - 1 < len(starts):
            text = source[starts[line - 2]:starts[line - 1]].strip()
            if text and not text.startswith(b"#"):
                break
            line -= 1
        return line

    def qualname(self, scope, name):
        info = self.info
        return info.entities[info.scopes[scope].entity].qualname + "." + name

    def bind(self, scope, name, binding):
        scopes = self.info.scopes
        target = scopes[scope]
        if target.globals is not None and name in target.globals:
            target = scopes[0]
        bound = target.bindings.get(name)
        if bound is None:
            target.bindings[name] = [binding]
        elif binding is VAR or len(bound) >= _MAX_BINDINGS:
            # A name rebound many times is as good as unknown; the cap keeps lookups short.
            if VAR not in bound:
                bound.append(VAR)
        elif binding not in bound:
            bound.append(binding)

    def visit_def(self, node, scope):
        info = self.info
        self.decorators(node, scope)
        args = node.args
        for default in args.defaults:
            if type(default) is not _Constant:  # most defaults: nothing to walk
                self.named_value(default, scope)
                self.scan(default, scope)
        for default in args.kw_defaults:
            if default is not None and type(default) is not _Constant:
                self.named_value(default, scope)
                self.scan(default, scope)
        index, fresh = self.new_scope(FUNCTION, self.qualname(scope, node.name), node, scope)
        entity = info.entities[index]
        self.bind(scope, node.name, ("d", index))
        inner = entity.scope
        if fresh:
            entity.signature = {"v": 1, "params": params_text(args),
                                "is_async": type(node) is ast.AsyncFunctionDef}
            entity.docstring = docstring_of(node)
            entity.is_property = is_property(node)
            self.record_decorator_info(entity, node, scope)
            if self.hooks is not None:
                entity.hook = hook_role(self.hooks, node, info.name, info.scopes, scope)
            returns = annotation_shape(node.returns) if node.returns is not None else None
            if returns is not None:
                entity.returns = (returns, scope, entity.is_property)
        inner_scope = info.scopes[inner]
        bindings = inner_scope.bindings
        positional = args.posonlyargs + args.args if args.posonlyargs else args.args
        skip_first = False
        if positional and info.scopes[scope].kind == CLASS and not is_static(node):
            first = positional[0].arg
            inner_scope.self_name = first
            self.bind(inner, first, ("self", scope))
            skip_first = True
        defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
        for arg, default in zip(positional, defaults):
            if skip_first:
                skip_first = False
                continue
            if arg.arg not in bindings:
                bindings[arg.arg] = _parameter_bindings(arg, default, scope)
        for arg in (args.vararg, args.kwarg):
            if arg is not None and arg.arg not in bindings:
                bindings[arg.arg] = [VAR]
        for arg, default in zip(args.kwonlyargs, args.kw_defaults):
            if arg.arg not in bindings:
                bindings[arg.arg] = _parameter_bindings(arg, default, scope)
        self.visit_body(node.body, inner)
        if inner in self.generators or type(node) is ast.AsyncFunctionDef:
            # Calling it gives a generator or a coroutine, not what it returns.
            entity.results = None
        if fresh:
            self.deprecation_evidence(node.body, index)

    def visit_class(self, node, scope):
        info = self.info
        self.decorators(node, scope)
        refs = []
        for base in node.bases:
            self.scan(base, scope)
            refs.append((base_shape(base), self.offset(base.lineno, base.col_offset),
                         self.offset(base.end_lineno, base.end_col_offset)))
        for keyword in node.keywords:
            self.scan(keyword.value, scope)
        index, fresh = self.new_scope(CLASS, self.qualname(scope, node.name), node, scope)
        entity = info.entities[index]
        self.bind(scope, node.name, ("d", index))
        if fresh:
            entity.base_refs = refs
            entity.signature = {"v": 1, "bases": [self.base_text(b) for b in node.bases]}
            entity.docstring = docstring_of(node)
            self.record_decorator_info(entity, node, scope)
            entity.marks = class_marks(node)
        self.visit_body(node.body, entity.scope)
        if fresh:
            self.deprecation_evidence(node.body, index)

    def base_text(self, base):
        """A base as written: its dotted name, or its source (`Base[int]`) cut to 200 bytes."""
        text = dotted_text(base)
        return text if text is not None else clip(self.text(base), 200)

    def decorators(self, node, scope):
        for decorator in node.decorator_list:
            self.scan(decorator, scope)

    def record_decorator_info(self, entity, node, scope):
        decorators = node.decorator_list
        if not decorators:
            return
        texts = []
        refs = []
        for decorator in decorators[:16]:
            target = decorator.func if type(decorator) is _Call else decorator
            text = dotted_text(target)
            if text is None:
                text = "..."
            if type(decorator) is _Call:
                text += "(...)"
            texts.append(text[:200])
            refs.append((ref_shape(target), self.offset(decorator.lineno, decorator.col_offset),
                         self.offset(decorator.end_lineno, decorator.end_col_offset), decorator))
        entity.decorators = texts
        entity.decorator_refs = [(shape, start, end) for shape, start, end, _ in refs]
        tags = decorator_tags([d for _, _, _, d in refs], entity.kind)
        if tags:
            entity.tags = (entity.tags or set()) | tags

    def visit_import(self, node, scope):
        start = self.offset(node.lineno, node.col_offset)
        end = self.offset(node.end_lineno, node.end_col_offset)
        where = self.info.scopes[scope].kind
        holder = self.info.scopes[scope].entity
        type_only = self.type_checking > 0
        for alias in node.names:
            module = alias.name
            if alias.asname:
                self.bind(scope, alias.asname, ("imp", module))
            else:
                self.bind(scope, module.partition(".")[0], ("imp", module.partition(".")[0]))
            self.info.imports.append(("import", module, None, 0, start, end, where, type_only,
                                      holder))

    def visit_import_from(self, node, scope):
        module = self.absolute_module(node.module, node.level)
        if module is None:
            return
        start = self.offset(node.lineno, node.col_offset)
        end = self.offset(node.end_lineno, node.end_col_offset)
        names = []
        for alias in node.names:
            if alias.name == "*":
                target = self.info.scopes[scope]
                if target.stars is None:
                    target.stars = []
                target.stars.append(module)
                names.append("*")
                continue
            self.bind(scope, alias.asname or alias.name, ("from", module, alias.name))
            names.append(alias.name)
        target = self.info.scopes[scope]
        self.info.imports.append(("from_import", module, names, node.level, start, end,
                                  target.kind, self.type_checking > 0, target.entity))

    def absolute_module(self, module, level):
        if not level:
            return module
        parts = self.info.name.split(".")
        if not self.info.is_package:
            parts = parts[:-1]
        if level - 1 > len(parts) or (level - 1 == len(parts) and not module):
            return None
        if level > 1:
            parts = parts[:len(parts) - (level - 1)]
        if module:
            parts.append(module)
        if not parts:
            return None
        return ".".join(parts)

    def visit_assign(self, node, scope):
        value = node.value
        binding = value_binding(value, scope)
        for target in node.targets:
            if type(target) is _Name:
                self.bind(scope, target.id, binding)
            elif type(target) is _Tuple or type(target) is _List:
                self.bind_elements(target, value, (), scope)  # `first, second = pair`
            else:
                if type(target) is _Attribute:
                    self.bind_attribute(target, scope, binding)
                self.bind_target(target, scope)
        self.named_value(value, scope)
        self.scan(value, scope)
        if scope == 0 and len(node.targets) == 1 and type(node.targets[0]) is _Name \
                and node.targets[0].id == "__all__":
            self.exports(node.value, replace=True)

    def visit_aug_assign(self, node, scope):
        self.bind_target(node.target, scope)
        self.scan(node.value, scope)
        if scope == 0 and type(node.target) is _Name and node.target.id == "__all__":
            self.exports(node.value, replace=False)

    def visit_ann_assign(self, node, scope):
        binding = value_binding(node.value, scope) if node.value is not None else VAR
        shape = annotation_shape(node.annotation)
        if shape is not None:
            # `engine: Engine` holds what the annotation says, unless its value is known to be
            # a project object (`engine: Engine = Turbo()`).
            annotated = ("ann", shape, scope)
            binding = annotated if binding is VAR or binding is CONST \
                else ("typed", binding, annotated)
        target = node.target
        if type(target) is _Name:
            if node.value is not None or binding is not VAR:
                self.bind(scope, target.id, binding)
            else:
                self.bind_target(target, scope)
        else:
            if type(target) is _Attribute:
                self.bind_attribute(target, scope, binding)
            self.bind_target(target, scope)
        if node.value is not None:
            self.named_value(node.value, scope)
            self.scan(node.value, scope)

    def bind_attribute(self, target, scope, binding):
        """`self.x = value` in a method: an instance attribute of its class."""
        base = target.value
        current = self.info.scopes[scope]
        if type(base) is not _Name or current.self_name is None or base.id != current.self_name:
            return
        owner = self.info.scopes[current.parent]
        if owner.attrs is None:
            owner.attrs = {}
        bound = owner.attrs.get(target.attr)
        if bound is None:
            owner.attrs[target.attr] = [binding]
        elif binding not in bound and len(bound) < _MAX_BINDINGS:
            bound.append(binding)

    def exports(self, value, replace):
        if type(value) in (ast.List, ast.Tuple):
            self.add_exports(value.elts, replace)

    def add_exports(self, elements, replace):
        names = [e.value for e in elements if type(e) is _Constant and type(e.value) is str]
        if replace or self.info.exports is None:
            self.info.exports = set(names)
        else:
            self.info.exports.update(names)

    def bind_target(self, target, scope, scanned=True):
        """The names a target binds, to unknown values; with `scanned`, the calls inside its
        other parts (`items[key()] = ...`) are recorded."""
        stack = [target]
        while stack:
            node = stack.pop()
            kind = type(node)
            if kind is _Name:
                self.bind(scope, node.id, VAR)
            elif kind in (ast.Tuple, ast.List):
                stack.extend(node.elts)
            elif kind is ast.Starred:
                stack.append(node.value)
            elif scanned:
                self.scan(node, scope)

    def bind_elements(self, target, value, path, scope, scanned=True):
        """The names a for loop, a comprehension or an unpacking assignment binds from `value`:
        each holds what `path` takes from it (an element, then the position unpacked), or an
        unknown value where `value` is no chain of names. `scanned` False: the target's own
        expressions (`obj.attr`, `items[i]`) are walked by the caller, not here."""
        shape = chain_shape(value)
        if shape[0] == "x":
            self.bind_target(target, scope, scanned)
            return
        pending = [(target, path)]
        while pending:
            node, taken = pending.pop()
            kind = type(node)
            if kind is _Name:
                self.bind(scope, node.id, ("elem", shape, scope, taken))
            elif (kind is _Tuple or kind is _List) and len(taken) < _MAX_UNPACKED \
                    and not any(type(element) is ast.Starred for element in node.elts):
                pending.extend((element, taken + (position,))
                               for position, element in enumerate(node.elts))
            else:
                self.bind_target(node, scope, scanned)

    def visit_for(self, node, scope):
        self.bind_elements(node.target, node.iter, (ITER,), scope)
        self.scan(node.iter, scope)
        self.visit_body(node.body, scope)
        self.visit_body(node.orelse, scope)

    def visit_while(self, node, scope):
        self.scan(node.test, scope)
        self.visit_body(node.body, scope)
        self.visit_body(node.orelse, scope)

    def visit_if(self, node, scope):
        self.scan(node.test, scope)
        if scope == 0 and is_main_test(node.test):
            calls = self.info.calls
            first = len(calls)
            self.visit_body(node.body, scope)
            # What the `__main__` block calls itself (not code of functions defined in it).
            self.info.main_calls.extend(call[1] for call in calls[first:] if call[0] == 0)
            self.info.entities[0].tags = (self.info.entities[0].tags or set()) | {"entry-point"}
        elif is_type_checking_test(node.test):
            # What only a type checker imports does not run: its `else` does.
            self.type_checking += 1
            self.visit_body(node.body, scope)
            self.type_checking -= 1
        else:
            self.visit_body(node.body, scope)
        self.visit_body(node.orelse, scope)

    def visit_with(self, node, scope):
        for item in node.items:
            self.scan(item.context_expr, scope)
            if item.optional_vars is not None:
                self.bind_target(item.optional_vars, scope)
        self.visit_body(node.body, scope)

    def visit_raise(self, node, scope):
        # `raise Error` names the class the interpreter makes the exception of.
        if node.exc is not None:
            self.named_value(node.exc, scope, False)
            self.scan(node.exc, scope)
        if node.cause is not None:
            self.scan(node.cause, scope)

    def visit_try(self, node, scope):
        self.visit_body(node.body, scope)
        for handler in node.handlers:
            if handler.type is not None:
                self.named_value(handler.type, scope, False)  # `except Error:`
                self.scan(handler.type, scope)
            if handler.name:
                self.bind(scope, handler.name, VAR)
            self.visit_body(handler.body, scope)
        self.visit_body(node.orelse, scope)
        self.visit_body(node.finalbody, scope)

    def visit_match(self, node, scope):
        self.scan(node.subject, scope)
        for case in node.cases:
            self.bind_pattern(case.pattern, scope)
            if case.guard is not None:
                self.scan(case.guard, scope)
            self.visit_body(case.body, scope)

    def bind_pattern(self, pattern, scope):
        stack = [pattern]
        while stack:
            node = stack.pop()
            kind = type(node)
            if kind is ast.MatchAs:
                if node.name:
                    self.bind(scope, node.name, VAR)
                if node.pattern is not None:
                    stack.append(node.pattern)
            elif kind is ast.MatchStar:
                if node.name:
                    self.bind(scope, node.name, VAR)
            elif kind is ast.MatchMapping:
                if node.rest:
                    self.bind(scope, node.rest, VAR)
                stack.extend(node.patterns)
                for key in node.keys:
                    self.scan(key, scope)
            elif kind is ast.MatchValue:
                self.scan(node.value, scope)
            elif kind is ast.MatchClass:
                self.scan(node.cls, scope)
                stack.extend(node.patterns)
                stack.extend(node.kwd_patterns)
            elif kind in (ast.MatchSequence, ast.MatchOr):
                stack.extend(node.patterns)

    def visit_expr_stmt(self, node, scope):
        self.scan(node.value, scope)
        if scope == 0 and type(node.value) is _Call:
            self.export_call(node.value)

    def export_call(self, call):
        """`__all__.append("name")` and `__all__.extend([...])` at module level add exports."""
        func = call.func
        if type(func) is not _Attribute or type(func.value) is not _Name \
                or func.value.id != "__all__" or len(call.args) != 1:
            return
        if func.attr == "append":
            self.add_exports(call.args, replace=False)
        elif func.attr == "extend":
            self.exports(call.args[0], replace=False)

    def visit_value_stmt(self, node, scope):
        if node.value is not None:
            self.scan(node.value, scope)

    def visit_return(self, node, scope):
        value = node.value
        if value is None:
            return
        target = self.info.scopes[scope]
        if target.kind == FUNCTION:
            entity = self.info.entities[target.entity]
            binding = value_binding(value, scope)
            if entity.results is None:
                entity.results = [binding]
            elif binding not in entity.results and len(entity.results) < _MAX_BINDINGS:
                entity.results.append(binding)
        self.named_value(value, scope)
        self.scan(value, scope)

    def visit_global(self, node, scope):
        target = self.info.scopes[scope]
        if target.kind != FUNCTION:
            return
        if target.globals is None:
            target.globals = set()
        target.globals.update(node.names)

    # -- tag evidence -----------------------------------------------------------------------

    def deprecation_evidence(self, body, entity_index):
        if body_is_deprecated(body):
            entity = self.info.entities[entity_index]
            entity.tags = (entity.tags or set()) | {"deprecated"}

    def collect_todos(self):
        starts = self.starts
        lines = []
        for match in TODO_PATTERN.finditer(self.source):
            lines.append(bisect_right(starts, match.start()))
        self.info.todo_lines = lines


# The visitor of each statement type, as plain functions: a table of bound methods would tie
# every collector (and the file it holds) into a reference cycle, and collection is off.
_STATEMENTS = {
    ast.FunctionDef: _Collector.visit_def,
    ast.AsyncFunctionDef: _Collector.visit_def,
    ast.ClassDef: _Collector.visit_class,
    ast.Import: _Collector.visit_import,
    ast.ImportFrom: _Collector.visit_import_from,
    ast.Assign: _Collector.visit_assign,
    ast.AugAssign: _Collector.visit_aug_assign,
    ast.AnnAssign: _Collector.visit_ann_assign,
    ast.For: _Collector.visit_for,
    ast.AsyncFor: _Collector.visit_for,
    ast.While: _Collector.visit_while,
    ast.If: _Collector.visit_if,
    ast.With: _Collector.visit_with,
    ast.AsyncWith: _Collector.visit_with,
    ast.Try: _Collector.visit_try,
    ast.Raise: _Collector.visit_raise,
    ast.Match: _Collector.visit_match,
    ast.Expr: _Collector.visit_expr_stmt,
    ast.Return: _Collector.visit_return,
    ast.Global: _Collector.visit_global,
    ast.Pass: None,
    ast.Break: None,
    ast.Continue: None,
    ast.Nonlocal: None,
}
if hasattr(ast, "TryStar"):
    _STATEMENTS[ast.TryStar] = _Collector.visit_try


def _parameter_bindings(arg, default, scope):
    """A parameter annotated with a class holds an instance of it; one without an annotation
    holds its default value or whatever a caller passes; any other is unknown. Both are
    evaluated where the function is defined."""
    if arg.annotation is not None:
        shape = annotation_shape(arg.annotation)
        if shape is not None:
            return [("ann", shape, scope)]
    if default is not None:
        binding = value_binding(default, scope)
        if binding is not VAR:
            return [binding, VAR]
    return [VAR]


def _is_utf8(source):
    try:
        source.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False
