// The fixed messages of EmbeddingError.
#include "llm/embeddings/embedding_error.h"

#include <fmt/format.h>

namespace quillmark::llm {

// Turns whichever variant is held into text and a retry hint by testing the alternatives in turn.
// Only Http, Provider and InvalidResponse store a flag, set by whoever builds the error; the other
// four describe setup or fixture problems and report no retry.
std::string EmbeddingError::message() const {
    if (const auto* e = get<MissingRecording>())
        return fmt::format("recording fixture has no embedding for text on model {}", e->model_id);
    if (is<LiveProviderNotAllowed>()) return "live embedding provider requires explicit opt-in";
    if (is<MissingApiKey>()) return "live embedding provider requires an API key";
    if (const auto* e = get<Http>()) return fmt::format("live embedding HTTP request failed: {}", e->message);
    if (const auto* e = get<Provider>())
        return fmt::format("live embedding provider returned status {}: {}", e->status, e->message);
    if (const auto* e = get<InvalidResponse>()) return fmt::format("invalid live embedding response: {}", e->message);
    // The one alternative left after the tests above. A new variant needs its own branch before
    // this line, or std::get throws std::bad_variant_access.
    const auto& e = std::get<InvalidConfig>(value);
    return fmt::format("invalid embedding provider configuration: {}", e.message);
}

bool EmbeddingError::retryable() const {
    if (const auto* e = get<Http>()) return e->retryable;
    if (const auto* e = get<Provider>()) return e->retryable;
    if (const auto* e = get<InvalidResponse>()) return e->retryable;
    return false;
}

} // namespace quillmark::llm
