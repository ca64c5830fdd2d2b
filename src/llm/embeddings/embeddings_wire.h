// The OpenAI-compatible embeddings exchange: the request body, the reading of a reply and the
// matching of its data to the inputs by `index`, never by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "llm/embeddings/embedding_provider.h"

namespace quillmark::llm {

struct EmbeddingDatum {
    Vector embedding;
    std::uint64_t index = 0; // 0 when the reply leaves it out
};

// {"input":[...],"model":"..."}, the texts in input order.
std::string embeddings_request_body(std::span<const std::string> inputs, std::string_view model_id);

// The reply's `data`; other members are ignored. The error is the reader's plain message
// (JSON syntax with its position, or what was found where a struct, sequence or number was
// expected); callers wrap it as an InvalidResponse.
base::Result<std::vector<EmbeddingDatum>> parse_embeddings_response(std::string_view body);

// One vector per input in input order, or the InvalidResponse (not retryable) of the first
// check that fails: the count, then each datum's index and length in reply order, then a slot
// left empty. A later datum with the same index replaces an earlier one.
base::Result<std::vector<Vector>> match_embeddings(std::vector<EmbeddingDatum> data, std::size_t input_count,
                                                   std::uint64_t dimensions);

} // namespace quillmark::llm
