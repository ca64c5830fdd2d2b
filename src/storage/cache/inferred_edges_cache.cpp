// The inferred-edge cache's key text and point read.
#include "storage/cache/inferred_edges_cache.h"

#include <fmt/format.h>

namespace quillmark::storage::cache {

namespace {

// The order of the columns is a contract with the reader below, which fetches them by index 0 to
// 8; inserting or moving one means renumbering there.
constexpr std::string_view kSelectInferred =
    "SELECT caller_entity_id, caller_content_hash, model_id, prompt_version, result_json, cost_usd, token_count, "
    "created_at, last_accessed_at FROM inferred_edge_cache WHERE caller_entity_id = ?1 AND caller_content_hash = ?2 "
    "AND model_id = ?3 AND prompt_version = ?4";

} // namespace

// Because bars are not escaped, the text cannot be split back reliably: "a|b" with hash "c" and
// "a" with hash "b|c" both begin "a|b|c". The point read is unaffected, as it compares the four
// fields separately.
std::string inference_cache_key(const InferredEdgeCacheKey& k) {
    return fmt::format("{}|{}|{}|{}", k.caller_entity_id, k.caller_content_hash, k.model_id, k.prompt_version);
}

Result<std::optional<InferredEdgeCacheEntry>> get_inferred_edge_cache(Connection& conn,
                                                                      const InferredEdgeCacheKey& k) {
    auto stmt = QM_TRY(conn.prepare_cached(kSelectInferred));
    QM_TRY(stmt->bind_all(k.caller_entity_id, k.caller_content_hash, k.model_id, k.prompt_version));
    // A miss is a successful result holding an empty optional, so callers must check both the
    // result and the optional.
    if (!QM_TRY(stmt->step())) return std::optional<InferredEdgeCacheEntry>{};
    InferredEdgeCacheEntry e;
    e.caller_entity_id = QM_TRY(stmt->column_text(0));
    e.caller_content_hash = QM_TRY(stmt->column_text(1));
    e.model_id = QM_TRY(stmt->column_text(2));
    e.prompt_version = QM_TRY(stmt->column_text(3));
    e.result_json = QM_TRY(stmt->column_text(4));
    e.cost_usd = QM_TRY(stmt->column_double(5));
    e.token_count = QM_TRY(stmt->column_int64(6));
    e.created_at = QM_TRY(stmt->column_text(7));
    e.last_accessed_at = QM_TRY(stmt->column_text(8));
    return std::optional<InferredEdgeCacheEntry>{std::move(e)};
}

} // namespace quillmark::storage::cache
