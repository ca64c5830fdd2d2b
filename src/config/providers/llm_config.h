// The `llm` section of quillmark.yaml (also written `llm_policy`): whether LLM summaries and
// inferred edges may be produced, which provider answers, how each provider is reached and the
// limits on spending and caching. Every member holds its default when default-constructed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::config {

enum class LlmProviderKind { OpenRouter, CodexCli, ClaudeCli, Recording };
enum class CodexSandboxMode { ReadOnly, WorkspaceWrite, DangerFullAccess };
enum class ClaudePermissionMode { Plan, Default, AcceptEdits, BypassPermissions };

// The canonical names: "openrouter", "codex_cli", "claude_cli", "recording".
std::string_view canonical_name(LlmProviderKind kind);
// The one spelling of each mode: "read-only", "workspace-write", "danger-full-access".
std::string_view canonical_name(CodexSandboxMode mode);
// "plan", "default", "acceptEdits", "bypassPermissions".
std::string_view canonical_name(ClaudePermissionMode mode);

inline constexpr std::string_view kDefaultOpenRouterEndpoint = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kDefaultAttributionReferer = "https://github.com/quillmark/quillmark";

struct OpenRouterAttributionConfig {
    std::string referer{kDefaultAttributionReferer};
    std::string title = "Quillmark";
    bool operator==(const OpenRouterAttributionConfig&) const = default;
};

struct OpenRouterConfig {
    std::string endpoint_url{kDefaultOpenRouterEndpoint};
    std::string api_key_env = "OPENROUTER_API_KEY";
    OpenRouterAttributionConfig attribution;
    uint64_t timeout_seconds = 300;
    bool operator==(const OpenRouterConfig&) const = default;
};

struct CodexCliConfig {
    std::string executable = "codex";
    std::optional<std::string> model;
    std::optional<std::string> profile;
    CodexSandboxMode sandbox = CodexSandboxMode::ReadOnly;
    uint64_t timeout_seconds = 300;
    bool operator==(const CodexCliConfig&) const = default;
};

struct ClaudeCliConfig {
    std::string executable = "claude";
    std::optional<std::string> model;
    ClaudePermissionMode permission_mode = ClaudePermissionMode::Plan;
    std::vector<std::string> tools;
    uint64_t timeout_seconds = 300;
    uint32_t max_turns = 2;
    bool no_session_persistence = true;
    bool exclude_dynamic_system_prompt_sections = true;
    bool operator==(const ClaudeCliConfig&) const = default;
};

struct LlmConfig {
    bool enabled = false;
    LlmProviderKind provider = LlmProviderKind::OpenRouter;
    bool allow_live_provider = false;
    uint64_t session_token_ceiling = 1000000;
    std::string model_id = "anthropic/claude-sonnet-4.6";
    OpenRouterConfig openrouter;
    CodexCliConfig codex_cli;
    ClaudeCliConfig claude_cli;
    std::optional<std::string> recording_fixture_path;
    uint32_t max_inferred_edges_per_caller = 8;
    uint32_t cache_max_age_days = 180;
    bool operator==(const LlmConfig&) const = default;
};

} // namespace quillmark::config
