// The ranking behind semantic search: one pass over the sidecar's vectors of a model, each row
// scored as it comes and only (entity id, score) kept, stale vectors (whose content hash is no
// longer the entity's) and vectors out of scope or of another length skipped, then one total
// order over the hits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::semantic {

// Vectors read from the sidecar per call, stale ones included.
inline constexpr std::uint64_t kSemanticScanCap = 200'000;

struct SemanticHit {
    std::string entity_id;
    float score = 0;
};

struct RankedHits {
    std::vector<SemanticHit> hits; // best first
    bool scan_truncated = false;
};

// The cosine of the two vectors in single precision, sums in index order; nothing when either
// is empty, their lengths differ or either has no length.
std::optional<float> cosine(std::span<const float> query, std::span<const float> stored);

// Higher scores first, NaN after every number, equal scores by entity id in byte order: a total
// order, as std::sort needs.
void sort_hits(std::vector<SemanticHit>& hits);

// `in_scope` null means the whole project. A storage failure of the scan or of a freshness
// lookup ends the ranking with it.
storage::Result<RankedHits> rank_embeddings(storage::Connection& index, storage::Connection& sidecar,
                                            std::string_view model_id, std::span<const float> query,
                                            const std::function<bool(std::string_view)>* in_scope,
                                            std::uint64_t scan_cap = kSemanticScanCap);

} // namespace quillmark::mcp::tools::semantic
