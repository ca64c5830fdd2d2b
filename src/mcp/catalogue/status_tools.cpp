// The status, summary, analyze-run, configuration and guidance tools of the catalogue: the
// seven tools that are not read-only are all here.
#include "mcp/catalogue/tool_entries.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp::tool_entries {
namespace {

using base::Json;

// Every setting is optional; a call that names none changes nothing.
Json llm_config_set_schema() {
    // Calling object_schema without a required list leaves "required" out, so `{}` is valid, while
    // the closed object still refuses a misspelled setting. The provider spellings are listed as
    // they are accepted and none is mapped onto another here, so code that reads the value has to
    // handle each of the ten.
    return object_schema(Json{{"enabled", boolean_schema()},
                              {"provider", string_enum_schema({"openrouter", "open_router", "openrouter_api", "codex_cli",
                                                               "codex", "codex_sidecar", "claude_cli", "claude_code",
                                                               "claude_sidecar", "recording"})},
                              {"allow_live_provider", boolean_schema()},
                              {"enable_write_tools", boolean_schema()},
                              {"model_id", nonempty_string_schema()},
                              {"codex_model", nonempty_string_schema()},
                              {"claude_model", nonempty_string_schema()},
                              {"openrouter_api_key_env", nonempty_string_schema()},
                              {"openrouter_endpoint_url", nonempty_string_schema()}});
}

// As with the LLM settings, nothing is required and undeclared names are refused.
Json semantic_config_set_schema() {
    // The integer bounds differ on purpose of range: dimensions and timeout_seconds start at 1,
    // session_token_ceiling also takes 0. The one-argument integer_schema writes no "maximum", so
    // none of the three has an upper bound in the schema.
    return object_schema(Json{{"enabled", boolean_schema()},
                              {"provider", string_enum_schema({"api", "openai", "openai_api", "local_openai", "local",
                                                               "openai_local"})},
                              {"allow_live_provider", boolean_schema()},
                              {"model_id", nonempty_string_schema()},
                              {"dimensions", integer_schema(1)},
                              {"endpoint_url", nonempty_string_schema()},
                              {"api_key_env", nonempty_string_schema()},
                              {"timeout_seconds", integer_schema(1)},
                              {"session_token_ceiling", integer_schema(0)}});
}

// `analyze_status_get` and `analyze_cancel` both name the run `analyze_start` returned.
Json run_id_schema() { return object_schema(Json{{"run_id", nonempty_string_schema()}}, {"run_id"}); }

// The range is built inline because it is wider than the shared limits: 2000 here against 200 in
// catalogue_limit_schema and 100 in graph_limit_schema. `limit` may be left out, and the schema
// names no default for it.
Json index_diff_get_schema() { return object_schema(Json{{"limit", integer_schema(1, 2000)}}); }

// Only entity_id and content are required. The two properties with a default are built first as
// locals, because the shared builders return no "default" member.
Json propose_guidance_schema() {
    Json scope_level = string_enum_schema({"project", "subsystem", "package", "module", "class", "function"});
    // In JSON Schema a default is an annotation: it tells the client what an omitted value means
    // but fills nothing in. The code that reads scope_level must apply "function" itself, and the
    // two have to be changed together.
    scope_level["default"] = "function";
    Json pinned = boolean_schema();
    pinned["default"] = false;
    // The items of match_rules are declared only as objects, without properties or
    // additionalProperties, so their members are open although the outer object is closed.
    // scope_level and pinned are moved from here and must not be read afterwards.
    return object_schema(Json{{"entity_id", nonempty_string_schema()},
                              {"content", nonempty_string_schema()},
                              {"scope_level", std::move(scope_level)},
                              {"match_rules", Json{{"items", Json{{"type", "object"}}}, {"type", "array"}}},
                              {"name", nonempty_string_schema()},
                              {"pinned", std::move(pinned)},
                              {"expires", nonempty_string_schema()}},
                         {"entity_id", "content"});
}

// Takes the identifier of the observation to promote and nothing else; an entity_id passed along
// with it would be an undeclared argument.
Json promote_guidance_schema() {
    return object_schema(Json{{"observation_id", nonempty_string_schema()}}, {"observation_id"});
}

} // namespace

