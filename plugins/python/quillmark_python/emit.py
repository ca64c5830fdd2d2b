"""The second pass: turns one module's first-pass facts into the analyze_file result, with every
call, base class and decorator resolved, the tags applied and every record kept inside the
limits the host enforces (text sizes, finding counts, call-site rules)."""

from __future__ import annotations

from bisect import bisect_right

from . import RULE_PREFIX
from .frame import ResultFrame
from .model import CLASS, FUNCTION, MODULE, ModuleInfo
from .shapes import clip
from .hooks import hook_called, hook_implementations, hook_tags
from .reach import (looked_up_by_name, outside_call_kept, outside_overrides, read_by_maker,
                    read_from_namespace, reference_edges, referenced_here,
                    unknown_property_reads, value_references)
from .resolve import AMBIGUOUS, EXT, RESOLVED, UNRESOLVED, Resolver
from .targets import UNKNOWN
from .tags import name_tags

MAX_ID_BYTES = 4096
MAX_CALLEE_BYTES = 512
MAX_CANDIDATES = 64
MAX_FURTHER_SITES = 256
MAX_FINDINGS = 100
MAX_MESSAGE_BYTES = 4096
_MAX_EXTRA_RANGES = 64
# Edges the host stores only with the byte range of their source text.
ANCHORED_KINDS = frozenset(("calls", "references", "imports", "implements", "decorates",
                            "inherits_from", "derives"))
# The kinds whose every site is kept: the store holds one edge per pair of ends, so a call or a
# reference made again from the same caller is a further site of the first one's edge.
SITED_KINDS = frozenset(("calls", "references"))


def build_result(info: ModuleInfo, resolver: Resolver, file_path: str, findings: list[dict],
                 measured: bool = False) -> ResultFrame:
    """The analyze_file result for one module; `findings` are added as they are. `measured`:
    each record is measured as it is made (see frame.py)."""
    resolver.begin_module()
    root = resolver.project.root
    frame = ResultFrame(findings[:MAX_FINDINGS], measured,
                        root if file_path.startswith(root + "/") else None)
    references = value_references(info, resolver)
    ids, kept = _entities(info, resolver, file_path, frame, references)
    seen = {}
    sited = {}  # edge index -> the spans of its call or reference, once one is met again
    implied_at = set()  # the indexes of edges kept for an implied call

    def add_edge(kind, source, target, start=None, end=None, confidence=RESOLVED,
                 properties=None, implied=False):
        """`implied`: a call the runtime makes without a call expression of its own, which
        never takes the place of an edge already recorded."""
        # A recursive call is an edge of its own; a module importing itself is not.
        # _fits_id's first test inline: nearly every id passes it, and a call per edge adds up.
        if (source == target and kind != "calls") or (len(target) * 4 > MAX_ID_BYTES
                                                      and not _fits_id(target)):
            return
        # Where the offsets do not agree with the file's bytes (a declared encoding other than
        # UTF-8, a bare carriage return) an anchored edge cannot be placed, and the host would
        # refuse it and with it the whole run.
        if kind in ANCHORED_KINDS and (start is None or end is None or not 0 <= start < end):
            return
        key = (kind, source, target)
        if key in seen:
            index = seen[key]
            if index is None:
                return
            earlier = frame.edge_at(index)
            if kind in SITED_KINDS and not implied:
                spans = sited.get(index)
                if spans is None:
                    spans = sited[index] = [] if index in implied_at else \
                        [(earlier["source_byte_start"], earlier["source_byte_end"])]
                spans.append((start, end))
            if not implied and confidence == RESOLVED and earlier.get("confidence") == AMBIGUOUS:
                frame.replace_edge(index, _edge(kind, source, target, start, end, confidence,
                                                properties))
                implied_at.discard(index)
            elif kind == "imports":
                merged = _merged_import(earlier.get("properties"), properties)
                if merged is properties:
                    frame.replace_edge(index, _edge(kind, source, target, start, end, confidence,
                                                    properties))
                elif merged is not None:
                    frame.replace_edge(index, {**earlier, "properties": merged})
            return
        index = frame.add_edge(_edge(kind, source, target, start, end, confidence, properties))
        seen[key] = index
        if implied and index is not None:
            implied_at.add(index)

    reliable = info.sites_reliable
    _import_edges(info, resolver, ids, add_edge, reliable)
    _relation_edges(info, resolver, ids, kept, add_edge, reliable)
    if reliable:
        reference_edges(info, references, ids, kept, add_edge)
    total = _call_edges(info, resolver, ids, kept, add_edge, reliable, frame.add_site)
    _add_further_sites(frame, sited)
    if not frame.settle():
        return build_result(info, resolver, file_path, findings, True)

    frame.stats = {"unresolved_call_sites_total": total}
    frame.source_digest = info.digest
    if frame.left_out():
        dropped = (frame.dropped_entities, frame.dropped_edges, frame.dropped_sites)
        message = "result cut to fit one frame: %d entities, %d edges and %d call sites left out" \
            % dropped
        if frame.dropped_entities:
            message += " (entities from line %d on)" % frame.first_left_out_line
        frame.findings = frame.findings[:MAX_FINDINGS - 1] + [finding(
            "RESULT-TRUNCATED", message,
            dropped_entities=dropped[0], dropped_edges=dropped[1], dropped_call_sites=dropped[2],
            first_dropped_line=frame.first_left_out_line)]
    return frame


