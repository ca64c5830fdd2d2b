/*
 * Assembles the initialize result: the protocol revision, the capabilities, the server's name and
 * version, and the instructions text. The text is joined from fixed paragraphs plus the list of
 * tools, and the write-tools flag decides both whether the gate note is included and which names
 * are listed. The result builder takes finished instructions and a finished revision, so a session
 * with its own text can share it. The functions only build values and keep no state.
 */
#include "mcp/session/initialize.h"

#include "mcp/catalogue/tool_catalogue.h"

namespace quillmark::mcp {

// Starts with a blank line because it is appended straight after the first paragraph; the later
// paragraphs do the same.
const char* const kWriteGateNote =
    "\n\nWrite-gated unless `serve.mcp.enable_write_tools: true`: `entity_summary_get`, `analyze_start`, "
    "`analyze_cancel`, `propose_guidance`, `promote_guidance`. `llm_config_set` and `semantic_config_set` stay "
    "callable and persistently edit quillmark.yaml for the next start (reconnect after changes). From this read-only "
    "session they may change providers, models, `enabled`, `allow_live_provider`, `enable_write_tools: false` and "
    "semantic `dimensions`, `timeout_seconds` and `session_token_ceiling`; they refuse `enable_write_tools: true` and "
    "any change of `openrouter_api_key_env`, `openrouter_endpoint_url` or semantic `endpoint_url` or `api_key_env`. "
    "A live LLM provider spends nothing until write tools are on, which only the user can do with `quillmark "
    "config`; a live semantic provider embeds each query through the endpoint the user set.";

namespace {

constexpr const char* kFirstParagraph =
    "Quillmark is a code-archaeology server: this project is pre-extracted into a queryable map of entities "
    "(functions, classes, modules, files), the call / reference / import edges between them, relation edges "
    "(inherits_from / decorates / implements / derives), and subsystem clusters. Ask Quillmark instead of "
    "re-reading or grepping the tree.";

// The braces are literal text for the reader: the paragraphs are concatenated and never pass
// through a formatter.
constexpr const char* kIdParagraph =
    "\n\nEntity IDs are `{plugin}:{kind}:{qualified_name}`; subsystems are `core:subsystem:{hash}`. Get an id from "
    "`entity_find` or `entity_at` and copy it verbatim; `entity_resolve` maps pasted qualnames, Rust `::` paths, "
    "and SEI tokens to identity rows \u2014 never hand-construct an id.";

constexpr const char* kDeepDiveParagraph =
    "\n\nDeep dive: the `quillmark-workflow` skill/prompt. Live counts: the `quillmark://context` resource.";

// Older revisions under which every answer of this server is still valid.
constexpr std::string_view kOlderProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

} // namespace

// Absent or non-object params, a missing or non-string protocolVersion and an unknown revision all
// give the newest one. Asking for "2025-03-26" returns that, while "1999-01-01" returns
// "2025-11-25".
std::string_view answered_protocol_version(const base::Json* params) {
    if (params == nullptr || !params->is_object()) return kProtocolVersion;
    auto asked = params->find("protocolVersion");
    if (asked == params->end() || !asked->is_string()) return kProtocolVersion;
    const auto& text = asked->get_ref<const std::string&>();
    for (std::string_view older : kOlderProtocolVersions) {
        // Returns the table's view, not one of the client's string, so the result stays valid
        // after the request is gone.
        if (text == older) return older;
    }
    return kProtocolVersion;
}

std::string instructions_text(bool enable_write_tools) {
    std::string text = kFirstParagraph;
    if (!enable_write_tools) text += kWriteGateNote;
    text += kIdParagraph;
    text += kDeepDiveParagraph;
    text += "\n\nTools: ";
    // Takes the same flag as the gate note above, so the note and the listed names describe the
    // same session.
    text += listed_tool_names(enable_write_tools);
    text += ".";
    return text;
}

base::Json initialize_result(bool offers_resources, std::string instructions, std::string_view protocol_version) {
    base::Json capabilities = base::Json::object();
    // An empty object still announces the capability; leaving the key out is what withholds it, as
    // with resources below.
    capabilities["prompts"] = base::Json::object();
    if (offers_resources) capabilities["resources"] = base::Json::object();
    capabilities["tools"] = base::Json::object();
    base::Json info = base::Json::object();
    info["name"] = kServerName;
    info["version"] = kServerVersion;
    base::Json out = base::Json::object();
    // Copied into an owned string, so the result does not depend on the lifetime of the view.
    out["protocolVersion"] = std::string(protocol_version);
    out["capabilities"] = std::move(capabilities);
    out["serverInfo"] = std::move(info);
    out["instructions"] = std::move(instructions);
    return out;
}

base::Json server_instructions(bool enable_write_tools, std::string_view protocol_version) {
    return initialize_result(true, instructions_text(enable_write_tools), protocol_version);
}

} // namespace quillmark::mcp
