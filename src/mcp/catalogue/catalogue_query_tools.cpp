// The catalogue query tools of the catalogue: paged, stateless reads over guidance, findings,
// taint facts, tags, kinds, import cycles, coupling, the tag shortcuts, test callers, churn,
// recent change, dead code, semantic search and batch resolution.
#include "mcp/catalogue/tool_entries.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp::tool_entries {
namespace {

using base::Json;

// A page of rows about one entity: guidance sheets, test callers.
Json entity_page_schema() {
    // Only the id is required. Two entries share this function, entity_guidance_list and
    // entity_test_caller_list, so a member added here shows up in both. Its internal linkage also
    // keeps it apart from the function of the same name in quillmark::mcp: a change to one does
    // not reach the other.
    return object_schema(
        Json{{"id", nonempty_string_schema()}, {"limit", catalogue_limit_schema()}, {"offset", offset_schema()}},
        {"id"});
}

Json entity_finding_list_schema() {
    // The filter comes from the same helper as in project_finding_list_schema, which keeps the two
    // finding lists accepting the same filters, as the text of project_finding_list promises.
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"filter", finding_filter_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}},
                         {"id"});
}

// The key is paired with true because the tag is the subject of the query, unlike the tier and
// group filters further down, which are paired with false.
Json entity_tag_list_schema() { return tool_schema_keyed_page({{"tag", true}}); }

Json entity_kind_list_schema() { return tool_schema_keyed_page({{"kind", true}}); }

// The keyed page takes only names with a flag, so the boolean has_findings is added to the
// finished schema afterwards. Only the properties are touched, not any list of required names, so
// has_findings stays optional.
Json entity_tarnwick_list_schema() {
    Json out = tool_schema_keyed_page({{"tier", false}, {"group", false}});
    out["properties"]["has_findings"] = boolean_schema();
    return out;
}

// No required names are passed, so a caller may leave out every argument and ask about the whole
// project.
Json module_circular_import_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

// Differs from the import cycle schema by app_only alone; here too nothing is required.
Json entity_coupling_hotspot_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"app_only", boolean_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

// Shared by seven entries, the six tag or marker shortcuts and the churn list, so an edit here
// changes the arguments of all seven.
Json scoped_page_schema() { return tool_schema_scoped_page(false); }

// The same scoped page with the flag set, used by entity_recent_change_list, whose text speaks of
// a `since` argument.
Json scoped_page_since_schema() { return tool_schema_scoped_page(true); }

// The roots member is a closed set: "auto" and "explicit" match, any other word does not. A new
// way of choosing roots has to be added to this list before callers can ask for it.
Json entity_dead_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"roots", string_enum_schema({"explicit", "auto"})},
                              {"app_only", boolean_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

Json entity_semantic_search_list_schema() {
    // The one catalogue query whose page stops at 100, the graph tools' bound.
    return object_schema(Json{{"query", nonempty_string_schema()},
                              {"scope", nonempty_string_schema()},
                              {"limit", graph_limit_schema()},
                              {"offset", offset_schema()}},
                         {"query"});
}

// Has no id, unlike entity_finding_list_schema, because the query covers the whole project; each
// argument may be left out.
Json project_finding_list_schema() {
    return object_schema(
        Json{{"filter", finding_filter_schema()}, {"limit", catalogue_limit_schema()}, {"offset", offset_schema()}});
}

Json entity_resolve_schema() {
    // Builds a new array schema on each call, so the two lists keep the same limits: 1 to 2000
    // names, none of them empty. An empty list therefore fails even though the member is present.
    auto names = [] {
        return Json{{"items", nonempty_string_schema()}, {"maxItems", 2000u}, {"minItems", 1u}, {"type", "array"}};
    };
    // With anyOf, {"qualnames": ["a.b"]} matches, both lists together match, and {"kind": "class"}
    // alone does not; oneOf would turn away the call with both. Json::array is spelled out so that
    // a single name stays a JSON array.
    Json out = object_schema(Json{{"qualnames", names()},
                                  {"identifiers", names()},
                                  {"kind", nonempty_string_schema()},
                                  {"plugin", nonempty_string_schema()}});
    // Either list (or both) must be given; neither is required on its own.
    out["anyOf"] = Json::array({Json{{"required", Json::array({"qualnames"})}},
                                Json{{"required", Json::array({"identifiers"})}}});
    return out;
}

} // namespace

