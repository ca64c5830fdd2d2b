// Construction checks and the embeddings lookup of HttpEmbeddingProvider.
#include "llm/embeddings/http_embedding_provider.h"

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "llm/core/token_estimate.h"
#include "llm/embeddings/embeddings_wire.h"
#include "llm/remote/endpoint_url.h"
#include "llm/remote/http_post.h"

namespace quillmark::llm {
namespace {

// Serves embeddings over one HTTP POST per call. Settings are checked once in create, so embed can
// rely on a non-blank model, non-zero dimensions and timeout, and a key that is either absent or
// not blank. embed then resolves the target, sends the texts, sorts failures into EmbeddingError
// variants and hands a good reply to the wire functions for reading and matching.
constexpr std::string_view kEmbeddingsPath = "embeddings"; // under the endpoint

using E = EmbeddingError;

constexpr std::size_t kStatusBodyChars = 500;

base::Error invalid_config(std::string message) { return embedding_error(E::InvalidConfig{std::move(message)}); }

} // namespace

base::Result<std::unique_ptr<HttpEmbeddingProvider>> HttpEmbeddingProvider::create(HttpEmbeddingSettings settings,
                                                                                     bool live) {
    if (!live) return embedding_error(E::LiveProviderNotAllowed{});
    if (base::trim_unicode_whitespace(settings.model_id).empty())
        return invalid_config("embedding model_id must not be blank");
    if (settings.dimensions == 0) return invalid_config("embedding dimensions must be greater than zero");
    if (settings.timeout_seconds == 0) return invalid_config("embedding timeout_seconds must be greater than zero");
    // A blank key counts as no key. This comes before the clear-text check, so a blank key cannot
    // cause a rejection there, and embed then sends no authorization header.
    if (settings.api_key && base::trim_unicode_whitespace(*settings.api_key).empty()) settings.api_key.reset();
    if (settings.api_key && key_would_travel_in_clear(settings.endpoint_url))
        return invalid_config(std::string(kKeyInClearMessage));
    return std::unique_ptr<HttpEmbeddingProvider>(new HttpEmbeddingProvider(std::move(settings)));
}

std::string HttpEmbeddingProvider::request_url(std::string_view endpoint_url) {
    return endpoint_path_url(endpoint_url, kEmbeddingsPath);
}

std::uint64_t HttpEmbeddingProvider::estimate_tokens(std::span<const std::string> texts) const {
    // Texts are rounded separately: one of 5 scalar values gives 2 and an empty one gives 1, so
    // the pair costs 3.
    return estimate_texts_tokens(texts);
}

base::Result<std::vector<Vector>> HttpEmbeddingProvider::embed(std::span<const std::string> texts) const {
    // No texts means no request and an empty result.
    if (texts.empty()) return std::vector<Vector>();

    auto target = post_target(m_settings.endpoint_url, kEmbeddingsPath);
    if (!target.ok()) return embedding_error(E::Http{target.error().joined(), true});

    HttpPostRequest request;
    request.url = std::move(target->url);
    request.headers.push_back({"content-type", "application/json"});
    if (m_settings.api_key) request.headers.push_back({"authorization", fmt::format("Bearer {}", *m_settings.api_key)});
    request.body = embeddings_request_body(texts, m_settings.model_id);
    request.timeout_seconds = m_settings.timeout_seconds;
    request.direct = target->direct;

    auto sent = http_post(request);
    if (!sent.ok()) {
        return embedding_error(E::Http{sent.error().message(), post_failure_retryable(sent.error())});
    }
    const std::string body = base::utf8::lossy(sent->body);
    const long status = sent->status;
    if (status < 200 || status > 299) {
        // Rate limiting and server errors may pass, so 429 and 503 are marked retryable; 401 or an
        // unfollowed 302 is not.
        const bool retryable = status == 429 || (status >= 500 && status <= 599);
        return embedding_error(
            E::Provider{static_cast<std::uint16_t>(status), std::string(first_scalars(body, kStatusBodyChars)), retryable});
    }
    auto data = parse_embeddings_response(body);
    // An unreadable body is marked retryable, unlike a readable one whose count, indices or
    // lengths do not fit, which match_embeddings reports as not retryable.
    if (!data.ok()) return embedding_error(E::InvalidResponse{data.error().message(), true});
    return match_embeddings(std::move(*data), texts.size(), m_settings.dimensions);
}

} // namespace quillmark::llm
