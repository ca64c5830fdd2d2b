"""What the first pass learns about one module: its scopes with their name bindings, its
entities, call sites, imports and tag evidence. Other modules' lookups read the scopes; the
heavy parts (call sites, imports) are dropped once the module's own answer is written."""

from __future__ import annotations

import copyreg
from typing import Tuple, Union

# Scope kinds.
MODULE, CLASS, FUNCTION = 0, 1, 2

# A name bound to something whose value is not known statically (an assignment, a parameter,
# a loop target...).
VAR = ("v",)
# A name bound to a literal (`None`, a number, a string): a value of the language's own, which
# resolves like an unknown one but is never an object of some other class.
CONST = ("k",)

# What a scope binds a name to: a plain tuple whose first item is its kind. Module facts full of
# them cross between worker processes several times a run, and pickle copies a plain tuple at
# several times the speed of a tuple of a class of its own: with a NamedTuple each, the plug-in
# spent 5 to 8 % more processor time over Django.
DefBinding = Tuple[str, int]                     # ("d", entity index): a def or class statement
ImportBinding = Tuple[str, str]                  # ("imp", module): `import m`, `import m as n`
FromBinding = Tuple[str, str, str]               # ("from", absolute module, name)
# ("self", class scope): a method's first parameter, the instance or the class.
SelfBinding = Tuple[str, int]
# ("ref" | "call" | "ann", shape, scope): what a value shape (shapes.chain_shape) or annotation
# shape (annotations.py) reads in scope: a name's referent (`f = g`), the result of calling it
# (`e = Engine()`), an instance of what the annotation names.
ShapeBinding = Tuple[str, tuple, int]
# ("elem", shape, scope, taken): unpacked from a value (`first, second = pair`), `taken` being
# what is taken from it in turn (shapes.ITER, an index).
ElementBinding = Tuple[str, tuple, int, tuple]
# ("typed", value, annotated): annotated and given a value known to be a project object.
TypedBinding = Tuple[str, ShapeBinding, ShapeBinding]
Binding = Union[DefBinding, ImportBinding, FromBinding, SelfBinding, ShapeBinding, ElementBinding,
                TypedBinding, Tuple[str]]


def pickled_as_fields(cls: type) -> type:
    """Pickles a slotted class as the tuple of its fields in slot order, every slot being set.
    The default pickles a name-to-value map per object and sets each field back by name,
    interning the name every time: facts travel between processes and back many times a
    run, and this form is 40% smaller and read back in about half the time."""
    fields = ", ".join("self." + name for name in cls.__slots__)
    namespace = {"newobj": copyreg.__newobj__, "cls": cls}
    exec("def __reduce__(self):\n    return newobj, (cls,), (%s,)\n"
         "def __setstate__(self, state):\n    %s, = state\n" % (fields, fields), namespace)
    cls.__reduce__ = namespace["__reduce__"]
    cls.__setstate__ = namespace["__setstate__"]
    return cls


@pickled_as_fields
class Scope:
    __slots__ = ("kind", "parent", "bindings", "stars", "globals", "entity", "self_name", "attrs")

    def __init__(self, kind, parent, entity):
        self.kind = kind
        self.parent = parent      # index of the enclosing scope, None for the module
        self.bindings = {}        # name -> list of bindings, in source order
        self.stars = None         # absolute module names of `from m import *`, in order
        self.globals = None       # names declared global in a function
        self.entity = entity      # index of the entity the scope belongs to
        self.self_name = None     # first parameter of a method: the instance (or class)
        self.attrs = None         # a class's instance attributes (`self.x = ...` in its methods)

    def copy_with(self, bindings: dict[str, list[Binding]]) -> Scope:
        copy = Scope.__new__(Scope)
        copy.kind = self.kind
        copy.parent = self.parent
        copy.bindings = bindings
        copy.stars = self.stars
        copy.globals = self.globals
        copy.entity = self.entity
        copy.self_name = self.self_name
        copy.attrs = self.attrs
        return copy