def _partly_unknown(info, resolver, scope, shape, targets):
    """Whether a call on a name's attribute resolves to project defs while the name may also
    hold a value not known statically (a parameter without an annotation, replaced only when
    it is None; an element of a list): an object of another class may then take the call,
    which only an unresolved site under the attribute's name leaves to be found. A literal
    (`x = None`) or a type lacking the attribute (one member of a union) is no such value."""
    if shape[0] != "a" or len(targets) < 2 or UNKNOWN not in targets:
        return False
    attrs = shape[2]
    if attrs[-1] not in resolver.scan.def_names:
        return False
    receiver = ("a", shape[1], attrs[:-1]) if len(attrs) > 1 else ("n", shape[1])
    return UNKNOWN in resolver.resolve(info, scope, receiver)


def _add_further_sites(frame, sited):
    """Each edge met at more than one place keeps the places besides its own, in source order,
    in `sites` ([start, end] pairs); `sites_cut` says some were left out."""
    for index, spans in sited.items():
        edge = frame.edge_at(index)
        own = (edge["source_byte_start"], edge["source_byte_end"])
        rest = sorted(set(spans) - {own})
        if not rest:
            continue
        properties = dict(edge.get("properties") or {})
        properties["sites"] = [list(span) for span in rest[:MAX_FURTHER_SITES]]
        if len(rest) > MAX_FURTHER_SITES:
            properties["sites_cut"] = True
        frame.amend_edge(index, {**edge, "properties": properties})


def _fits_id(entity_id):
    # No character takes more than four bytes in UTF-8: most ids need no encoding to tell.
    return len(entity_id) * 4 <= MAX_ID_BYTES or len(entity_id.encode("utf-8")) <= MAX_ID_BYTES


def _edge(kind, source, target, start, end, confidence, properties):
    edge = {"kind": kind, "from_id": source, "to_id": target}
    if start is not None and end is not None and 0 <= start < end:
        edge["source_byte_start"] = start
        edge["source_byte_end"] = end
    if confidence != RESOLVED:
        edge["confidence"] = confidence
    if properties:
        edge["properties"] = properties
    return edge


