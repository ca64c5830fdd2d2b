// The inferred-edge cache: one LLM inference of a caller's call edges per caller content, model
// and prompt version, its point read, and the key text stored on every inferred edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::cache {

struct InferredEdgeCacheKey {
    std::string caller_entity_id;
    std::string caller_content_hash;
    std::string model_id;
    std::string prompt_version;
};

// One `inferred_edge_cache` row, in column order.
struct InferredEdgeCacheEntry {
    std::string caller_entity_id;
    std::string caller_content_hash;
    std::string model_id;
    std::string prompt_version;
    std::string result_json;
    double cost_usd = 0.0;
    std::int64_t token_count = 0;
    std::string created_at;
    std::string last_accessed_at;
};

// "caller|hash|model|prompt": the fields as they are, a bar inside one not escaped.
std::string inference_cache_key(const InferredEdgeCacheKey& key);

Result<std::optional<InferredEdgeCacheEntry>> get_inferred_edge_cache(Connection& conn,
                                                                      const InferredEdgeCacheKey& key);

} // namespace quillmark::storage::cache
