/*
 * Scores stored vectors against a query vector and orders the matches. `rank_embeddings` drives
 * the scan: each sidecar row passes the scope test, then a check of its content hash against the
 * index, and only then reaches `cosine`. The survivors are kept as id and score, and `sort_hits`
 * orders them once the scan is over.
 */
#include "mcp/tools/semantic/semantic_rank.h"

#include <algorithm>
#include <cmath>

#include "storage/embeddings/embeddings.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::semantic {

// For (1, 0) and (1, 1) the sums are 1, 1 and 2, giving 1 / (1 * 1.414), about 0.707.
std::optional<float> cosine(std::span<const float> query, std::span<const float> stored) {
    if (query.empty() || query.size() != stored.size()) return std::nullopt;
    float dot = 0, qq = 0, vv = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        dot += query[i] * stored[i];
        qq += query[i] * query[i];
        vv += stored[i] * stored[i];
    }
    // A zero vector has no direction, and dividing by its length would give NaN.
    if (qq == 0 || vv == 0) return std::nullopt;
    return dot / (std::sqrt(qq) * std::sqrt(vv));
}

void sort_hits(std::vector<SemanticHit>& hits) {
    std::sort(hits.begin(), hits.end(), [](const SemanticHit& a, const SemanticHit& b) {
        const bool a_nan = std::isnan(a.score);
        const bool b_nan = std::isnan(b.score);
        // With exactly one NaN, `a` goes first when `b` is the NaN.
        if (a_nan != b_nan) return b_nan;
        if (!a_nan && a.score != b.score) return a.score > b.score;
        return a.entity_id < b.entity_id;
    });
}

storage::Result<RankedHits> rank_embeddings(storage::Connection& index, storage::Connection& sidecar,
                                            std::string_view model_id, std::span<const float> query,
                                            const std::function<bool(std::string_view)>* in_scope,
                                            std::uint64_t scan_cap) {
    RankedHits ranked;
    // Rows come in entity-id order, so the current hash of the previous entity is all the
    // memo a scan needs for each entity to be read once.
    std::optional<std::string> memo_id;
    std::optional<std::string> memo_hash;
    ranked.scan_truncated = QM_TRY(storage::embeddings::visit_embeddings_for_model(
        sidecar, model_id, scan_cap, [&](const storage::embeddings::EmbeddingRowView& row) -> storage::Result<void> {
            // Scope is tested first, so a row outside it costs no read of the index.
            if (in_scope != nullptr && !(*in_scope)(row.entity_id)) return base::ok();
            if (memo_id != row.entity_id) {
                memo_hash = QM_TRY(storage::query::entity_content_hash(index, row.entity_id));
                memo_id = std::string(row.entity_id);
            }
            // An entity without a current hash is skipped like one whose hash has changed.
            if (!memo_hash || *memo_hash != row.content_hash) return base::ok();
            auto score = cosine(query, row.vector);
            if (score) ranked.hits.push_back(SemanticHit{std::string(row.entity_id), *score});
            return base::ok();
        }));
    sort_hits(ranked.hits);
    return ranked;
}

} // namespace quillmark::mcp::tools::semantic