def _entities(info, resolver, file_path, frame, references):
    """Each entity's id, and whether it is addressable (its id fits, and its parent's); the
    addressable ones go to the frame in source order, each with its `contains` edge."""
    tags = _tags(info, resolver, references)
    ids = []
    kept = []
    module = info.entities[0]
    for index, entity in enumerate(info.entities):
        entity_id = "python:" + entity.kind + ":" + entity.qualname
        ids.append(entity_id)
        fits = len(entity_id) * 4 <= MAX_ID_BYTES or _fits_id(entity_id)
        if fits and entity.parent is not None and not kept[entity.parent]:
            fits = False
        kept.append(fits)
        if not fits:
            frame.leave_out(entity_id)
            continue
        record = {
            "id": entity_id,
            "kind": entity.kind,
            "qualified_name": entity.qualname,
            "source": {"file_path": file_path,
                       "source_range": {"start_line": entity.start,
                                        "end_line": max(entity.start, entity.end)}},
        }
        if entity.parent is not None:
            record["parent_id"] = ids[entity.parent]
        if entity.signature is not None:
            record["signature"] = entity.signature
        entity_tags = tags[index]
        if entity_tags:
            record["tags"] = sorted(entity_tags)
        if entity.docstring is not None:
            record["docstring"] = entity.docstring
        if entity is module:
            record["parse_status"] = info.status
            if info.is_package:
                record["is_package"] = True
        else:
            if entity.decorators:
                record["decorators"] = entity.decorators
            if entity.lines is not None:
                record["definition"] = _definition(entity.lines)
            if entity.ranges:
                # The other definitions of the name in its scope (`if`/`else` branches, the
                # `@overload` stubs before the implementation): lines that are the entity's too.
                ranges = sorted(entity.ranges)[:_MAX_EXTRA_RANGES]
                record["extra_ranges"] = [{"start_line": start, "end_line": max(start, end)}
                                          for start, end in ranges]
        contains = None
        if entity.parent is not None:
            # As _edge makes it, without the call.
            contains = {"kind": "contains", "from_id": ids[entity.parent], "to_id": entity_id}
        frame.add_entity(record, entity.start, contains)
    return ids, kept


def _installed_api_tags(info, add, root=0):
    """An installed package is imported by users outside the tree, so what they may call is
    not dead for want of callers inside it: the module, the public names of its scope (those of
    its `__all__` where it has one) and the public members of its public classes, at any depth.
    A class left out of `__all__` may still be the base of one in it, whose users call the
    members it inherits. With `root` a class, only that class and its public members: a class
    of a private module that a public package imports into its own scope."""
    add(root, "exported-api")
    entities = info.entities
    public = {root}
    declared = frozenset(info.exports) if info.exports is not None else None
    for index in range(root + 1, len(entities)):
        entity = entities[index]
        parent = entity.parent
        short = entity.qualname.rpartition(".")[2]
        if parent not in public or short.startswith("_"):
            continue
        if parent != 0 and entities[parent].kind != "class":
            continue  # a function's own definitions are no one's to call
        public.add(index)
        if parent != 0 or declared is None or short in declared:
            add(index, "exported-api")


def _definition(lines):
    """Where a def or class statement declares and where its body begins, with the lines its
    decorators take when it has any."""
    decl, body, decorator_start, decorator_end = lines
    out = {"decl_line": decl, "body_line_start": body}
    if decorator_start is not None:
        out["decorator_line_start"] = decorator_start
        out["decorator_line_end"] = decorator_end
    return out