// Each entry holds views of string literals and a function pointer, so it is constant-initialised;
// constinit turns a change that would need run-time initialisation into a compile error. Other
// static initialisers can therefore read an entry whatever the order of the sources. A
// namespace-scope const is internal by default: the extern declaration in tool_entries.h is what
// lets other sources link to it.
constinit const ToolEntry entity_summary_get{
    "entity_summary_get",
    "On-demand cached LLM summary for one entity (leaf scope: module summaries do not aggregate members). "
    "Non-JSON LLM output degrades to a cached deterministic structural fallback, so a retry is a cache hit, "
    "not a re-billed failure.",
    tool_schema_id_only};

// The no-argument schema is a closed object with empty properties, so `{}` is valid and any member
// at all is undeclared.
constinit const ToolEntry project_status_get{
    "project_status_get",
    "Deterministic diagnostics: repo root, db path, latest run, entity/edge/finding counts, index staleness, "
    "per-plugin counts, LLM policy, and the resolved Brindlet endpoint.",
    tool_schema_no_arguments};

constinit const ToolEntry llm_config_get{
    "llm_config_get",
    "Read LLM/provider/live and MCP write-tool config.",
    tool_schema_no_arguments};

// The builder is local to this source, but its address in the entry lets other code call it
// through input_schema.
constinit const ToolEntry llm_config_set{
    "llm_config_set",
    "Update LLM/provider/live/write-tool config in quillmark.yaml; reconnect.",
    llm_config_set_schema};

constinit const ToolEntry semantic_config_get{
    "semantic_config_get",
    "Read semantic-search config and sidecar diagnostics.",
    tool_schema_no_arguments};

constinit const ToolEntry semantic_config_set{
    "semantic_config_set",
    "Update semantic-search config in quillmark.yaml; rerun analyze.",
    semantic_config_set_schema};

// Shares the id-only schema with entity_summary_get, so the same arguments object can be sent
// first to the preview and then to the paid call.
constinit const ToolEntry entity_summary_preview_cost_get{
    "entity_summary_preview_cost_get",
    "Preview what entity_summary_get would cost BEFORE spending: cache_status (hit | expired | miss), real "
    "cost on a hit, an estimate on a miss, and live_spend_would_occur. A disabled LLM is reported distinctly "
    "from a cache miss. Never invokes the provider.",
    tool_schema_id_only};

constinit const ToolEntry analyze_start{
    "analyze_start",
    "Start a background `quillmark analyze` run; returns run_id immediately (runs can take minutes). One run "
    "per project (cross-process lock). Poll analyze_status_get; stop via analyze_cancel. No arguments.",
    tool_schema_no_arguments};

constinit const ToolEntry analyze_status_get{
    "analyze_status_get",
    "A run's live status: queued | running | completed | failed | cancelled | skipped_no_plugins, with "
    "phase, current plugin/file, processed/total files, heartbeat, and progress_observed=false when the "
    "heartbeat is stale (run may be wedged).",
    run_id_schema};

constinit const ToolEntry analyze_cancel{
    "analyze_cancel",
    "Cancel a running analyze: SIGKILLs the run's process group (plugin + pyright) and marks the run "
    "cancelled \u2014 never left dangling as running. Idempotent. Partial work already written is kept.",
    run_id_schema};

// Adjacent literals are joined with nothing between them, so each piece but the last must carry
// its own trailing space; without it the text would read "dirtyworking-tree".
constinit const ToolEntry index_diff_get{
    "index_diff_get",
    "Drift since the last analyze: analyzed commit vs git HEAD, indexed files modified/missing, dirty "
    "working-tree files touching indexed paths, plugin skip/drop counters. overall: fresh | drift | unknown "
    "| never_analyzed. Entity-level diff is unavailable in v0.1.",
    index_diff_get_schema};

constinit const ToolEntry propose_guidance{
    "propose_guidance",
    "Propose a guidance sheet by creating a Brindlet observation. Deliberately inert: nothing enters "
    "summaries until an operator promotes it (promote_guidance or the CLI).",
    propose_guidance_schema};

constinit const ToolEntry promote_guidance{
    "promote_guidance",
    "Promote a reviewed Brindlet observation from propose_guidance into a local guidance sheet. This "
    "operator action is the anti-poisoning boundary.",
    promote_guidance_schema};

} // namespace quillmark::mcp::tool_entries