// The entry holds the schema function itself, not its result, so no Json is built during static
// initialisation; constinit makes the compiler reject an entry that would need run-time set-up.
// Adjacent string literals join with nothing between them, so each piece of the text carries its
// own trailing space.
constinit const ToolEntry entity_guidance_list{
    "entity_guidance_list",
    "Guidance sheets applicable to an entity, scope-ranked (project \u2192 \u2026 \u2192 function). "
    "tarnwick_group rules are reported in `notes`, never guessed. Bounded; honest-empty when no sheet "
    "applies.",
    entity_page_schema};

// The text advertises the filter's closed value sets without listing them; the values come from
// finding_filter_schema, so a change there needs no edit here.
constinit const ToolEntry entity_finding_list{
    "entity_finding_list",
    "Findings anchored to one entity; filter by kind / severity / status (closed value sets \u2014 see the "
    "skill). Bounded (limit/offset, page block). No findings \u2192 empty list, not an error.",
    entity_finding_list_schema};

// Takes its schema from the shared helper for tools whose one argument is an id, so it has no
// paging members.
constinit const ToolEntry entity_tarnwick_get{
    "entity_tarnwick_get",
    "The entity's Tarnwick taint metadata VERBATIM (the blob is opaque to Quillmark). result_kind present | "
    "no_facts with a missing-signal note \u2014 facts arrive via Brindlet Flow-B, so a locally-empty result "
    "is honest.",
    tool_schema_id_only};

constinit const ToolEntry entity_tag_list{
    "entity_tag_list",
    "Entities carrying a categorisation `tag`, optional `scope` (entity id \u2192 descendants, or path "
    "glob). Bounded; honest-empty when no entity carries the tag.",
    entity_tag_list_schema};

constinit const ToolEntry entity_kind_list{
    "entity_kind_list",
    "Entities of a `kind` (function/class/module/\u2026), optional `scope`. Bounded. An unknown kind matches "
    "no rows.",
    entity_kind_list_schema};

// The text names tier, group and has_findings, the members that entity_tarnwick_list_schema sets
// up; keep the two in step when a filter is added or renamed.
constinit const ToolEntry entity_tarnwick_list{
    "entity_tarnwick_list",
    "Entities carrying Tarnwick taint facts, filtered by `tier`/`group` (best-effort against the opaque "
    "blob); `has_findings: true` filters to those also carrying findings. Bounded.",
    entity_tarnwick_list_schema};

constinit const ToolEntry module_circular_import_list{
    "module_circular_import_list",
    "Import cycles (SCCs over `imports` edges, plus self-imports), members sorted. Edge-derived: "
    "`confidence` is a ceiling (default resolved). Optional `scope`. Bounded.",
    module_circular_import_list_schema};

// The default of 20 is stated here as prose only: editing this sentence does not change the limit
// that applies.
constinit const ToolEntry entity_coupling_hotspot_list{
    "entity_coupling_hotspot_list",
    "Entities ranked by coupling (distinct fan-in + fan-out), most-coupled first. `confidence` is a ceiling "
    "(default resolved). `app_only:true` drops test-tagged/non-first-party. Optional `scope`. Bounded (limit "
    "default 20).",
    entity_coupling_hotspot_list_schema};

// An empty result has two meanings for this family of tag shortcuts, no such entity or no such tag
// emitted, and the text has to say so because the arguments cannot tell them apart.
constinit const ToolEntry entity_entry_point_list{
    "entity_entry_point_list",
    "Entities tagged `entry-point`, optional `scope`. HONEST-EMPTY when the tag is not emitted \u2014 "
    "absence of signal, not absence of entry points. Bounded.",
    scoped_page_schema};

