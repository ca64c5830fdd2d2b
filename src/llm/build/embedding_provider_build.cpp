// The rules by which the `semantic_search` settings become an embedding provider.
#include "llm/build/embedding_provider_build.h"

#include <fmt/format.h>

#include "base/log/log.h"
#include "config/mcp_config/env_value.h"
#include "config/mcp_config/mcp_config_checks.h"
#include "llm/embeddings/http_embedding_provider.h"

namespace quillmark::llm {
namespace {

// Turns the settings into a provider in one pass: a disabled section ends it at once, then the
// "api" and local kinds each go through their own gate before one shared HTTP construction. A
// refused gate logs a warning and still succeeds with a null pointer, so a caller has to test the
// pointer as well as the result.
constexpr std::string_view kEmbeddingTarget = "quillmark_core::embedding_provider";

SharedEmbeddingProvider no_provider(const EmbeddingError& why) {
    base::log::warn(kEmbeddingTarget, kProviderUnavailableWarning, {{"error", why.message()}});
    return nullptr;
}

} // namespace

base::Result<SharedEmbeddingProvider> build_embedding_provider(const config::SemanticSearchConfig& settings) {
    if (!settings.enabled) return SharedEmbeddingProvider();
    std::optional<std::string> api_key = config::env_text(settings.api_key_env);
    if (settings.provider == config::SemanticProviderKind::Api) {
        // Permission is tested before the key, so when both are lacking the warning names the
        // permission.
        if (!settings.allow_live_provider) return no_provider(EmbeddingError::LiveProviderNotAllowed{});
        if (!config::env_has_non_blank_value(settings.api_key_env)) return no_provider(EmbeddingError::MissingApiKey{});
    } else {
        // A local endpoint that fails its check is an error and not a warning; a missing key does
        // not stop this branch.
        QM_TRY_CTX(config::validate_semantic_endpoint(settings), "validate local semantic embedding endpoint");
    }
    auto built = HttpEmbeddingProvider::create(
        HttpEmbeddingSettings{
            .model_id = settings.model_id,
            .endpoint_url = settings.endpoint_url,
            .api_key = std::move(api_key),
            .dimensions = settings.dimensions,
            .timeout_seconds = settings.timeout_seconds,
        },
        true);
    if (built.ok()) return SharedEmbeddingProvider(std::move(*built));
    const auto* why = built.error().find<EmbeddingError>();
    // The constructor can report the same two refusals as the gates above, and they get the same
    // warning and null pointer. An error that holds no EmbeddingError leaves `why` null and falls
    // through to the failure below.
    if (why != nullptr && (why->is<EmbeddingError::LiveProviderNotAllowed>() || why->is<EmbeddingError::MissingApiKey>()))
        return no_provider(*why);
    return base::fail(fmt::format("build embedding provider: {}", built.error().message()));
}

} // namespace quillmark::llm
