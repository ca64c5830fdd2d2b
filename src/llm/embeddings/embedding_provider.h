// EmbeddingProvider: what semantic search and the analyze run's embedding pass need of a source
// of fixed-length vectors, one per text. Implementations hold no mutable state, so one shared
// provider may serve several callers at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "llm/embeddings/embedding_error.h"

namespace quillmark::llm {

using Vector = std::vector<float>;

class EmbeddingProvider {
public:
    virtual ~EmbeddingProvider() = default;

    virtual std::string_view name() const = 0;
    virtual const std::string& model_id() const = 0;
    // The length every vector has.
    virtual std::uint64_t dimensions() const = 0;
    // One vector per text, in the texts' order, or an error carrying an EmbeddingError. Blocks
    // the calling thread for the whole lookup.
    virtual base::Result<std::vector<Vector>> embed(std::span<const std::string> texts) const = 0;
    // The token estimate of the texts (estimate_texts_tokens).
    virtual std::uint64_t estimate_tokens(std::span<const std::string> texts) const = 0;
};

using SharedEmbeddingProvider = std::shared_ptr<const EmbeddingProvider>;

} // namespace quillmark::llm