def _tags(info, resolver, references):
    entities = info.entities
    tags = [set(e.tags) if e.tags else None for e in entities]

    def add(index, tag):
        if tags[index] is None:
            tags[index] = {tag}
        else:
            tags[index].add(tag)

    if info.is_test_path:
        add(0, "test")
    if info.name.rpartition(".")[2] == "__main__":
        add(0, "entry-point")
    test_classes = set()
    hooks_imports = resolver.scan is not None and info.name in resolver.scan.import_hooks
    for index, entity in enumerate(entities):
        if index == 0:
            continue
        short = entity.qualname.rpartition(".")[2]
        if entity.kind == "class":
            if resolver.lineage_has(info, index, "data"):
                add(index, "data-model")
            if ((info.is_test_path and short.startswith("Test"))
                    or resolver.lineage_has(info, index, "testcase")):
                test_classes.add(index)
                add(index, "test")
        else:
            if short.startswith("test") and name_tags(entity.kind, short, info.is_test_path,
                                                      entity.parent in test_classes):
                add(index, "test")
            if entity.kind == "method" and (_is_protocol_hook(short) or (
                    hooks_imports and short in _IMPORT_PROTOCOL)):
                # The interpreter runs it for an operation on the object, or its import system
                # on a finder or loader this module puts on sys.meta_path.
                add(index, "dynamic-dispatch")
            role = hook_tags(entity)
            if role is not None:
                add(index, role)
            if short.startswith("pytest_"):
                # The test runner calls a hook of its own by its name alone, in a plugin module,
                # a conftest or a plugin object.
                add(index, "dynamic-dispatch")
        if entity.warn_refs and _warns_deprecation(info, resolver, entity.warn_refs):
            add(index, "deprecated")
    module_scope = info.scopes[0]
    if info.exports:
        for name in info.exports:
            for binding in module_scope.bindings.get(name, ()):
                if binding[0] == "d":
                    add(binding[1], "exported-api")
    for index, public in resolver.reexported(info).items():
        if public and entities[index].kind == "class":
            _installed_api_tags(info, add, index)
        else:
            add(index, "exported-api")
    if resolver.project.is_installed_api(info.name):
        _installed_api_tags(info, add)
    for shape in info.main_calls:
        for target in resolver.resolve(info, 0, shape):
            if target.kind == "E" and target.info is info:
                add(target.index, "entry-point")
    for index in referenced_here(info, references):
        add(index, "dynamic-dispatch")  # whatever it was handed to may call it
    for index in outside_overrides(info, resolver):
        add(index, "dynamic-dispatch")
    for index in read_by_maker(info, resolver):
        add(index, "dynamic-dispatch")
    for index in looked_up_by_name(info, resolver):
        add(index, "reflection")  # reached by an attribute name computed at run time
    for index in read_from_namespace(info, resolver.scan):
        add(index, "reflection")
    scan = resolver.scan
    if scan is not None:
        if info.name in scan.loaded_by_name:
            add(0, "reflection")
        named = scan.uses.reflected.get(info.name)
        if named:
            # A string names the module or one of its objects (a command table, a class path
            # in a logging configuration, an entry point in a test): something loads it by name.
            by_path = _entities_by_path(info)
            for path in named:
                index = by_path.get(path) if path else 0
                if index is not None:
                    add(index, "reflection")
        points = scan.entry_points.get(info.name)
        if points:
            _entry_point_tags(info, points, add)
    if info.todo_lines:
        # Each definition's lines, an entity's other definitions (its extra ranges) included.
        spans = sorted([(e.start, e.end, i) for i, e in enumerate(entities) if i]
                       + [(start, end, i) for i, e in enumerate(entities) if i and e.ranges
                          for start, end in e.ranges])
        keys = [span[0] for span in spans]
        for line in info.todo_lines:
            owner = 0
            position = bisect_right(keys, line)
            while position > 0:
                position -= 1
                start, end, index = spans[position]
                if end >= line:
                    owner = index
                    break
            add(owner, "todo")
    return tags


# The methods the import system calls on a finder or a loader.
_IMPORT_PROTOCOL = frozenset(("find_spec", "find_module", "load_module", "create_module",
                              "exec_module", "is_package", "get_code", "get_source", "get_filename",
                              "get_data", "get_resource_reader", "invalidate_caches"))


def _is_protocol_hook(name):
    """A `__x__` method other than the initialisers, which calling the class is recorded to run."""
    return len(name) > 4 and name.startswith("__") and name.endswith("__") \
        and name not in ("__init__", "__post_init__")


def _entry_point_tags(info, points, add):
    """The entry points the packaging metadata declares in this module: "entry-point", and
    "cli-command" for a command line."""
    by_path = _entities_by_path(info)
    for path, command in points.items():
        index = by_path.get(path) if path else 0
        if index is None:
            continue
        add(index, "entry-point")
        if command:
            add(index, "cli-command")


def _entities_by_path(info):
    """Object path inside the module (`Admin.run`) -> entity index."""
    by_path = {}
    prefix = info.name + "."
    for index, entity in enumerate(info.entities):
        if index and entity.qualname.startswith(prefix):
            by_path[entity.qualname[len(prefix):]] = index
    return by_path


