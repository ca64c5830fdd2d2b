// Exact-match parsers of provider names.
#include "config/providers/provider_names.h"

#include "config/mcp_config/mcp_config_error.h"
#include "config/mcp_config/mcp_config_sections.h"

namespace quillmark::config {

base::Result<LlmProviderKind> parse_llm_provider(std::string_view name) {
    // The names a user types are the spellings the file accepts.
    for (const auto& spelling : llm_provider_spellings())
        if (name == spelling.text) return spelling.value;
    return mcp_config_error(McpConfigError::InvalidLlmProvider{std::string(name)});
}

base::Result<SemanticProviderKind> parse_semantic_provider(std::string_view name) {
    for (const auto& spelling : semantic_provider_spellings())
        if (name == spelling.text) return spelling.value;
    return mcp_config_error(McpConfigError::InvalidSemanticProvider{std::string(name)});
}

} // namespace quillmark::config