@pickled_as_fields
class Entity:
    __slots__ = ("kind", "qualname", "start", "end", "parent", "scope", "signature",
                 "decorators", "decorator_refs", "base_refs", "tags", "docstring", "marks",
                 "warn_refs", "lineage", "returns", "results", "is_property", "lines", "hook",
                 "ranges")

    def __init__(self, kind, qualname, start, end, parent, scope):
        self.kind = kind          # "module", "class", "function" or "method"
        self.qualname = qualname
        self.start = start
        self.end = end
        self.parent = parent      # index of the parent entity
        self.scope = scope        # index of the entity's own scope
        self.signature = None
        self.decorators = None    # decorator texts as written (dotted), or None
        self.decorator_refs = None  # [(shape, start, end)] resolved in the enclosing scope
        self.base_refs = None     # [(shape, start, end)] of a class's bases
        self.tags = None          # set of tag texts
        self.docstring = None     # the docstring as ast.get_docstring cleans it
        self.marks = None         # a class's own evidence for its lineage (tags.class_marks)
        self.warn_refs = None     # [(scope, shape)] of warning categories its code warns with
        self.lineage = None       # mark -> whether the class or a project base carries it
        self.returns = None       # (shape, scope, is_property) of a function's return annotation
        self.results = None       # bindings of what its return statements give, when unannotated
        self.is_property = False  # a getter: reading the attribute runs it
        # (def or class line, first body line, first and last decorator line)
        self.lines = None
        self.hook = None          # "impl" or "spec": a hook implementation or specification
        self.ranges = None        # (start, end) of the other definitions of the name in its scope

    def dropped_copy(self) -> Entity:
        """A copy with what drop_heavy keeps of an entity other modules can name."""
        copy = Entity.__new__(Entity)
        copy.kind = self.kind
        copy.qualname = self.qualname
        copy.start = self.start
        copy.end = self.end
        copy.parent = self.parent
        copy.scope = self.scope
        copy.signature = copy.decorators = copy.decorator_refs = copy.tags = None
        copy.docstring = copy.warn_refs = copy.lineage = copy.lines = copy.ranges = None
        copy.base_refs = self.base_refs
        copy.marks = self.marks
        copy.returns = self.returns
        copy.results = self.results
        copy.is_property = self.is_property
        copy.hook = self.hook
        return copy