def _warns_deprecation(info, resolver, refs):
    """Whether one of the warning categories resolves to a project deprecation warning."""
    for scope, shape in refs:
        for target in resolver.resolve(info, scope, shape):
            if target.kind == "E" and target.info.entities[target.index].kind == "class" \
                    and resolver.lineage_has(target.info, target.index, "deprecation"):
                return True
    return False


_SCOPE_NAMES = {MODULE: "module", CLASS: "class", FUNCTION: "function"}


def _merged_import(earlier, later):
    """What one imports edge says once its module imports the target again: `later` where it
    runs more often (a module imported inside a function and again at its top does depend on
    it; a type-checking import never runs), the earlier properties without their holder where
    two functions or classes each import it (it then runs when either does, and the importer
    stands for both), or None to keep the edge as it is."""
    if _runs_at_import(earlier):
        return None
    if _runs_at_import(later) or (earlier.get("type_only") and not later.get("type_only")):
        return later
    if later.get("type_only") or earlier.get("scope_entity_id") == later.get("scope_entity_id") \
            or "scope_entity_id" not in earlier:
        return None
    return {key: value for key, value in earlier.items() if key != "scope_entity_id"}


def _runs_at_import(properties):
    """Whether an imports edge is one its module runs when it is imported itself."""
    return properties is None or (not properties.get("type_only")
                                  and properties.get("scope", "module") == "module")


def _import_edges(info, resolver, ids, add_edge, reliable):
    project = resolver.project
    module_id = ids[0]
    binds = _module_bindings(info, project)
    for style, module, names, level, start, end, where, type_only, holder in info.imports:
        if not reliable:
            start = end = None
        context = {"scope": _SCOPE_NAMES[where]}
        if where != MODULE:
            # The module is loaded when that function runs (or that class body): what the
            # import reaches is live exactly when its holder is.
            context["scope_entity_id"] = ids[holder]
        if type_only:
            context["type_only"] = True
        hooking = project.hooking_package(module) if project.hooked else None
        if hooking is not None:
            # Its finder, which serves the name, is installed as it loads.
            add_edge("imports", module_id, "python:module:" + hooking, start, end,
                     properties={"import_style": "import", "level": 0, **context})
        if style == "import":
            found = (project.find_module(module, info.name)
                     or _outer_module(project, module, info.name))
            properties = {"import_style": "import", "level": 0, **context}
            if found in binds:
                properties["binds"] = binds[found]
            add_edge("imports", module_id, "python:module:" + (found or module), start, end,
                     properties=properties)
            continue
        base = project.find_module(module, info.name)
        for name in names:
            target = _imported_module(project, base, name) or module
            properties = {"import_style": "from_import", "level": level, "imported_name": name,
                          **context}
            if target in binds:
                properties["binds"] = binds[target]
            add_edge("imports", module_id, "python:module:" + target, start, end,
                     properties=properties)


def _imported_module(project, base, name):
    """The project module a `from base import name` depends on: the submodule of that name
    where there is one, else the module named; None outside the project."""
    if base is not None and name != "*" and project.is_module(base + "." + name):
        return base + "." + name
    return base


# Names one module's imports edge may say the module binds from its target.
_MAX_BINDS = 512


def _module_bindings(info, project):
    """Project module -> {name the module binds at its top by importing from it: the dotted
    path of what the name stands for}, "*" for a star import of it; how a package's public
    names (`from .app import Flask as Flask`) are followed to the entity that defines them."""
    binds = {}
    if not info.scopes:
        return binds
    scope = info.scopes[0]
    for name, bindings in scope.bindings.items():
        for binding in bindings:
            if binding[0] == "from":
                base = project.find_module(binding[1], info.name)
                target = _imported_module(project, base, binding[2])
                path = base + "." + binding[2] if base is not None else None
            elif binding[0] == "imp" and binding[1] != name:
                target = path = project.find_module(binding[1], info.name)  # `import a.b as c`
            else:
                continue
            if target is not None:
                found = binds.setdefault(target, {})
                if len(found) < _MAX_BINDS:
                    found.setdefault(name, path)
    for module in scope.stars or ():
        found = project.find_module(module, info.name)
        if found is not None:
            binds.setdefault(found, {})["*"] = found
    return binds


