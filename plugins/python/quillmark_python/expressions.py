"""Expressions in the first pass: every call inside an expression tree, found with an explicit
stack (no input can exhaust the interpreter's own), with the shape of its callee, its byte
range in the file and its callee as written."""

from __future__ import annotations

import ast

from .model import FUNCTION, VAR
from .shapes import ITER, chain_shape, clip, index_of, ref_shape
from .source_uses import MIN_LOOKUP_PREFIX
from .tags import is_deprecation_category, warning_category

_AST = ast.AST

# Fields of each node type that may hold child expressions; names, operators and contexts are
# left out so that the walk only touches nodes that can contain a call.
_NON_NODE_FIELDS = frozenset(("ctx", "id", "arg", "attr", "name", "names", "module", "level",
                              "op", "ops", "kind", "type_comment", "is_async", "conversion",
                              "simple", "lineno", "tag"))


def _subclasses(cls):
    for sub in cls.__subclasses__():
        yield sub
        yield from _subclasses(sub)


FIELDS = {}
for _cls in _subclasses(_AST):
    FIELDS[_cls] = tuple(f for f in getattr(_cls, "_fields", ()) if f not in _NON_NODE_FIELDS)
for _leaf in (ast.Name, ast.Constant, ast.MatchSingleton, type(None), bool, int, float, complex,
              str, bytes, type(...)):
    FIELDS[_leaf] = ()
FIELDS[ast.MatchAs] = ("pattern",)
FIELDS[ast.MatchStar] = ()
FIELDS[ast.MatchMapping] = ("keys", "patterns")

_Call = ast.Call
_Name = ast.Name
_Constant = ast.Constant
_Attribute = ast.Attribute
_Load = ast.Load
_NamedExpr = ast.NamedExpr
_Yield = ast.Yield
_YieldFrom = ast.YieldFrom
_Subscript = ast.Subscript
_Comprehension = ast.comprehension
# Receivers whose methods belong to built-in types: `"-".join(...)`, `[].append(...)`.
_LITERAL_RECEIVERS = (ast.Constant, ast.JoinedStr, ast.List, ast.Tuple, ast.Dict, ast.Set,
                      ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)
_MAX_TEXT = 512
# Displays whose elements are values.
_CONTAINERS = frozenset((ast.List, ast.Tuple, ast.Set, ast.Dict))


def literal_prefix(name: ast.expr) -> str | None:
    """The literal start of an attribute name computed at run time: "visit_" of `"visit_" +
    kind`, `"visit_%s" % kind` and `f"visit_{kind}"`, "" of a name with none (`kind.upper()`),
    None where the start is no identifier's."""
    kind = type(name)
    prefix = ""
    if kind is ast.BinOp and type(name.left) is _Constant:
        op = type(name.op)
        if op is ast.Add:
            prefix = name.left.value
        elif op is ast.Mod and type(name.left.value) is str:
            prefix = name.left.value.partition("%")[0]  # `"alter_%s" % option`
    elif kind is ast.JoinedStr and name.values and type(name.values[0]) is _Constant:
        prefix = name.values[0].value
    if type(prefix) is not str or (prefix and not prefix.isidentifier()):
        return None
    return prefix


