// The graph, orientation and source tools of the catalogue: the entity at a line, search,
// callers, execution paths, tracker issues, the one-hop neighbourhood, subsystems, source
// spans, call sites, the orientation packet and declared relations.
#include "mcp/catalogue/tool_entries.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp::tool_entries {
namespace {

using base::Json;

// Has internal linkage, as do the other schema functions in this namespace: the entries below use
// these and not the functions of the same names in quillmark::mcp, so an argument changed there
// does not change here.
Json entity_at_schema() {
    return object_schema(Json{{"file", nonempty_string_schema()}, {"line", integer_schema(1)}}, {"file", "line"});
}

// The pattern is the only required member; a first call can leave the cursor out and a later one
// pass it to go on.
Json entity_find_schema() {
    return object_schema(Json{{"pattern", nonempty_string_schema()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()},
                              {"kind", nonempty_string_schema()}},
                         {"pattern"});
}

// The confidence schema is the shared one, so the levels offered here stay the same as for paths,
// neighbourhoods, call sites and relations.
Json entity_callers_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()}},
                         {"id"});
}

// The default depth of 3 given in the entry's text lies inside this range of 1 to 8; keep it so
// when either number changes.
Json entity_execution_path_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"max_depth", integer_schema(1, 8)},
                              {"confidence", tool_schema_confidence()}},
                         {"id"});
}

// The include_contained flag is optional and widens the question from the entity itself to the
// entities inside it.
Json entity_issue_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()}, {"include_contained", boolean_schema()}}, {"id"});
}

// One limit serves every bucket of the answer, so a limit of 10 allows up to 10 callers and
// another 10 callees.
Json entity_neighborhood_get_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()}},
                         {"id"});
}

// The id here is a subsystem's, but the schema asks only for a non-empty string and cannot tell it
// from another entity's id.
Json subsystem_member_list_schema() {
    return object_schema(
        Json{{"id", nonempty_string_schema()}, {"limit", graph_limit_schema()}, {"cursor", cursor_schema()}}, {"id"});
}

// The default of 10 context lines is told to callers in the entry's text, not in this schema.
Json entity_source_get_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()}, {"context_lines", integer_schema(0, 200)}}, {"id"});
}

// The two enums are changed before being moved into the properties; after the move role and path
// must not be read again.
Json entity_call_site_list_schema() {
    Json role = string_enum_schema({"caller", "callee"});
    role["default"] = "caller";
    Json path = string_enum_schema({"all", "production", "test"});
    path["default"] = "all";
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"role", std::move(role)},
                              {"kind", string_enum_schema({"calls", "references"})},
                              {"confidence", tool_schema_confidence()},
                              {"path", std::move(path)}},
                         {"id"});
}

// The names in the include enum are the ones the entry's text lists for the `dossier`, so both
// places change together.
Json entity_orientation_pack_get_schema() {
    Json include{{"items", string_enum_schema({"tarnwick", "findings", "issues"})},
                 {"type", "array"},
                 {"uniqueItems", true}};
    // Exactly one target (`entity`, or `file` with `line`) is the tool's own rule, not the schema's.
    return object_schema(Json{{"entity", nonempty_string_schema()},
                              {"file", nonempty_string_schema()},
                              {"line", integer_schema(1)},
                              {"include", std::move(include)}});
}

// Leaving out both direction and kind is allowed; this schema states no default for either.
Json entity_relation_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"direction", string_enum_schema({"in", "out", "both"})},
                              {"kind", string_enum_schema({"inherits_from", "decorates", "implements", "derives"})},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()}},
                         {"id"});
}

} // namespace

// Holds the address of the schema function, so the schema is built when that function is called
// and not at start-up. Being constinit, the entry is ready before any dynamic initialiser runs.
constinit const ToolEntry entity_at{
    "entity_at",
    "Innermost entity whose source range contains `file`+`line`, with an `entity_context` evidence block "
    "(match_reason, containing stack, sub-ranges, alternatives). A line only a module spans reports "
    "containing_range \u2014 never a fabricated exact match.",
    entity_at_schema};

constinit const ToolEntry entity_find{
    "entity_find",
    "Search entities by name, id, summary, and docstring before grepping. Optional `kind`; paginated; "
    "scanner-blocked docstrings never match.",
    entity_find_schema};

// The text teaches callers how to read an empty list: it proves that there are no callers only
// when scope_excludes is empty and traversal_complete is true. Shortening it would lose that
// distinction.
constinit const ToolEntry entity_callers_list{
    "entity_callers_list",
    "List callers. `confidence` resolved (default) | ambiguous | inferred. Bounded. scope_excludes is "
    "non-empty ONLY when a candidate was skipped; an empty scope_excludes with traversal_complete:true means "
    "every candidate was searched. Skipped sites surface as unresolved_candidates.",
    entity_callers_list_schema};

