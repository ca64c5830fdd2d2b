// HttpEmbeddingProvider: embeddings from an OpenAI-compatible endpoint, hosted or local, one
// POST to "<endpoint>/embeddings" per batch, each over a client of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "llm/embeddings/embedding_provider.h"

namespace quillmark::llm {

struct HttpEmbeddingSettings {
    std::string model_id; // sent and reported as given, not trimmed
    std::string endpoint_url;
    std::optional<std::string> api_key;
    std::uint64_t dimensions = 0;
    std::uint64_t timeout_seconds = 0;
};

class HttpEmbeddingProvider final : public EmbeddingProvider {
public:
    // Checks, first failure deciding: `live` false is LiveProviderNotAllowed; a blank model id,
    // zero dimensions or a zero time-out is InvalidConfig. An API key blank after trimming is
    // dropped. An API key is never sent in clear: with a key, an http endpoint must be on
    // localhost or a loopback address (InvalidConfig otherwise).
    static base::Result<std::unique_ptr<HttpEmbeddingProvider>> create(HttpEmbeddingSettings settings, bool live);

    std::string_view name() const override { return "api"; }
    const std::string& model_id() const override { return m_settings.model_id; }
    std::uint64_t dimensions() const override { return m_settings.dimensions; }
    base::Result<std::vector<Vector>> embed(std::span<const std::string> texts) const override;
    std::uint64_t estimate_tokens(std::span<const std::string> texts) const override;

    // The endpoint without its trailing slashes, followed by "/embeddings".
    static std::string request_url(std::string_view endpoint_url);
    bool has_api_key() const { return m_settings.api_key.has_value(); }

private:
    explicit HttpEmbeddingProvider(HttpEmbeddingSettings settings) : m_settings(std::move(settings)) {}
    HttpEmbeddingSettings m_settings;
};

} // namespace quillmark::llm
