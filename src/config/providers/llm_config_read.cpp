// The typed read of the `llm` section and the names of its enumerations.
#include "config/mcp_config/mcp_config_sections.h"
#include "config/yaml/yaml_decode.h"

namespace quillmark::config {
namespace {

using yaml::field;
using yaml::Spelling;

// Decodes the `llm` section from tables that pair each key with the member it fills and the reader
// for its type; yaml::read_record works through one such table per record. read_llm_section is the
// entry point and passes the nested sections to the readers above it, each with its own node and
// path, down to the attribution inside `openrouter`. The spelling tables serve the decoding of
// enumerations, and those of the two modes also give canonical_name its answers. This provider
// table holds aliases as well, so its rows do not line up with the enumerators.
constexpr std::array<Spelling<LlmProviderKind>, 10> kProviderSpellings{{
    {"open_router", LlmProviderKind::OpenRouter},
    {"openrouter", LlmProviderKind::OpenRouter},
    {"openrouter_api", LlmProviderKind::OpenRouter},
    {"codex", LlmProviderKind::CodexCli},
    {"codex_cli", LlmProviderKind::CodexCli},
    {"codex_sidecar", LlmProviderKind::CodexCli},
    {"claude_cli", LlmProviderKind::ClaudeCli},
    {"claude_code", LlmProviderKind::ClaudeCli},
    {"claude_sidecar", LlmProviderKind::ClaudeCli},
    {"recording", LlmProviderKind::Recording},
}};

// Row order is part of the contract: canonical_name uses the enumerator's value as the index, so
// the rows must follow the order of CodexSandboxMode, with one row for each mode. An alias put
// between them would shift every later name.
constexpr std::array<Spelling<CodexSandboxMode>, 3> kSandboxSpellings{{
    {"read-only", CodexSandboxMode::ReadOnly},
    {"workspace-write", CodexSandboxMode::WorkspaceWrite},
    {"danger-full-access", CodexSandboxMode::DangerFullAccess},
}};

// Bound to the order of ClaudePermissionMode in the same way, one row for each mode. The spellings
// are case-sensitive data, camel case included, and serve for both reading and naming.
constexpr std::array<Spelling<ClaudePermissionMode>, 4> kPermissionSpellings{{
    {"plan", ClaudePermissionMode::Plan},
    {"default", ClaudePermissionMode::Default},
    {"acceptEdits", ClaudePermissionMode::AcceptEdits},
    {"bypassPermissions", ClaudePermissionMode::BypassPermissions},
}};

base::Result<void> read_attribution(const yaml::Node& node, const std::string& path, OpenRouterAttributionConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"referer"}, out.referer, yaml::read_string),
        field({"title"}, out.title, yaml::read_string),
    };
    return yaml::read_record(node, path, "struct OpenRouterAttributionConfig", fields);
}

// `attribution` is a record of its own, so a lambda stands where the plain members use field(). It
// captures `out` by reference, which holds because the table is used up before this function
// returns.
base::Result<void> read_openrouter(const yaml::Node& node, const std::string& path, OpenRouterConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"endpoint_url"}, out.endpoint_url, yaml::read_string),
        field({"api_key_env"}, out.api_key_env, yaml::read_string),
        {{"attribution"}, [&](const yaml::Node& n, const std::string& p) { return read_attribution(n, p, out.attribution); }},
        field({"timeout_seconds"}, out.timeout_seconds, yaml::read_u64),
    };
    return yaml::read_record(node, path, "struct OpenRouterConfig", fields);
}

// `model` and `profile` go through the optional reader because their members can be unset, a state
// that an empty string could not stand for.
base::Result<void> read_codex(const yaml::Node& node, const std::string& path, CodexCliConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"executable"}, out.executable, yaml::read_string),
        field({"model"}, out.model, yaml::read_optional_string),
        field({"profile"}, out.profile, yaml::read_optional_string),
        field({"sandbox"}, out.sandbox, yaml::enum_reader(kSandboxSpellings)),
        field({"timeout_seconds"}, out.timeout_seconds, yaml::read_u64),
    };
    return yaml::read_record(node, path, "struct CodexCliConfig", fields);
}

