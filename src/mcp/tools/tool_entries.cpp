// The table of every tool, in the order agents see in tools/list and in the initialize
// instructions. A tool is added, moved or removed here and nowhere else.
#include "mcp/tools/tool_entries.h"

#include <algorithm>
#include <array>

#include "mcp/tools/facets/entity_facets.h"
#include "mcp/tools/facets/taint_facet.h"
#include "mcp/tools/inspection/entity_resolve.h"
#include "mcp/tools/inspection/finding_lists.h"
#include "mcp/tools/inspection/guidance_list.h"
#include "mcp/tools/inspection/tarnwick_get.h"
#include "mcp/tools/semantic/semantic_search.h"
#include "mcp/tools/shortcuts/change_history.h"
#include "mcp/tools/shortcuts/dead_code.h"
#include "mcp/tools/shortcuts/graph_shortcuts.h"
#include "mcp/tools/shortcuts/tag_shortcuts.h"
#include "mcp/tools/shortcuts/test_callers.h"
#include "mcp/catalogue/tool_input_schemas.h"
#include "mcp/catalogue/tool_schemas.h"
#include "mcp/tools/analyze/analyze_tools.h"
#include "mcp/tools/graph/call_site_tool.h"
#include "mcp/tools/graph/callers.h"
#include "mcp/tools/graph/entity_at.h"
#include "mcp/tools/graph/entity_issues.h"
#include "mcp/tools/graph/execution_paths.h"
#include "mcp/tools/graph/find_entities.h"
#include "mcp/tools/graph/neighborhood.h"
#include "mcp/tools/graph/relations.h"
#include "mcp/tools/graph/subsystem_membership.h"
#include "mcp/tools/guidance/guidance_proposal_tools.h"
#include "mcp/tools/orientation/orientation_pack.h"
#include "mcp/tools/settings/config_tools.h"
#include "mcp/tools/source/entity_source_tool.h"
#include "mcp/tools/status/index_diff.h"
#include "mcp/tools/status/project_status.h"
#include "mcp/tools/summary/entity_summary.h"
#include "mcp/tools/summary/summary_preview.h"

