// The summary cache: LLM summaries kept per entity content, prompt, model tier and guidance,
// their point read, and the writes the writer actor performs for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::cache {

struct SummaryCacheKey {
    std::string entity_id;
    std::string content_hash;
    std::string prompt_template_id;
    std::string model_tier;
    std::string guidance_fingerprint;
};

// One `summary_cache` row, in column order.
struct SummaryCacheEntry {
    std::string entity_id;
    std::string content_hash;
    std::string prompt_template_id;
    std::string model_tier;
    std::string guidance_fingerprint;
    std::string summary_json;
    double cost_usd = 0.0;
    std::int64_t tokens_input = 0;
    std::int64_t tokens_output = 0;
    std::string created_at;
    std::string last_accessed_at;
    std::int64_t caller_count = 0;
    std::int64_t fan_out = 0;
    bool stale_semantic = false;
};

// The row with exactly this key, or nothing. Reading never touches last_accessed_at.
Result<std::optional<SummaryCacheEntry>> get_summary_cache(Connection& conn, const SummaryCacheKey& key);

// Writes of the writer actor: an upsert replacing every non-key column, the refresh of
// last_accessed_at (true when a row matched), and the removal of an entity's rows.
Result<void> upsert_summary_cache(Connection& conn, const SummaryCacheEntry& entry);
Result<bool> touch_summary_cache(Connection& conn, const SummaryCacheKey& key, std::string_view last_accessed_at);
Result<std::uint64_t> invalidate_summary_cache_for_entity(Connection& conn, std::string_view entity_id);

} // namespace quillmark::storage::cache
