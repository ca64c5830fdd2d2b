// Summary-cache rows: the point read by the full key and the three writes.
#include "storage/cache/summary_cache.h"

namespace quillmark::storage::cache {

namespace {

// Parameters ?1 to ?5 are the key in the order bind_key supplies it, and the columns are read back
// below by index 0 to 13. Either order can change only together with its counterpart.
constexpr std::string_view kSelectSummary =
    "SELECT entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, summary_json, cost_usd, "
    "tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out, stale_semantic FROM "
    "summary_cache WHERE entity_id = ?1 AND content_hash = ?2 AND prompt_template_id = ?3 AND model_tier = ?4 AND "
    "guidance_fingerprint = ?5";
// SQLite accepts this conflict target only if the table has a unique or primary key over exactly
// these five columns. `excluded` is the row that failed to insert, so on a conflict its values
// win, created_at included: the first creation time is not kept.
constexpr std::string_view kUpsert =
    "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
    "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out, "
    "stale_semantic) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT(entity_id, "
    "content_hash, prompt_template_id, model_tier, guidance_fingerprint) DO UPDATE SET summary_json = "
    "excluded.summary_json, cost_usd = excluded.cost_usd, tokens_input = excluded.tokens_input, tokens_output = "
    "excluded.tokens_output, created_at = excluded.created_at, last_accessed_at = excluded.last_accessed_at, "
    "caller_count = excluded.caller_count, fan_out = excluded.fan_out, stale_semantic = excluded.stale_semantic";
// The timestamp is ?6, after the key, so that bind_key can fill ?1 to ?5 here just as it does for
// the select.
constexpr std::string_view kTouch =
    "UPDATE summary_cache SET last_accessed_at = ?6 WHERE entity_id = ?1 AND content_hash = ?2 AND "
    "prompt_template_id = ?3 AND model_tier = ?4 AND guidance_fingerprint = ?5";
// Filters on the entity alone, which removes its rows for every content hash, template, tier and
// guidance fingerprint.
constexpr std::string_view kInvalidate = "DELETE FROM summary_cache WHERE entity_id = ?1";

// Shared by the select and the touch, whose statements must both number the key fields 1 to 5 in
// this order.
Result<void> bind_key(Statement& stmt, const SummaryCacheKey& k) {
    return stmt.bind_all(k.entity_id, k.content_hash, k.prompt_template_id, k.model_tier, k.guidance_fingerprint);
}

} // namespace

Result<std::optional<SummaryCacheEntry>> get_summary_cache(Connection& conn, const SummaryCacheKey& key) {
    auto stmt = QM_TRY(conn.prepare_cached(kSelectSummary));
    QM_TRY(bind_key(*stmt, key));
    // No row is a normal miss and not an error: the result succeeds with an empty optional.
    if (!QM_TRY(stmt->step())) return std::optional<SummaryCacheEntry>{};
    SummaryCacheEntry e;
    e.entity_id = QM_TRY(stmt->column_text(0));
    e.content_hash = QM_TRY(stmt->column_text(1));
    e.prompt_template_id = QM_TRY(stmt->column_text(2));
    e.model_tier = QM_TRY(stmt->column_text(3));
    e.guidance_fingerprint = QM_TRY(stmt->column_text(4));
    e.summary_json = QM_TRY(stmt->column_text(5));
    e.cost_usd = QM_TRY(stmt->column_double(6));
    e.tokens_input = QM_TRY(stmt->column_int64(7));
    e.tokens_output = QM_TRY(stmt->column_int64(8));
    e.created_at = QM_TRY(stmt->column_text(9));
    e.last_accessed_at = QM_TRY(stmt->column_text(10));
    e.caller_count = QM_TRY(stmt->column_int64(11));
    e.fan_out = QM_TRY(stmt->column_int64(12));
    // SQLite has no boolean type, so the flag is an integer; the upsert writes 1 or 0, and any
    // non-zero value reads as true.
    e.stale_semantic = QM_TRY(stmt->column_int64(13)) != 0;
    return std::optional<SummaryCacheEntry>{std::move(e)};
}

Result<void> upsert_summary_cache(Connection& conn, const SummaryCacheEntry& e) {
    auto stmt = QM_TRY(conn.prepare_cached(kUpsert));
    // Values bind by position to ?1 to ?14, so their order must follow the column list of the
    // insert. Several neighbours share a type, and the compiler would not notice a swap such as
    // tokens_input with tokens_output.
    QM_TRY(stmt->bind_all(e.entity_id, e.content_hash, e.prompt_template_id, e.model_tier, e.guidance_fingerprint,
                          e.summary_json, e.cost_usd, e.tokens_input, e.tokens_output, e.created_at,
                          e.last_accessed_at, e.caller_count, e.fan_out, std::int64_t{e.stale_semantic ? 1 : 0}));
    QM_TRY(stmt->execute());
    return base::ok();
}

// Only updates: when no row has the key, nothing is inserted and the result is false.
Result<bool> touch_summary_cache(Connection& conn, const SummaryCacheKey& key, std::string_view last_accessed_at) {
    auto stmt = QM_TRY(conn.prepare_cached(kTouch));
    QM_TRY(bind_key(*stmt, key));
    QM_TRY(stmt->bind_text(6, last_accessed_at));
    return QM_TRY(stmt->execute()) > 0;
}

// An entity without rows is not an error; the count is then 0.
Result<std::uint64_t> invalidate_summary_cache_for_entity(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kInvalidate));
    QM_TRY(stmt->bind_text(1, entity_id));
    return static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
}

} // namespace quillmark::storage::cache