def _outer_module(project, module, importer):
    """`import a.b.c` where only a.b is a project module still depends on a.b."""
    parts = module.split(".")
    while len(parts) > 1:
        parts.pop()
        found = project.find_module(".".join(parts), importer)
        if found is not None:
            return found
    return None


def _relation_edges(info, resolver, ids, kept, add_edge, reliable):
    scopes = info.scopes
    for index, entity in enumerate(info.entities):
        if not kept[index]:
            continue
        enclosing = scopes[entity.scope].parent
        for shape, start, end in entity.base_refs or ():
            outcome, targets = resolver.classify(resolver.resolve(info, enclosing, shape))
            span = (start, end) if reliable else (None, None)
            if outcome == RESOLVED:
                add_edge("inherits_from", ids[index], targets[0], *span)
            elif outcome == AMBIGUOUS:
                add_edge("inherits_from", ids[index], targets[0], *span, confidence=AMBIGUOUS,
                         properties={"candidates": targets[:MAX_CANDIDATES]})
        for shape, start, end in entity.decorator_refs or ():
            outcome, targets = resolver.classify(resolver.resolve(info, enclosing, shape))
            span = (start, end) if reliable else (None, None)
            if outcome == RESOLVED:
                add_edge("decorates", targets[0], ids[index], *span)
            elif outcome == AMBIGUOUS:
                add_edge("decorates", targets[0], ids[index], *span, confidence=AMBIGUOUS,
                         properties={"candidates": targets[:MAX_CANDIDATES]})


def _call_edges(info, resolver, ids, kept, add_edge, reliable, add_site):
    """Calls edges for resolved and ambiguous calls; unresolved sites for the rest, and for the
    property reads on receivers of unknown type, numbered per caller in source order, and
    their number. Calls into builtins and other libraries leave no trace, unless their
    attribute is named like a project def."""
    owner = [scope.entity for scope in info.scopes]
    reads = unknown_property_reads(info, resolver) if info.reads else []
    calls = sorted(info.calls + reads if reads else info.calls,
                   key=lambda c: (owner[c[0]], c[2], c[3]))
    total = 0
    caller_before = None
    number = 0
    outcomes = {}
    implied = []
    asked = set()  # (scope, shape) of the calls whose implied calls are queued
    hooks = resolver.scan.uses.hooks
    if not hooks.impl_modules and not hooks.spec_names:
        hooks = None
    partly = set()  # (scope, shape) of the calls with edges whose receiver may be anything
    for scope, shape, start, end, text in calls:
        caller = owner[scope]
        # Sorted by caller: each caller's calls are numbered from 0 in one run.
        if caller == caller_before:
            number += 1
        else:
            caller_before = caller
            number = 0
        if not kept[caller]:
            continue
        key = (scope, shape)
        known = outcomes.get(key)
        if known is None:
            found = resolver.resolve(info, scope, shape)
            known = outcomes[key] = resolver.classify(found)
            if known[0] == EXT and outside_call_kept(info, resolver, scope, shape):
                known = outcomes[key] = (UNRESOLVED, known[1])
            elif known[0] != UNRESOLVED and _partly_unknown(info, resolver, scope, shape, found):
                partly.add(key)
        outcome, targets = known
        span = (start, end) if reliable else (None, None)
        if outcome != RESOLVED and outcome != AMBIGUOUS and hooks is not None:
            name = hook_called(info, scope, shape, hooks)
            implementations = hook_implementations(resolver, name, resolver.hook_impls) \
                if name else None
            if implementations:
                # The relay calls every implementation registered; which are is known at run time.
                add_edge("calls", ids[caller], implementations[0], *span, confidence=AMBIGUOUS,
                         properties={"candidates": implementations[:MAX_CANDIDATES], "via": "hook"})
                continue
            if name:
                outcome = UNRESOLVED  # a plug-in outside the project may implement it
        if outcome == EXT:
            continue
        if outcome == RESOLVED or outcome == AMBIGUOUS:
            if outcome == RESOLVED:
                add_edge("calls", ids[caller], targets[0], *span)
            else:
                add_edge("calls", ids[caller], targets[0], *span,
                         confidence=AMBIGUOUS, properties={"candidates": targets[:MAX_CANDIDATES]})
            # A call of the same callee from the same scope implies the same calls, which the
            # first one's edges already hold; without a place in the file none is recorded.
            if reliable and 0 <= start < end and key not in asked \
                    and _may_imply(resolver, shape, outcome, targets):
                asked.add(key)
                implied.append((ids[caller], scope, shape, span, outcome, targets))
            if key not in partly:
                continue
        total += 1
        # The host keeps one module entity per name; when two files claim it, a module-level
        # site could name a caller the host dropped.
        if not reliable or start < 0 or end <= start or (caller == 0 and info.shared_name):
            continue
        add_site({"caller_entity_id": ids[caller], "site_ordinal": number,
                  "source_byte_start": start, "source_byte_end": end,
                  "callee_expr": clip(text, MAX_CALLEE_BYTES) or "<expr>"})
    # What the calls run besides their callee, and the getters that reads run, after every
    # call's own edge so that none of these stands in for one.
    for caller_id, scope, shape, span, outcome, targets in implied:
        _implied_calls(info, resolver, caller_id, scope, shape, span, outcome, targets, add_edge)
    if not reliable:
        return total  # a getter's call could not be placed either
    read = set()
    for scope, shape, start, end in info.reads:
        caller = owner[scope]
        # A read repeated in one scope runs the getters its first one recorded.
        if not kept[caller] or not 0 <= start < end or (scope, shape) in read:
            continue
        read.add((scope, shape))
        for getter in sorted(set(resolver.getters(info, scope, shape))):
            add_edge("calls", ids[caller], getter, start, end,
                     properties={"via": "property-read"}, implied=True)
    return total


