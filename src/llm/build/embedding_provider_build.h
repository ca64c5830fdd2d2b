// The embedding provider that serve and analyze build from the `semantic_search` settings:
// none when semantic search is off or no usable provider can be made (after a warning), an
// error when the settings are unusable, or the HTTP provider.
#pragma once

#include "base/errors/result.h"
#include "config/providers/semantic_search_config.h"
#include "llm/embeddings/embedding_provider.h"

namespace quillmark::llm {

inline constexpr std::string_view kProviderUnavailableWarning =
    "semantic_search.enabled=true but the embedding provider could not be constructed; search_semantic will "
    "report not_enabled";

// A null pointer for "no provider". The API key is read from the variable `api_key_env`
// names; "api" needs `allow_live_provider` and a non-blank key, "local_openai" an endpoint on
// localhost or a loopback address (context "validate local semantic embedding endpoint"). Any
// other construction failure has the context "build embedding provider: <its message>".
base::Result<SharedEmbeddingProvider> build_embedding_provider(const config::SemanticSearchConfig& settings);

} // namespace quillmark::llm
