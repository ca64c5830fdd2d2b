"""What the first pass learns about one module: its scopes with their name bindings, its
entities, call sites, imports and tag evidence. Other modules' lookups read the scopes; the
heavy parts (call sites, imports) are dropped once the module's own answer is written."""

# Scope kinds.
MODULE, CLASS, FUNCTION = 0, 1, 2

# A name bound to something whose value is not known statically (an assignment, a parameter,
# a loop target...).
VAR = ("v",)


class Scope:
    __slots__ = ("kind", "parent", "bindings", "stars", "globals", "entity", "self_name")

    def __init__(self, kind, parent, entity):
        self.kind = kind
        self.parent = parent      # index of the enclosing scope, None for the module
        self.bindings = {}        # name -> list of bindings, in source order
        self.stars = None         # absolute module names of `from m import *`, in order
        self.globals = None       # names declared global in a function
        self.entity = entity      # index of the entity the scope belongs to
        self.self_name = None     # first parameter of a method: the instance (or class)


class Entity:
    __slots__ = ("kind", "qualname", "start", "end", "parent", "scope", "signature",
                 "decorators", "decorator_refs", "base_refs", "tags")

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


class ModuleInfo:
    __slots__ = ("name", "path", "status", "error", "is_package", "scopes", "entities", "calls",
                 "imports", "exports", "main_calls", "todo_lines", "line_count", "sites_reliable",
                 "stat", "heavy", "is_test_path", "shared_name", "lookups")

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.status = "ok"        # parse status: ok, syntax_error, read_error, too_large, extraction_error
        self.error = None         # (message, line, column) of a parse failure
        self.is_package = False
        self.scopes = []
        self.entities = []
        self.calls = []           # (scope, shape, start, end, text)
        self.imports = []         # (style, module, names, level, start, end)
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

    def entity_id(self, index):
        entity = self.entities[index]
        return "python:" + entity.kind + ":" + entity.qualname

    def drop_heavy(self):
        """Keeps what other modules' lookups need (module and class scopes, entity names)."""
        self.calls = []
        self.imports = []
        self.main_calls = []
        self.todo_lines = None
        self.heavy = False
        referenced = {0}
        for scope in self.scopes:
            if scope.kind == FUNCTION:
                scope.bindings = {}
                continue
            referenced.add(scope.entity)
            for bindings in scope.bindings.values():
                for binding in bindings:
                    if binding[0] == "d":
                        referenced.add(binding[1])
        entities = self.entities
        for index, entity in enumerate(entities):
            if index in referenced:
                entity.signature = entity.decorators = entity.decorator_refs = entity.tags = None
            else:
                entities[index] = None  # no other module can name it
