// The input schemas of the analyze-run, configuration and guidance tools (the status and
// summary tools take none or only an id).
#include "mcp/catalogue/tool_input_schemas.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp {

using base::Json;

// Every setting is optional; a call that names none changes nothing.
Json llm_config_set_schema() {
    // No second argument is passed, so no member is marked as required; schemas further down that
    // have mandatory members name them there. The provider list holds several spellings side by
    // side, and a spelling absent from it doesn't satisfy the schema.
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

Json semantic_config_set_schema() {
    // All members are optional here too. The dimensions and the timeout start at 1, while the
    // token ceiling also admits 0.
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

// The limit may be left out; when given, it lies between 1 and 2000.
Json index_diff_get_schema() { return object_schema(Json{{"limit", integer_schema(1, 2000)}}); }

Json propose_guidance_schema() {
    // Built apart from the object below so that a default can be added to the finished schema. In
    // JSON Schema a default is only an annotation and fills nothing in, so whatever handles the
    // call has to treat an absent scope level as `function` and an absent `pinned` as false for
    // these to hold true.
    Json scope_level = string_enum_schema({"project", "subsystem", "package", "module", "class", "function"});
    scope_level["default"] = "function";
    Json pinned = boolean_schema();
    pinned["default"] = false;
    // Only the entity and the content are mandatory. The match rules are an array of objects whose
    // members aren't described, so the schema accepts an empty array and objects of any shape;
    // checks on a rule's content can't be left to it.
    return object_schema(Json{{"entity_id", nonempty_string_schema()},
                              {"content", nonempty_string_schema()},
                              {"scope_level", std::move(scope_level)},
                              {"match_rules", Json{{"items", Json{{"type", "object"}}}, {"type", "array"}}},
                              {"name", nonempty_string_schema()},
                              {"pinned", std::move(pinned)},
                              {"expires", nonempty_string_schema()}},
                         {"entity_id", "content"});
}

Json promote_guidance_schema() {
    // The observation id is the sole member and is required, so an empty argument object doesn't
    // satisfy the schema.
    return object_schema(Json{{"observation_id", nonempty_string_schema()}}, {"observation_id"});
}

} // namespace quillmark::mcp