class ExpressionScanner:
    """Mixed into the collector, which provides `info`, `source`, `starts` (the byte offset of
    each line), `generators` (the scopes that yield), `property_names`, `value_names` (the
    names of the project's defs and classes), `class_names` and `bind`."""

    def offset(self, line: int, column: int) -> int:
        return self.starts[line - 1] + column

    def scan(self, root: ast.AST, scope: int) -> None:
        """Records every call inside one expression tree; walrus targets bind in the scope."""
        fields = FIELDS
        if not fields[type(root)]:
            return
        calls = self.info.calls
        starts = self.starts
        properties = self.property_names
        names = self.value_names
        classes = self.class_names
        stack = [root]
        pop = stack.pop
        push = stack.append
        extend = stack.extend
        while stack:
            node = pop()
            kind = type(node)
            if kind is _Name or kind is _Constant:
                continue  # most of what is pushed, told apart before any other test
            if kind is _Call:
                func = node.func
                if type(func) is _Name:
                    name = func.id
                    calls.append((scope, ("n", name), starts[node.lineno - 1] + node.col_offset,
                                  starts[node.end_lineno - 1] + node.end_col_offset, name))
                    if name == "warn":
                        self.warning(node, scope)
                    elif name == "getattr":
                        self.lookup_by_name(node, scope)
                else:
                    shape, text, plain = self.callee(func)
                    if shape is not None:
                        calls.append((scope, shape, starts[node.lineno - 1] + node.col_offset,
                                      starts[node.end_lineno - 1] + node.end_col_offset, text))
                        if shape[0] == "a" and shape[2] == ("warn",) and shape[1] == "warnings":
                            self.warning(node, scope)
                    if type(func) is _Attribute:
                        # The callee is called, not read; what its receiver reads may run a getter.
                        if plain:
                            # The reads along a plain name chain (`self.size` in
                            # `self.size.bit_length()`).
                            value = func.value
                            while type(value) is _Attribute:
                                if value.attr in properties:
                                    self.read(value, scope)
                                if value.attr in classes:
                                    self.value_used(value, scope, False)  # `views.Done.as_view()`
                                value = value.value
                            if type(value) is _Name and value.id in classes:
                                self.value_used(value, scope, False)  # `Engine.create()`
                        else:
                            push(func.value)
                    elif not plain:
                        push(func)  # a plain name chain holds no further call
                # The arguments are told apart here anyway, so the names and constants among them,
                # which hold nothing to walk, are not pushed.
                args = node.args
                if args:
                    if names:
                        # Project entities passed as values (`atexit.register(f)`): whatever
                        # receives them may call them.
                        for value in args:
                            value_kind = type(value)
                            if value_kind is _Name:
                                if value.id in names:
                                    self.value_used(value, scope)
                                continue
                            if value_kind is _Attribute and value.attr in names:
                                self.value_used(value, scope)
                            if value_kind is not _Constant:
                                push(value)
                    else:
                        extend(args)
                if node.keywords:
                    for keyword in node.keywords:
                        value = keyword.value
                        value_kind = type(value)
                        if value_kind is _Name:
                            if value.id in names:
                                self.value_used(value, scope)  # `callback=f`
                            continue
                        if value_kind is _Attribute and value.attr in names:
                            self.value_used(value, scope)
                        if value_kind is not _Constant:
                            push(value)
                continue
            if kind is _Attribute:
                if node.attr in properties and type(node.ctx) is _Load:
                    self.read(node, scope)
                value = node.value
                value_kind = type(value)
                if classes and ((value_kind is _Name and value.id in classes) or
                                (value_kind is _Attribute and value.attr in classes)):
                    # A class read as a namespace (`State.DONE`) is used, though not made.
                    self.value_used(value, scope, False)
                elif value_kind is _Name and value.id in names and type(node.ctx) is _Load:
                    # So is a function whose attribute is read (`handler.__doc__`); one whose
                    # attribute is only set goes with the setting.
                    self.value_used(value, scope, False)
                push(value)
                continue
            children = fields[kind]
            if not children:
                continue  # a name or a constant, most of what is pushed
            if kind in _CONTAINERS and names:
                self.contained_values(node, scope)
            if kind is _Yield or kind is _YieldFrom:
                self.generators.add(scope)
                if node.value is not None and names:
                    self.named_value(node.value, scope)
            elif kind is _NamedExpr:
                if type(node.target) is _Name:
                    self.bind(scope, node.target.id, VAR)
                push(node.value)
                continue
            elif kind is _Comprehension:
                self.comprehension(node, scope)
            for field in children:
                value = getattr(node, field)
                if value is None:
                    continue
                if type(value) is list:
                    extend(value)
                else:
                    push(value)

    def comprehension(self, node: ast.comprehension, scope: int) -> None:
        """A comprehension's variables hold the elements of what it iterates. They are bound in
        the function around it, as the comprehension's own scope is not kept (so that a call of
        one is never taken for a call of an outer name it hides); elsewhere a name bound there
        would be one other modules can import."""
        if self.info.scopes[scope].kind == FUNCTION:
            self.bind_elements(node.target, node.iter, (ITER,), scope, scanned=False)

    def read(self, node: ast.Attribute, scope: int) -> None:
        """An attribute read that may run a project property's getter."""
        shape, _, _ = self.callee(node)
        if shape is not None and shape[0] in ("a", "c"):
            starts = self.starts
            self.info.reads.append((scope, shape, starts[node.lineno - 1] + node.col_offset,
                                    starts[node.end_lineno - 1] + node.end_col_offset))

    def value_used(self, value: ast.expr, scope: int, handed: bool = True) -> None:
        """A name or attribute chain that may name a project function, method or class where a
        value is used, not called: an argument, an element, a returned or assigned value
        (`handed`: given to code that may call it), or a class whose attribute is called."""
        shape = ref_shape(value)
        if shape[0] == "x":
            return
        starts = self.starts
        self.info.callbacks.append((scope, shape, starts[value.lineno - 1] + value.col_offset,
                                    starts[value.end_lineno - 1] + value.end_col_offset, handed))

    def named_value(self, value: ast.expr, scope: int, handed: bool = True) -> None:
        """value_used for an expression that may be such a name, or give one as its value
        (`check or default_check`, `fast if ready else slow`)."""
        kind = type(value)
        if (kind is _Name and value.id in self.value_names) \
                or (kind is _Attribute and value.attr in self.value_names):
            self.value_used(value, scope, handed)
        elif kind is ast.IfExp:
            self.named_value(value.body, scope, handed)
            self.named_value(value.orelse, scope, handed)
        elif kind is ast.BoolOp:
            for operand in value.values:
                self.named_value(operand, scope, handed)

    def contained_values(self, node: ast.expr, scope: int) -> None:
        """The elements of a list, tuple or set display, and the keys and values of a dict."""
        if type(node) is ast.Dict:
            for key in node.keys:
                if key is not None:
                    self.named_value(key, scope)
            elements = node.values
        else:
            elements = node.elts
        for element in elements:
            self.named_value(element, scope)

    def warning(self, call: ast.Call, scope: int) -> None:
        """A warning issued by the code of the scope's entity: a deprecation when its category
        says so, else the category is kept to be resolved with the module's names."""
        category = warning_category(call)
        if category is None:
            return
        entity = self.info.entities[self.info.scopes[scope].entity]
        if is_deprecation_category(category):
            entity.tags = (entity.tags or set()) | {"deprecated"}
            return
        shape = ref_shape(category)
        if shape[0] != "x":
            if entity.warn_refs is None:
                entity.warn_refs = []
            entity.warn_refs.append((scope, shape))

    def callee(self, func: ast.expr) -> tuple[tuple | None, str, bool]:
        """(shape, text, plain) of a call's callee other than a bare name: shape None for
        methods of built-in literals; plain when the callee is a name chain to descend no
        further into."""
        if type(func) is _Attribute:
            attrs = [func.attr]
            base = func.value
            while type(base) is _Attribute:
                attrs.append(base.attr)
                base = base.value
            base_kind = type(base)
            attrs.reverse()
            if base_kind is _Name:
                return ("a", base.id, tuple(attrs)), base.id + "." + ".".join(attrs), True
            if base_kind is _Call:
                inner = base.func
                if type(inner) is _Name and inner.id == "super":
                    return ("s", tuple(attrs)), self.text(func), False
                inner_shape = chain_shape(inner)
                if inner_shape[0] != "x":
                    return ("c", inner_shape, tuple(attrs)), self.text(func), False
            elif base_kind is _Subscript:
                # `items[0].run()`, `registry[name].add()`
                inner_shape = chain_shape(base.value)
                if inner_shape[0] != "x":
                    shape = ("i", inner_shape, index_of(base.slice), tuple(attrs))
                    return shape, self.text(func), False
            if isinstance(base, _LITERAL_RECEIVERS):
                return None, None, False
        elif type(func) is _Call:
            computed = self.computed_attribute(func)
            if computed is not None:
                return ("x",), computed, False
        return ("x",), self.text(func), False

    def computed_attribute(self, call: ast.Call) -> str | None:
        """`getattr(relay, "runtest_" + when)` as `relay.runtest_*`: the receiver and the
        literal prefix of the name, which is all that tells what the call may reach."""
        func = call.func
        if type(func) is not _Name or func.id != "getattr" or len(call.args) < 2:
            return None
        prefix = literal_prefix(call.args[1])
        if not prefix:
            return None
        return clip(self.text(call.args[0]) + "." + prefix + "*", _MAX_TEXT)

    def lookup_by_name(self, call: ast.Call, scope: int) -> None:
        """`getattr(self, name)` with a name computed at run time (`node_type.upper()`, a name
        from a table): the method may reach any method of the object's class, which the class
        is marked for, unless the name's literal prefix is long enough to say which (the
        source scan's `lookup_prefixes`)."""
        args = call.args
        if len(args) < 2 or type(args[1]) is _Constant or type(args[0]) is not _Name:
            return
        info = self.info
        own = info.scopes[scope].self_name
        if own is None or args[0].id != own:
            return
        prefix = literal_prefix(args[1])
        if prefix is not None and len(prefix) >= MIN_LOOKUP_PREFIX:
            return
        owner = info.entities[info.entities[info.scopes[scope].entity].parent]
        if owner.kind == "class":
            owner.marks = (owner.marks or frozenset()) | {"lookup"}

    def text(self, node: ast.AST) -> str:
        """The source of a node as written, on one line, at most 512 bytes."""
        try:
            start = self.starts[node.lineno - 1] + node.col_offset
            end = self.starts[node.end_lineno - 1] + node.end_col_offset
        except (IndexError, TypeError):
            return "<expr>"
        raw = self.source[start:min(end, start + 2048)]
        text = raw.decode("utf-8", "replace")
        if "\n" in text or "\r" in text:
            text = " ".join(part.strip() for part in text.splitlines())
        return clip(text, _MAX_TEXT) or "<expr>"
