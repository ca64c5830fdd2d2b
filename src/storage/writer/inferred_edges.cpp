// Writing one inference's call edges with its cache row, as one transaction.
#include "storage/writer/inferred_edges.h"

#include "base/json/json.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/writer_contract.h"

namespace quillmark::storage::writer {

namespace {

// Stores one inference result together with the call edges drawn from it. insert_inferred_edges
// wraps write_all in a savepoint, so an error at a late edge also undoes the cache row and the
// deletions made before it. The four cache columns of the conflict target also form the key that
// decides which older inferred edges of the caller are dropped.
constexpr std::string_view kUpsertCache =
    "INSERT INTO inferred_edge_cache ( caller_entity_id, caller_content_hash, model_id, prompt_version, result_json, "
    "cost_usd, token_count, created_at, last_accessed_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON "
    "CONFLICT(caller_entity_id, caller_content_hash, model_id, prompt_version) DO UPDATE SET result_json = "
    "excluded.result_json, cost_usd = excluded.cost_usd, token_count = excluded.token_count, created_at = "
    "excluded.created_at, last_accessed_at = excluded.last_accessed_at";
// An edge without a cache key extracts as NULL, and NULL <> ?2 would never select it; COALESCE
// turns it into text that can be compared. json_extract raises an error on malformed JSON.
constexpr std::string_view kDropOtherInferences =
    "DELETE FROM edges WHERE kind = 'calls' AND from_id = ?1 AND confidence = 'inferred' AND "
    "COALESCE(json_extract(properties, '$.inference_cache_key'), '') <> ?2";
constexpr std::string_view kOutranked =
    "SELECT EXISTS ( SELECT 1 FROM edges WHERE kind = 'calls' AND from_id = ?1 AND to_id = ?2 AND confidence IN "
    "('resolved', 'ambiguous') )";
constexpr std::string_view kInsertInferred =
    "INSERT OR IGNORE INTO edges ( kind, from_id, to_id, confidence, properties, source_file_id, source_byte_start, "
    "source_byte_end ) VALUES ('calls', ?1, ?2, 'inferred', ?3, ?4, ?5, ?6)";

Result<void> check_edge(Connection& conn, const InferredEdge& e) {
    if (e.from_id.empty() || e.to_id.empty())
        return protocol_error("InsertInferredEdges requires non-empty from_id and to_id");
    // The end is exclusive: 10 to 11 is one byte and passes, 10 to 10 is empty and is refused.
    if (e.source_byte_start < 0 || e.source_byte_start >= e.source_byte_end)
        return protocol_error("InsertInferredEdges requires a non-empty source byte range");
    // The text is stored as given and read back by json_extract in kDropOtherInferences, so
    // malformed JSON let in here could make a later delete for the same caller fail.
    if (!base::parse_json(e.properties_json).ok())
        return protocol_error("InsertInferredEdges properties_json must be valid JSON");
    return check_source_file_anchor(conn, e.source_file_id, "InsertInferredEdges source_file_id");
}

// True when a resolved or ambiguous edge of the pair exists: it outranks an inferred one.
Result<bool> outranked(Connection& conn, const InferredEdge& e) {
    auto stmt = QM_TRY(conn.prepare_cached(kOutranked));
    QM_TRY(stmt->bind_all(e.from_id, e.to_id));
    if (!QM_TRY(stmt->step())) return false;
    return QM_TRY(stmt->column_int64(0)) != 0;
}

// With no edges the cache row is still written and the caller's edges of other keys still go; the
// reply is then zero for both counts.
Result<InferredEdgesOutcome> write_all(Connection& conn, const cache::InferredEdgeCacheEntry& c,
                                       std::span<const InferredEdge> edges) {
    {
        auto stmt = QM_TRY(conn.prepare_cached(kUpsertCache));
        QM_TRY(stmt->bind_all(c.caller_entity_id, c.caller_content_hash, c.model_id, c.prompt_version, c.result_json,
                              c.cost_usd, c.token_count, c.created_at, c.last_accessed_at));
        QM_TRY(stmt->execute());
    }
    // Edges already stored under this same key survive the delete below, so repeating an inference
    // leaves them in place.
    const std::string key = cache::inference_cache_key(
        cache::InferredEdgeCacheKey{c.caller_entity_id, c.caller_content_hash, c.model_id, c.prompt_version});
    {
        auto stmt = QM_TRY(conn.prepare_cached(kDropOtherInferences));
        QM_TRY(stmt->bind_all(c.caller_entity_id, key));
        QM_TRY(stmt->execute());
    }
    InferredEdgesOutcome outcome;
    for (const InferredEdge& e : edges) {
        // Checked before the ranking, so an invalid edge fails the whole command even if it would
        // have been skipped.
        QM_TRY(check_edge(conn, e));
        if (QM_TRY(outranked(conn, e))) {
            ++outcome.skipped;
            continue;
        }
        auto stmt = QM_TRY(conn.prepare_cached(kInsertInferred));
        QM_TRY(stmt->bind_all(e.from_id, e.to_id, e.properties_json, e.source_file_id, e.source_byte_start,
                              e.source_byte_end));
        // An ignored insert changes no row and adds 0, so a pair already stored as inferred counts
        // as neither inserted nor skipped. Two equal new edges and one outranked edge give
        // inserted 1, skipped 1.
        outcome.inserted += static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
    }
    return outcome;
}

} // namespace

Result<InferredEdgesOutcome> insert_inferred_edges(Connection& conn, const cache::InferredEdgeCacheEntry& entry,
                                                   std::span<const InferredEdge> edges) {
    return in_savepoint(conn, [&] { return write_all(conn, entry, edges); });
}

} // namespace quillmark::storage::writer