constinit const ToolEntry entity_http_route_list{
    "entity_http_route_list",
    "Entities tagged `http-route`, optional `scope`. Honest-empty when route categorisation is not emitted. "
    "Bounded.",
    scoped_page_schema};

constinit const ToolEntry entity_data_model_list{
    "entity_data_model_list",
    "Entities tagged `data-model`, optional `scope`. Honest-empty when data-model categorisation is not "
    "emitted. Bounded.",
    scoped_page_schema};

constinit const ToolEntry entity_test_list{
    "entity_test_list",
    "Entities tagged `test`, optional `scope`. Honest-empty when test categorisation is not emitted. "
    "Bounded.",
    scoped_page_schema};

constinit const ToolEntry entity_deprecation_list{
    "entity_deprecation_list",
    "Entities tagged `deprecated`, optional `scope`. Honest-empty when deprecation categorisation is not "
    "emitted. Bounded.",
    scoped_page_schema};

constinit const ToolEntry entity_todo_list{
    "entity_todo_list",
    "Entities carrying a TODO/FIXME marker, optional `scope`. Honest-empty when TODO extraction is not "
    "emitted. Bounded.",
    scoped_page_schema};

// Uses the one-entity page and not the scoped page of the other test shortcut, since it starts
// from an entity id.
constinit const ToolEntry entity_test_caller_list{
    "entity_test_caller_list",
    "The test-tagged callers of an entity. Honest-empty when test categorisation is not emitted \u2014 NOT a "
    "guarantee the entity is untested. Bounded.",
    entity_page_schema};

constinit const ToolEntry entity_high_churn_list{
    "entity_high_churn_list",
    "Entities ranked by git churn, optional `scope`. v1.0 does not populate churn, so this is honest-empty "
    "in practice. Bounded.",
    scoped_page_schema};

// The one entry on the scoped page with `since`; moving it to scoped_page_schema would drop the
// argument its text describes.
constinit const ToolEntry entity_recent_change_list{
    "entity_recent_change_list",
    "Entities changed since `since`, optional `scope`. v1.0 indexes no per-entity change time, so this is an "
    "honest no-op with a note pointing at index_diff_get. Never fabricates.",
    scoped_page_since_schema};

// The escaped quotes put "auto" into the text exactly as it is spelled in the roots enum, so a
// rename there must be repeated here.
constinit const ToolEntry entity_dead_list{
    "entity_dead_list",
    "Entities unreachable from roots, optional scope. Conservative heuristic; roots depend on plugin-emitted "
    "tags. `roots:\"auto\"` derives roots from tags (derived confidence); `app_only:true` drops "
    "test-tagged/non-first-party.",
    entity_dead_list_schema};

// Only the query is required. Paging is by offset, as in the other catalogue queries, although the
// limit is the graph tools' one.
constinit const ToolEntry entity_semantic_search_list{
    "entity_semantic_search_list",
    "Rank entities by embedding similarity to `query`, optional `scope`; disabled returns not_enabled and "
    "stale vectors are hidden.",
    entity_semantic_search_list_schema};

constinit const ToolEntry project_finding_list{
    "project_finding_list",
    "List findings across the WHOLE project \u2014 no entity id needed. Each row carries its anchoring "
    "entity {id, sei, file, line} plus tool/rule/kind/severity/status. Same filters as entity_finding_list. "
    "Bounded.",
    project_finding_list_schema};

// The three spellings named here share two arrays, `qualnames` and `identifiers`; the schema
// checks only that the names are not empty, not which form they take.
constinit const ToolEntry entity_resolve{
    "entity_resolve",
    "Batch-resolve pasted dotted qualnames, Rust `::` paths, or SEIs to entity candidates; reports "
    "resolved/unresolved/ambiguous.",
    entity_resolve_schema};

} // namespace quillmark::mcp::tool_entries