def _may_imply(resolver, shape, outcome, targets):
    """Whether a call can run more than its callee (see _implied_calls): a class's initialisers,
    or an override of a method whose name the project defines more than once."""
    if outcome == RESOLVED and targets[0].startswith("python:class:"):
        return True
    if (shape[0] != "a" and shape[0] != "c") or not resolver.scan.may_override(shape[2][-1]):
        return False
    for target in targets:
        if not target.startswith("python:method:"):
            return False
    return True


def _implied_calls(info, resolver, caller_id, scope, shape, span, outcome, targets, add_edge):
    """A class called runs its `__init__` and `__post_init__`; a method called through an
    instance may run the override of a subclass instead, each named beside the method found."""
    if outcome == RESOLVED and targets[0].startswith("python:class:"):
        for target in resolver.resolve(info, scope, shape):
            if target.kind == "E" and target.info.entities[target.index].kind == "class":
                for init in resolver.initializers(target.info, target.index):
                    add_edge("calls", caller_id, init, *span, properties={"via": "constructor"},
                             implied=True)
                break
        return
    name = shape[2][-1]  # _may_imply found the call a method's through an instance
    statics = set(targets)
    for owner, class_scope, exact in resolver.receiver_classes(info, scope, shape):
        if exact:
            continue
        for override in resolver.overrides(owner, class_scope, name):
            if override in statics:
                continue
            candidates = sorted(sorted(statics)[:MAX_CANDIDATES - 1] + [override])
            add_edge("calls", caller_id, override, *span, confidence=AMBIGUOUS,
                     properties={"candidates": candidates, "via": "override"}, implied=True)


def finding(name: str, message: str, severity: str = "warning", **metadata: object) -> dict:
    """A plug-in finding under the manifest's rule-id prefix, its texts inside the host's
    limits."""
    clean = {}
    for key, value in metadata.items():
        if value is None:
            continue
        clean[key] = clip(value, MAX_MESSAGE_BYTES) if isinstance(value, str) else value
    return {"subcode": RULE_PREFIX + name, "severity": severity,
            "message": clip(message, MAX_MESSAGE_BYTES) or name, "metadata": clean}