@pickled_as_fields
class ModuleInfo:
    __slots__ = ("name", "path", "status", "error", "is_package", "scopes", "entities", "calls",
                 "imports", "exports", "main_calls", "todo_lines", "line_count", "sites_reliable",
                 "stat", "heavy", "is_test_path", "shared_name", "lookups", "reexports", "plan",
                 "reads", "callbacks", "digest")

    def __init__(self, name, path):
        self.name = name
        self.path = path
        # Parse status: ok, syntax_error, read_error, too_large or extraction_error.
        self.status = "ok"
        self.error = None         # (message, line, column) of a parse failure
        self.is_package = False
        self.scopes = []
        self.entities = []
        self.calls = []           # (scope, shape, start, end, text)
        # (style, module, names, level, start, end, scope kind, type-only, the entity whose
        # body holds it)
        self.imports = []
        self.exports = None       # names of a literal __all__
        self.main_calls = []      # call shapes directly under `if __name__ == "__main__":`
        self.todo_lines = None
        self.line_count = 0
        self.sites_reliable = True  # byte offsets and line numbers agree with the file's bytes
        self.stat = None
        self.heavy = True         # calls and imports still held
        self.is_test_path = False
        self.shared_name = False  # another file claims the same module name
        self.lookups = {}         # (name, from inside) -> targets of a module-level name
        self.reexports = None     # a package's module name -> the names it imports from it
        self.plan = None          # what drop_heavy keeps, once worked out (_drop_plan)
        # (scope, shape, start, end) of attribute reads that may run a getter
        self.reads = []
        self.callbacks = []       # (scope, shape, start, end, handed on) of names used as values
        self.digest = None        # SHA-256 hex of the bytes read, once they have been read

    def _locals_read_elsewhere(self):
        """Function scope -> the local names that instance attributes and return values name,
        and the locals those are bound from in turn: other modules resolve them later."""
        scopes = self.scopes
        pending = []
        for scope in scopes:
            for bindings in (scope.attrs or {}).values():
                pending.extend(bindings)
            if scope.kind != FUNCTION:
                for bindings in scope.bindings.values():
                    pending.extend(bindings)
        for entity in self.entities:
            if entity is not None and entity.results:
                pending.extend(entity.results)
        for entity in self.entities:
            if entity is not None and entity.kind == "class" and entity.base_refs:
                # A class defined in a function is looked for among the subclasses of its
                # bases, which the function's own names (a local import) may name.
                around = scopes[entity.scope].parent
                if scopes[around].kind == FUNCTION:
                    pending.extend(("ref", shape, around) for shape, _, _ in entity.base_refs)
        kept = {}
        while pending:
            binding = pending.pop()
            kind = binding[0]
            if kind == "typed":
                pending.append(binding[1])
                pending.append(binding[2])
                continue
            if kind not in _READING or scopes[binding[2]].kind != FUNCTION:
                continue
            names = kept.setdefault(binding[2], set())
            shape = binding[1]
            for name in (shape[1],) if shape[0] == "n" or shape[0] == "a" else shape_names(shape):
                if name in names:
                    continue
                names.add(name)
                pending.extend(scopes[binding[2]].bindings.get(name, ()))
        return kept

    def entity_id(self, index: int) -> str:
        entity = self.entities[index]
        return "python:" + entity.kind + ":" + entity.qualname

    def dropped(self) -> ModuleInfo:
        """A copy holding what drop_heavy keeps, without the lookups learnt so far; this info
        stays whole. Its scopes and entities are copies, the bindings inside them shared."""
        copy = _clone(self, ModuleInfo)
        kept_bindings, referenced = self._drop_plan()
        copy.scopes = [scope.copy_with(bindings)
                       for scope, bindings in zip(self.scopes, kept_bindings)]
        entities = self.entities
        copy.entities = [entities[index].dropped_copy()
                         if index in referenced and entities[index] is not None else None
                         for index in range(len(entities))]
        copy.lookups = {}
        copy.reexports = None
        copy.plan = None
        copy._shed_sites()
        return copy

    def _drop_plan(self):
        """(each scope's bindings that stay, the entities that stay) for drop_heavy: what other
        modules' lookups can reach. Worked out once per reading of the file; its scopes are
        not changed after the first pass."""
        plan = self.plan
        if plan is not None and plan[0] is self.scopes:
            return plan[1], plan[2]
        referenced = {0}
        kept_locals = self._locals_read_elsewhere()
        kept_bindings = []
        for index, scope in enumerate(self.scopes):
            bindings = scope.bindings
            if scope.kind == FUNCTION:
                names = kept_locals.get(index)
                bindings = {n: b for n, b in bindings.items() if n in names} if names else {}
            else:
                referenced.add(scope.entity)
            kept_bindings.append(bindings)
            for bound in bindings.values():
                for binding in bound:
                    if binding[0] == "d":
                        referenced.add(binding[1])
        self.plan = (self.scopes, kept_bindings, referenced)
        return kept_bindings, referenced

    def _shed_sites(self):
        self.calls = []
        self.imports = []
        self.main_calls = []
        self.reads = []
        self.callbacks = []
        self.todo_lines = None
        self.heavy = False

    def drop_heavy(self) -> None:
        """Keeps what other modules' lookups need (module and class scopes, entity names)."""
        kept_bindings, referenced = self._drop_plan()
        self.plan = None
        self._shed_sites()
        for scope, bindings in zip(self.scopes, kept_bindings):
            scope.bindings = bindings
        entities = self.entities
        for index, entity in enumerate(entities):
            if index in referenced:
                entity.signature = entity.decorators = entity.decorator_refs = entity.tags = None
                entity.docstring = entity.warn_refs = entity.lines = entity.ranges = None
            else:
                entities[index] = None  # no other module can name it


# Bindings that read names where they were made: (kind, shape, scope, ...).
_READING = frozenset(("ref", "call", "ann", "elem"))


def shape_names(shape: tuple) -> list[str]:
    """The names an annotation or value shape (annotations.py, shapes.chain_shape) reads
    where it is written."""
    names = []
    pending = [shape]
    while pending:
        shape = pending.pop()
        kind = shape[0]
        if kind == "n" or kind == "a":
            names.append(shape[1])
        elif kind == "u":
            pending.extend(shape[1])
        elif kind == "g":
            pending.append(shape[1])
            pending.extend(shape[3])
        elif kind == "c" or kind == "i":
            pending.append(shape[1])
    return names


def _clone(obj, cls):
    copy = cls.__new__(cls)
    for slot in cls.__slots__:
        setattr(copy, slot, getattr(obj, slot))
    return copy