namespace quillmark::mcp {
namespace {

// The seven policies of the catalogue: every tool not given another reads only.
constexpr ToolPolicy kReadOnly{};
// read_only is not named here, so it keeps the default that kReadOnly has; the difference lies in
// the LLM hint and in llm_tier. The callers, execution path and neighborhood rows use it.
// Designated initialisers must follow the order of the members, so metadata stays in front of
// llm_tier.
constexpr ToolPolicy kLlmTier{.metadata = {.may_call_llm = true}, .llm_tier = true};
// Used by entity_summary_get alone. A summary may call the provider and also stores its result, so
// both facts are declared. llm_tier is left at its default here, so may_call_llm, not llm_tier, is
// the flag that is set on all four rows that may reach a provider.
constexpr ToolPolicy kSummarises{.metadata = {.read_only = false, .writes_local_state = true, .may_call_llm = true}};
// Used by analyze_start alone, which leaves a background run behind. analyze_cancel goes without
// spawns_process because it ends a run and starts none.
constexpr ToolPolicy kStartsRun{.metadata = {.read_only = false, .writes_local_state = true, .spawns_process = true}};
// Used by analyze_cancel and promote_guidance. write_gate_exempt keeps its default, which is the
// one difference from kWritesSettings.
constexpr ToolPolicy kWritesLocal{.metadata = {.read_only = false, .writes_local_state = true}};
// Used by the two config setters. Its metadata equals that of kWritesLocal, so the metadata alone
// does not show the exemption; code that needs to know must read write_gate_exempt from the policy
// itself.
constexpr ToolPolicy kWritesSettings{.metadata = {.read_only = false, .writes_local_state = true}, .write_gate_exempt = true};
// Used by propose_guidance alone, whose observation is created in Brindlet. writes_local_state is
// not set, because the local sheet comes into being later through promote_guidance, a row with its
// own policy.
constexpr ToolPolicy kWritesExternal{.metadata = {.read_only = false, .writes_external_state = true}};

// Columns go by position: name, description, input schema, handler, policy and a legacy name,
// which seven rows leave out. Adjacent literals join with nothing between them, so each piece of a
// broken description keeps its own trailing space. The size is written out and must change with
// the number of rows, or the build fails. Some schemas are shared, tool_schema_id_only by four
// rows and scoped_page_schema by seven, so an edit to one reaches all its tools. Limits quoted in
// a description are plain text that no check below compares with the handler.
constexpr std::array<ToolEntry, 46> kTools = {{
    {"entity_at",
     "Innermost entity whose source range contains `file`+`line`, with an `entity_context` evidence block "
     "(match_reason, containing stack, sub-ranges, alternatives). A line only a module spans reports "
     "containing_range \u2014 never a fabricated exact match.",
     entity_at_schema, tools::graph::entity_at_tool, kReadOnly, "entity_at"},
    {"entity_find",
     "Search entities by name, id, summary, and docstring before grepping. Optional `kind`; paginated; "
     "scanner-blocked docstrings never match.",
     entity_find_schema, tools::graph::entity_find_tool, kReadOnly, "find_entity"},
    {"entity_callers_list",
     "List callers. `confidence` resolved (default) | ambiguous | inferred. Bounded. scope_excludes is "
     "non-empty ONLY when a candidate was skipped; an empty scope_excludes with traversal_complete:true means "
     "every candidate was searched. Skipped sites surface as unresolved_candidates.",
     entity_callers_list_schema, tools::graph::entity_callers_list_tool, kLlmTier, "callers_of"},
    {"entity_execution_path_list",
     "Bounded calls-only paths from an entity (`max_depth` default 3). Compact: deduplicated `nodes` table + "
     "`paths` as node-id arrays, longest-first; truncation reports edge-cap/path-cap. `scope_excludes` names "
     "unsearched blind spots (attribute-receiver / unresolved static calls) \u2014 empties are not proof.",
     entity_execution_path_list_schema, tools::graph::entity_execution_path_list_tool, kLlmTier, "execution_paths_from"},
    {"entity_summary_get",
     "On-demand cached LLM summary for one entity (leaf scope: module summaries do not aggregate members). "
     "Non-JSON LLM output degrades to a cached deterministic structural fallback, so a retry is a cache hit, "
     "not a re-billed failure.",
     tool_schema_id_only, tools::summary::entity_summary_get_tool, kSummarises, "summary"},
    {"entity_issue_list",
     "Brindlet issues attached to an entity (optionally contained entities too), plus an enrich-only "
     "`tarnwick_findings` section. result_kind matched | no_matches | unavailable distinguishes "
     "empty-Brindlet from unreachable-Brindlet; `brindlet_endpoint` shows which endpoint answered.",
     entity_issue_list_schema, tools::graph::entity_issue_list_tool, kReadOnly, "issues_for"},
    {"entity_neighborhood_get",
     "One-hop callers/callees/container/contained/references/imports/relations. Per-bucket limit. "
     "scope_excludes is non-empty only when a caller candidate was skipped; empty + traversal_complete:true "
     "confirms the callers bucket searched all candidates. Skipped sites surface as unresolved_candidates.",
     entity_neighborhood_get_schema, tools::graph::entity_neighborhood_get_tool, kLlmTier, "neighborhood"},
    {"subsystem_member_list",
     "List the module entities in a subsystem. Bounded: `limit` (default 50, max 100) + numeric-offset "
     "`cursor`.",
     subsystem_member_list_schema, tools::graph::subsystem_member_list_tool, kReadOnly, "subsystem_members"},
    {"entity_subsystem_get",
     "The subsystem an entity belongs to (reverse of subsystem_member_list). Any entity id (functions/classes "
     "resolve through their containing module); reports the via-module.",
     tool_schema_id_only, tools::graph::entity_subsystem_get_tool, kReadOnly, "subsystem_of"},
    {"project_status_get",
     "Deterministic diagnostics: repo root, db path, latest run, entity/edge/finding counts, index staleness, "
     "per-plugin counts, LLM policy, and the resolved Brindlet endpoint.",
     tool_schema_no_arguments, tools::status::project_status_get_tool, kReadOnly, "project_status"},
    {"llm_config_get",
     "Read LLM/provider/live and MCP write-tool config.",
     tool_schema_no_arguments, tools::settings::llm_config_get_tool, kReadOnly},
    {"llm_config_set",
     "Update LLM/provider/live/write-tool config in quillmark.yaml; reconnect.",
     llm_config_set_schema, tools::settings::llm_config_set_tool, kWritesSettings},
    {"semantic_config_get",
     "Read semantic-search config and sidecar diagnostics.",
     tool_schema_no_arguments, tools::settings::semantic_config_get_tool, kReadOnly},
    {"semantic_config_set",
     "Update semantic-search config in quillmark.yaml; rerun analyze.",
     semantic_config_set_schema, tools::settings::semantic_config_set_tool, kWritesSettings},
    {"entity_summary_preview_cost_get",
     "Preview what entity_summary_get would cost BEFORE spending: cache_status (hit | expired | miss), real "
     "cost on a hit, an estimate on a miss, and live_spend_would_occur. A disabled LLM is reported distinctly "
     "from a cache miss. Never invokes the provider.",
     tool_schema_id_only, tools::summary::entity_summary_preview_cost_get_tool, kReadOnly, "summary_preview_cost"},
    {"entity_source_get",
     "An entity's exact indexed source span plus `context_lines` (default 10) of context, line-numbered and "
     "flagged in_entity. source_status reports ok | missing | no_range | no_source_path | binary | drifted "
     "(rerun analyze) instead of a misleading stale snippet.",
     entity_source_get_schema, tools::source::entity_source_get_tool, kReadOnly, "source_for_entity"},
    {"entity_call_site_list",
     "Show the source sites behind calls/references edges \u2014 the evidence for WHY an edge exists. "
     "role=caller (default) lists outgoing sites; role=callee lists incoming, INCLUDING `unresolved_sites` "
     "(static calls Quillmark could not bind \u2014 the recovery surface for suspicious empty caller lists). "
     "Bounded.",
     entity_call_site_list_schema, tools::graph::entity_call_site_list_tool, kReadOnly, "call_sites"},
    {"entity_orientation_pack_get",
     "One deterministic orientation packet for an `entity` id OR `file`+`line` (exactly one): primary entity, "
     "match evidence, one-hop neighbors, execution paths, Brindlet issues, Tarnwick findings, health, "
     "suggested next reads. Optional `include` (tarnwick/findings/issues) folds a `dossier`. Bounded; "
     "`omitted` + degraded sections keep empties honest.",
     entity_orientation_pack_get_schema, tools::orientation::entity_orientation_pack_get_tool, kReadOnly, "orientation_pack"},
    {"analyze_start",
     "Start a background `quillmark analyze` run; returns run_id immediately (runs can take minutes). One run "
     "per project (cross-process lock). Poll analyze_status_get; stop via analyze_cancel. No arguments.",
     tool_schema_no_arguments, tools::analyze::analyze_start_tool, kStartsRun, "analyze_start"},
    {"analyze_status_get",
     "A run's live status: queued | running | completed | failed | cancelled | skipped_no_plugins, with "
     "phase, current plugin/file, processed/total files, heartbeat, and progress_observed=false when the "
     "heartbeat is stale (run may be wedged).",
     run_id_schema, tools::analyze::analyze_status_get_tool, kReadOnly, "analyze_status"},
    {"analyze_cancel",
     "Cancel a running analyze: SIGKILLs the run's process group (plugin + pyright) and marks the run "
     "cancelled \u2014 never left dangling as running. Idempotent. Partial work already written is kept.",
     run_id_schema, tools::analyze::analyze_cancel_tool, kWritesLocal, "analyze_cancel"},
    {"index_diff_get",
     "Drift since the last analyze: analyzed commit vs git HEAD, indexed files modified/missing, dirty "
     "working-tree files touching indexed paths, plugin skip/drop counters. overall: fresh | drift | unknown "
     "| never_analyzed. Entity-level diff is unavailable in v0.1.",
     index_diff_get_schema, tools::status::index_diff_get_tool, kReadOnly, "index_diff"},
    {"entity_guidance_list",
     "Guidance sheets applicable to an entity, scope-ranked (project \u2192 \u2026 \u2192 function). "
     "tarnwick_group rules are reported in `notes`, never guessed. Bounded; honest-empty when no sheet "
     "applies.",
     entity_page_schema, tools::inspection::entity_guidance_list_tool, kReadOnly, "guidance_for"},
    {"propose_guidance",
     "Propose a guidance sheet by creating a Brindlet observation. Deliberately inert: nothing enters "
     "summaries until an operator promotes it (promote_guidance or the CLI).",
     propose_guidance_schema, tools::guidance::propose_guidance_tool, kWritesExternal, "propose_guidance"},
    {"promote_guidance",
     "Promote a reviewed Brindlet observation from propose_guidance into a local guidance sheet. This "
     "operator action is the anti-poisoning boundary.",
     promote_guidance_schema, tools::guidance::promote_guidance_tool, kWritesLocal, "promote_guidance"},
    {"entity_finding_list",
     "Findings anchored to one entity; filter by kind / severity / status (closed value sets \u2014 see the "
     "skill). Bounded (limit/offset, page block). No findings \u2192 empty list, not an error.",
     entity_finding_list_schema, tools::inspection::entity_finding_list_tool, kReadOnly, "findings_for"},
    {"entity_tarnwick_get",
     "The entity's Tarnwick taint metadata VERBATIM (the blob is opaque to Quillmark). result_kind present | "
     "no_facts with a missing-signal note \u2014 facts arrive via Brindlet Flow-B, so a locally-empty result "
     "is honest.",
     tool_schema_id_only, tools::inspection::entity_tarnwick_get_tool, kReadOnly, "tarnwick_for"},
    {"entity_tag_list",
     "Entities carrying a categorisation `tag`, optional `scope` (entity id \u2192 descendants, or path "
     "glob). Bounded; honest-empty when no entity carries the tag.",
     entity_tag_list_schema, tools::facets::entity_tag_list_tool, kReadOnly, "find_by_tag"},
    {"entity_kind_list",
     "Entities of a `kind` (function/class/module/\u2026), optional `scope`. Bounded. An unknown kind matches "
     "no rows.",
     entity_kind_list_schema, tools::facets::entity_kind_list_tool, kReadOnly, "find_by_kind"},
    {"entity_tarnwick_list",
     "Entities carrying Tarnwick taint facts, filtered by `tier`/`group` (best-effort against the opaque "
     "blob); `has_findings: true` filters to those also carrying findings. Bounded.",
     entity_tarnwick_list_schema, tools::facets::entity_tarnwick_list_tool, kReadOnly, "find_by_tarnwick"},
    {"module_circular_import_list",
     "Import cycles (SCCs over `imports` edges, plus self-imports), members sorted. Edge-derived: "
     "`confidence` is a ceiling (default resolved). Optional `scope`. Bounded.",
     module_circular_import_list_schema, tools::shortcuts::module_circular_import_list_tool, kReadOnly, "find_circular_imports"},
    {"entity_coupling_hotspot_list",
     "Entities ranked by coupling (distinct fan-in + fan-out), most-coupled first. `confidence` is a ceiling "
     "(default resolved). `app_only:true` drops test-tagged/non-first-party. Optional `scope`. Bounded (limit "
     "default 20).",
     entity_coupling_hotspot_list_schema, tools::shortcuts::entity_coupling_hotspot_list_tool, kReadOnly, "find_coupling_hotspots"},
    {"entity_entry_point_list",
     "Entities tagged `entry-point`, optional `scope`. HONEST-EMPTY when the tag is not emitted \u2014 "
     "absence of signal, not absence of entry points. Bounded.",
     scoped_page_schema, tools::shortcuts::entity_entry_point_list_tool, kReadOnly, "find_entry_points"},
    {"entity_http_route_list",
     "Entities tagged `http-route`, optional `scope`. Honest-empty when route categorisation is not emitted. "
     "Bounded.",
     scoped_page_schema, tools::shortcuts::entity_http_route_list_tool, kReadOnly, "find_http_routes"},
    {"entity_data_model_list",
     "Entities tagged `data-model`, optional `scope`. Honest-empty when data-model categorisation is not "
     "emitted. Bounded.",
     scoped_page_schema, tools::shortcuts::entity_data_model_list_tool, kReadOnly, "find_data_models"},
    {"entity_test_list",
     "Entities tagged `test`, optional `scope`. Honest-empty when test categorisation is not emitted. "
     "Bounded.",
     scoped_page_schema, tools::shortcuts::entity_test_list_tool, kReadOnly, "find_tests"},
    {"entity_deprecation_list",
     "Entities tagged `deprecated`, optional `scope`. Honest-empty when deprecation categorisation is not "
     "emitted. Bounded.",
     scoped_page_schema, tools::shortcuts::entity_deprecation_list_tool, kReadOnly, "find_deprecations"},
    {"entity_todo_list",
     "Entities carrying a TODO/FIXME marker, optional `scope`. Honest-empty when TODO extraction is not "
     "emitted. Bounded.",
     scoped_page_schema, tools::shortcuts::entity_todo_list_tool, kReadOnly, "find_todos"},
    {"entity_test_caller_list",
     "The test-tagged callers of an entity. Honest-empty when test categorisation is not emitted \u2014 NOT a "
     "guarantee the entity is untested. Bounded.",
     entity_page_schema, tools::shortcuts::entity_test_caller_list_tool, kReadOnly, "what_tests_this"},
    {"entity_high_churn_list",
     "Entities ranked by git churn, optional `scope`. v1.0 does not populate churn, so this is honest-empty "
     "in practice. Bounded.",
     scoped_page_schema, tools::shortcuts::entity_high_churn_list_tool, kReadOnly, "high_churn"},
    {"entity_recent_change_list",
     "Entities changed since `since`, optional `scope`. v1.0 indexes no per-entity change time, so this is an "
     "honest no-op with a note pointing at index_diff_get. Never fabricates.",
     scoped_page_since_schema, tools::shortcuts::entity_recent_change_list_tool, kReadOnly, "recently_changed"},
    {"entity_dead_list",
     "Entities unreachable from roots, optional scope. Conservative heuristic; roots depend on plugin-emitted "
     "tags. `roots:\"auto\"` derives roots from tags (derived confidence); `app_only:true` drops "
     "test-tagged/non-first-party.",
     entity_dead_list_schema, tools::shortcuts::entity_dead_list_tool, kReadOnly, "find_dead_code"},
    {"entity_semantic_search_list",
     "Rank entities by embedding similarity to `query`, optional `scope`; disabled returns not_enabled and "
     "stale vectors are hidden.",
     entity_semantic_search_list_schema, tools::semantic::entity_semantic_search_list_tool, kReadOnly, "search_semantic"},
    {"project_finding_list",
     "List findings across the WHOLE project \u2014 no entity id needed. Each row carries its anchoring "
     "entity {id, sei, file, line} plus tool/rule/kind/severity/status. Same filters as entity_finding_list. "
     "Bounded.",
     project_finding_list_schema, tools::inspection::project_finding_list_tool, kReadOnly},
    {"entity_resolve",
     "Batch-resolve pasted dotted qualnames, Rust `::` paths, or SEIs to entity candidates; reports "
     "resolved/unresolved/ambiguous.",
     entity_resolve_schema, tools::inspection::entity_resolve_tool, kReadOnly},
    {"entity_relation_list",
     "List declared relation edges (inherits_from/decorates/implements/derives). Use direction=in for "
     "subclasses/decorated funcs/implementors.",
     entity_relation_list_schema, tools::graph::entity_relation_list_tool, kReadOnly},
}};

// Evaluated by the compiler through the static_assert below, so a blank row stops the build and
// not a running server. It tests for empty text only; a description of one space would pass.
// legacy_name is left out on purpose of the test, as an empty one is valid.
constexpr bool every_row_is_complete() {
    // The lambda describes a faulty row, and none_of asks that no such row exists. A further
    // required text column would be added with another `||`; with `&&` a row would have to lack
    // everything before it was caught.
    return std::ranges::none_of(kTools, [](const ToolEntry& tool) {
        return tool.name.empty() || tool.description.empty();
    });
}

// find_tool_entry stops at its first match, so of two rows with one name the second would be
// listed and yet could never be reached by that name. Each pair is compared once, 46 * 45 / 2 =
// 1035 comparisons, all at compile time, so the plain double loop costs nothing when the server
// runs.
constexpr bool names_are_unique() {
    // j starts one past i, so a row is never compared with itself. For the last row i is 45 and j
    // starts at 46, which ends the inner loop at once.
    for (std::size_t i = 0; i < kTools.size(); ++i)
        for (std::size_t j = i + 1; j < kTools.size(); ++j)
            if (kTools[i].name == kTools[j].name) return false;
    return true;
}

// What tools/list and the lookup by name rely on: every row is named and described, each name
// once (a row's schema and handler are references, so they are there).
static_assert(every_row_is_complete());
// Names are compared exactly, case included, just as the lookup compares them: `entity_at` and
// `Entity_at` would count as two names in both places. Legacy names are not looked at here; they
// have their own check below.
static_assert(names_are_unique());

// A legacy name maps to one tool, and never to a tool other than its own: no legacy name is
// another row's name, so a name is mapped at most once.
constexpr bool legacy_names_are_unambiguous() {
    // Unlike the loops above, the inner loop has to start from the first row again, because the
    // test is not symmetric: it sets one row's legacy name against the other's current name. If
    // entity_find, the second row, had the legacy name `entity_at`, the clash would be with the
    // row before it.
    for (const ToolEntry& tool : kTools) {
        // An empty legacy name means the tool has none. Without this skip llm_config_get and
        // llm_config_set would match each other on the empty text and the build would fail.
        if (tool.legacy_name.empty()) continue;
        // A row is told from the others by its address, so both loops must bind references; a copy
        // would have an address of its own and clash with its original. Leaving out the row itself
        // is what lets five rows, among them analyze_start and entity_at, carry a legacy name
        // equal to their current one.
        for (const ToolEntry& other : kTools)
            if (&other != &tool && (other.legacy_name == tool.legacy_name || other.name == tool.legacy_name))
                return false;
    }
    return true;
}
// canonical_tool_name takes the first row that has the legacy name, so a second one would be
// ignored without notice. In practice a retired name stays reserved: a new tool called `summary`
// does not build while entity_summary_get holds that legacy name. When a tool is renamed, its old
// name can move to the legacy column, provided that no other row uses it.
static_assert(legacy_names_are_unambiguous());

} // namespace

// A view of the static table, not a copy: it stays valid for the whole run, and its order is the
// order of the rows above. Moving a row therefore changes what callers see.
std::span<const ToolEntry> tool_entries() { return kTools; }

// Matches current names only, so a legacy name such as `callers_of` gives null. A caller that
// accepts old names converts first: canonical_tool_name turns `callers_of` into
// `entity_callers_list`, which is found here. Unknown and empty names give null as well, so the
// result must be tested before use.
const ToolEntry* find_tool_entry(std::string_view name) {
    // A plain scan of 46 rows, with the member pointer as projection so that only the name is
    // compared. The rows are in display order, not sorted by name, so a binary search would not
    // work on them.
    auto found = std::ranges::find(kTools, name, &ToolEntry::name);
    // The iterator of std::array need not be a pointer, hence `&*`. The result points into the
    // static table, so it stays valid and the caller does not own it.
    return found == kTools.end() ? nullptr : &*found;
}

// Replaces a legacy name by the current one and hands back other text unchanged: `summary` gives
// `entity_summary_get`, while `entity_find` and an unknown name come back as they are. A result is
// thus no proof that the tool exists; find_tool_entry decides that. Applying it twice is harmless,
// because a current name can only be the legacy name of its own row.
std::string_view canonical_tool_name(std::string_view name) {
    // For an empty name this search does succeed: it stops at llm_config_get, the first row
    // without a legacy name.
    auto found = std::ranges::find(kTools, name, &ToolEntry::legacy_name);
    // `||` binds tighter than `?:`, so both a failed search and an empty name return the input;
    // without the second test an empty name would turn into `llm_config_get`. A name passed
    // through still views the caller's buffer, which must outlive the result, whereas a replaced
    // one comes from the static table.
    return found == kTools.end() || name.empty() ? name : found->name;
}

} // namespace quillmark::mcp