// Nodes are listed once and paths refer to them by id, so a node shared by several paths is not
// repeated. As with callers, an empty result is no proof while scope_excludes names blind spots.
constinit const ToolEntry entity_execution_path_list{
    "entity_execution_path_list",
    "Bounded calls-only paths from an entity (`max_depth` default 3). Compact: deduplicated `nodes` table + "
    "`paths` as node-id arrays, longest-first; truncation reports edge-cap/path-cap. `scope_excludes` names "
    "unsearched blind spots (attribute-receiver / unresolved static calls) \u2014 empties are not proof.",
    entity_execution_path_list_schema};

// The three result_kind values keep "no issues" apart from "could not ask", which an empty list
// alone would not show.
constinit const ToolEntry entity_issue_list{
    "entity_issue_list",
    "Brindlet issues attached to an entity (optionally contained entities too), plus an enrich-only "
    "`tarnwick_findings` section. result_kind matched | no_matches | unavailable distinguishes "
    "empty-Brindlet from unreachable-Brindlet; `brindlet_endpoint` shows which endpoint answered.",
    entity_issue_list_schema};

constinit const ToolEntry entity_neighborhood_get{
    "entity_neighborhood_get",
    "One-hop callers/callees/container/contained/references/imports/relations. Per-bucket limit. "
    "scope_excludes is non-empty only when a caller candidate was skipped; empty + traversal_complete:true "
    "confirms the callers bucket searched all candidates. Skipped sites surface as unresolved_candidates.",
    entity_neighborhood_get_schema};

// The figures 50 and 100 are prose for the caller; the bound in the schema comes from
// graph_limit_schema, and the two have to agree.
constinit const ToolEntry subsystem_member_list{
    "subsystem_member_list",
    "List the module entities in a subsystem. Bounded: `limit` (default 50, max 100) + numeric-offset "
    "`cursor`.",
    subsystem_member_list_schema};

// Needs nothing but an id, so it uses the shared id-only schema and has no function of its own
// above.
constinit const ToolEntry entity_subsystem_get{
    "entity_subsystem_get",
    "The subsystem an entity belongs to (reverse of subsystem_member_list). Any entity id (functions/classes "
    "resolve through their containing module); reports the via-module.",
    tool_schema_id_only};

// A status other than ok explains why a snippet is withheld; drifted means that the file no longer
// fits the index and analyze must be run again.
constinit const ToolEntry entity_source_get{
    "entity_source_get",
    "An entity's exact indexed source span plus `context_lines` (default 10) of context, line-numbered and "
    "flagged in_entity. source_status reports ok | missing | no_range | no_source_path | binary | drifted "
    "(rerun analyze) instead of a misleading stale snippet.",
    entity_source_get_schema};

// The role names the part the given entity plays in the call: as caller its outgoing sites are
// listed, as callee the incoming ones. This is the opposite of asking for its callers, so the text
// spells it out.
constinit const ToolEntry entity_call_site_list{
    "entity_call_site_list",
    "Show the source sites behind calls/references edges \u2014 the evidence for WHY an edge exists. "
    "role=caller (default) lists outgoing sites; role=callee lists incoming, INCLUDING `unresolved_sites` "
    "(static calls Quillmark could not bind \u2014 the recovery surface for suspicious empty caller lists). "
    "Bounded.",
    entity_call_site_list_schema};

// The "exactly one" in the text is the caller's only notice of that rule, because the schema
// accepts both targets or neither.
constinit const ToolEntry entity_orientation_pack_get{
    "entity_orientation_pack_get",
    "One deterministic orientation packet for an `entity` id OR `file`+`line` (exactly one): primary entity, "
    "match evidence, one-hop neighbors, execution paths, Brindlet issues, Tarnwick findings, health, "
    "suggested next reads. Optional `include` (tarnwick/findings/issues) folds a `dossier`. Bounded; "
    "`omitted` + degraded sections keep empties honest.",
    entity_orientation_pack_get_schema};

// Edges run from the declaring entity to its target: for "B inherits from A", asking about A with
// direction=in finds B.
constinit const ToolEntry entity_relation_list{
    "entity_relation_list",
    "List declared relation edges (inherits_from/decorates/implements/derives). Use direction=in for "
    "subclasses/decorated funcs/implementors.",
    entity_relation_list_schema};

} // namespace quillmark::mcp::tool_entries