// Each number reader has to match the width of its member: `timeout_seconds` is 64 bits wide and
// `max_turns` 32.
base::Result<void> read_claude(const yaml::Node& node, const std::string& path, ClaudeCliConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"executable"}, out.executable, yaml::read_string),
        field({"model"}, out.model, yaml::read_optional_string),
        field({"permission_mode"}, out.permission_mode, yaml::enum_reader(kPermissionSpellings)),
        field({"tools"}, out.tools, yaml::read_string_list),
        field({"timeout_seconds"}, out.timeout_seconds, yaml::read_u64),
        field({"max_turns"}, out.max_turns, yaml::read_u32),
        field({"no_session_persistence"}, out.no_session_persistence, yaml::read_bool),
        field({"exclude_dynamic_system_prompt_sections"}, out.exclude_dynamic_system_prompt_sections, yaml::read_bool),
    };
    return yaml::read_record(node, path, "struct ClaudeCliConfig", fields);
}

} // namespace

// The span covers the aliases too, so a provider appears once for each of its spellings;
// canonical_name gives the single name. The table has static storage, so the span stays valid for
// the whole run.
std::span<const yaml::Spelling<LlmProviderKind>> llm_provider_spellings() { return kProviderSpellings; }

// A switch rather than an index into the table, because the aliases shift the rows: CodexCli has
// the value 1, and row 1 reads "openrouter".
std::string_view canonical_name(LlmProviderKind kind) {
    switch (kind) {
    case LlmProviderKind::OpenRouter: return "openrouter";
    case LlmProviderKind::CodexCli: return "codex_cli";
    case LlmProviderKind::ClaudeCli: return "claude_cli";
    case LlmProviderKind::Recording: return "recording";
    }
    // Reached only by a value that is none of the four enumerators, such as one cast from an
    // integer.
    return "openrouter";
}

// WorkspaceWrite has the value 1 and so yields row 1, "workspace-write". There is no bounds check,
// so `mode` must be one of the declared enumerators.
std::string_view canonical_name(CodexSandboxMode mode) { return kSandboxSpellings[static_cast<size_t>(mode)].text; }

std::string_view canonical_name(ClaudePermissionMode mode) {
    return kPermissionSpellings[static_cast<size_t>(mode)].text;
}

// Members are bound directly to `out`, which is why the caller has to fill in the defaults first.
// An alias given for `provider` is not kept: "claude_code" is stored as ClaudeCli, which
// canonical_name writes back as "claude_cli". The sections of all three configurable providers are
// listed whichever one `provider` selects.
base::Result<void> read_llm_section(const yaml::Node& node, const std::string& path, LlmConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"enabled"}, out.enabled, yaml::read_bool),
        field({"provider"}, out.provider, yaml::enum_reader(kProviderSpellings)),
        field({"allow_live_provider"}, out.allow_live_provider, yaml::read_bool),
        field({"session_token_ceiling"}, out.session_token_ceiling, yaml::read_u64),
        field({"model_id"}, out.model_id, yaml::read_string),
        {{"openrouter"}, [&](const yaml::Node& n, const std::string& p) { return read_openrouter(n, p, out.openrouter); }},
        {{"codex_cli"}, [&](const yaml::Node& n, const std::string& p) { return read_codex(n, p, out.codex_cli); }},
        {{"claude_cli"}, [&](const yaml::Node& n, const std::string& p) { return read_claude(n, p, out.claude_cli); }},
        field({"recording_fixture_path"}, out.recording_fixture_path, yaml::read_optional_string),
        field({"max_inferred_edges_per_caller"}, out.max_inferred_edges_per_caller, yaml::read_u32),
        field({"cache_max_age_days"}, out.cache_max_age_days, yaml::read_u32),
    };
    return yaml::read_record(node, path, "struct LlmConfig", fields);
}

} // namespace quillmark::config
