// Exact-match parsers of provider names.
#include "config/provider_names.h"

#include <array>
#include <utility>

#include "config/mcp_config_error.h"

namespace quillmark::config {
namespace {

// Turns provider names into their kinds by scanning a fixed table for each family, with several
// names leading to one kind. The names here match those of kProviderSpellings, which the `llm`
// section is read with, so a new name belongs in both. The array size has to equal the number of
// rows: a spare row would hold an empty name, and an empty input would then match it as
// OpenRouter.
constexpr std::array<std::pair<std::string_view, LlmProviderKind>, 10> kLlmNames{{
    {"openrouter", LlmProviderKind::OpenRouter},
    {"open_router", LlmProviderKind::OpenRouter},
    {"openrouter_api", LlmProviderKind::OpenRouter},
    {"codex_cli", LlmProviderKind::CodexCli},
    {"codex", LlmProviderKind::CodexCli},
    {"codex_sidecar", LlmProviderKind::CodexCli},
    {"claude_cli", LlmProviderKind::ClaudeCli},
    {"claude_code", LlmProviderKind::ClaudeCli},
    {"claude_sidecar", LlmProviderKind::ClaudeCli},
    {"recording", LlmProviderKind::Recording},
}};

constexpr std::array<std::pair<std::string_view, SemanticProviderKind>, 6> kSemanticNames{{
    {"api", SemanticProviderKind::Api},
    {"openai", SemanticProviderKind::Api},
    {"openai_api", SemanticProviderKind::Api},
    {"local_openai", SemanticProviderKind::LocalOpenai},
    {"local", SemanticProviderKind::LocalOpenai},
    {"openai_local", SemanticProviderKind::LocalOpenai},
}};

} // namespace

// Compares byte for byte, without trimming or case folding: "codex" gives CodexCli, while "Codex"
// ends in the error.
base::Result<LlmProviderKind> parse_llm_provider(std::string_view name) {
    for (const auto& [text, kind] : kLlmNames)
        if (name == text) return kind;
    // The error takes its own copy of the name, since the view may not outlive the caller's text.
    return mcp_config_error(McpConfigError::InvalidLlmProvider{std::string(name)});
}

// A plain "openai" means Api here; LocalOpenai needs a name with "local" in it.
base::Result<SemanticProviderKind> parse_semantic_provider(std::string_view name) {
    for (const auto& [text, kind] : kSemanticNames)
        if (name == text) return kind;
    return mcp_config_error(McpConfigError::InvalidSemanticProvider{std::string(name)});
}

} // namespace quillmark::config
