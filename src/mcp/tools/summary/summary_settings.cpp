#include "mcp/tools/summary/summary_settings.h"

#include "llm/token_estimate.h"

namespace quillmark::mcp {

std::string summary_model_id(const McpServer& server) {
    if (!server.llm) return std::string(kDefaultSummaryModel);
    if (server.llm->provider) {
        if (auto named = server.llm->provider->model_id_for(llm::purpose_model_key(llm::LlmPurpose::Summary)))
            return *named;
    }
    return server.llm->config.model_id;
}

std::uint32_t cache_max_age_days(const McpServer& server) {
    return server.llm ? server.llm->config.cache_max_age_days : kDefaultCacheMaxAgeDays;
}

std::uint64_t estimate_tokens(std::string_view text) {
    const std::uint64_t characters = llm::scalar_count(text);
    return characters / 4 + (characters % 4 != 0 ? 1 : 0);
}

} // namespace quillmark::mcp
