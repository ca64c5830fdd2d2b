// Semantic search provider availability and the next step to take.
#include "config/providers/semantic_posture.h"

#include <fmt/format.h>

#include "config/mcp_config/mcp_config_checks.h"

namespace quillmark::config {

// The local provider is settled entirely inside its own branch, so neither allow_live_provider nor
// key_present can make it unavailable.
std::optional<std::string> semantic_provider_unavailable_reason(const SemanticSearchConfig& semantic, bool key_present) {
    if (!semantic.enabled) return "semantic_search.enabled is false";
    if (semantic.provider == SemanticProviderKind::LocalOpenai) {
        auto endpoint = validate_semantic_endpoint(semantic);
        if (!endpoint.ok()) return endpoint.error().message();
        return std::nullopt;
    }
    if (!semantic.allow_live_provider) return "hosted API provider requires allow_live_provider=true";
    // The dollar sign is literal and the braces are filled in: an api_key_env of OPENAI_API_KEY
    // ends the message with $OPENAI_API_KEY.
    if (!key_present) return fmt::format("hosted API provider requires non-empty ${}", semantic.api_key_env);
    return std::nullopt;
}

// The hosted vetoes come in the same order as in semantic_provider_unavailable_reason, so the step
// answers the reason given there. Enabled and allowed but with key_present false gives
// ExportApiKey, even when vectors_present is true.
SemanticNextStep semantic_next_step(const SemanticSearchConfig& semantic, bool key_present, bool vectors_present) {
    if (!semantic.enabled) return SemanticNextStep::EnableSearch;
    if (semantic.provider == SemanticProviderKind::LocalOpenai)
        return vectors_present ? SemanticNextStep::Reconnect : SemanticNextStep::StartLocalServer;
    if (!semantic.allow_live_provider) return SemanticNextStep::AllowLiveProvider;
    if (!key_present) return SemanticNextStep::ExportApiKey;
    return vectors_present ? SemanticNextStep::Reconnect : SemanticNextStep::RunAnalyze;
}

} // namespace quillmark::config
