// The `semantic_search` section of quillmark.yaml: whether entity embeddings are computed and
// searched, which OpenAI-compatible endpoint serves them and how much embedding work may be
// spent. Every member holds its default when default-constructed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark::config {

enum class SemanticProviderKind { Api, LocalOpenai };

// The canonical names: "api", "local_openai".
std::string_view canonical_name(SemanticProviderKind kind);

inline constexpr std::string_view kDefaultOpenAiEndpoint = "https://api.openai.com/v1";

struct SemanticSearchConfig {
    bool enabled = false;
    SemanticProviderKind provider = SemanticProviderKind::Api;
    bool allow_live_provider = false;
    std::string model_id = "text-embedding-3-small";
    uint64_t dimensions = 1536;
    std::string endpoint_url{kDefaultOpenAiEndpoint};
    std::string api_key_env = "OPENAI_API_KEY";
    uint64_t timeout_seconds = 60;
    uint64_t session_token_ceiling = 5000000;
    bool operator==(const SemanticSearchConfig&) const = default;
};

} // namespace quillmark::config
