// LLM-inferred call edges of one caller, written with their cache row: edges of another
// inference are removed, and a resolved or ambiguous edge of the same pair outranks an inferred one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "storage/cache/inferred_edges_cache.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

struct InferredEdge {
    std::string from_id;
    std::string to_id;
    std::string properties_json; // carries "inference_cache_key"
    std::optional<std::string> source_file_id;
    std::int64_t source_byte_start = 0;
    std::int64_t source_byte_end = 0;
};

struct InferredEdgesOutcome {
    std::uint64_t inserted = 0;
    std::uint64_t skipped = 0;
    bool operator==(const InferredEdgesOutcome&) const = default;
};

// Upserts the cache row, drops the caller's inferred calls edges of other cache keys, then
// writes `edges` in order. All of it is one transaction: a refused or failed edge undoes the
// whole command.
Result<InferredEdgesOutcome> insert_inferred_edges(Connection& conn, const cache::InferredEdgeCacheEntry& entry,
                                                   std::span<const InferredEdge> edges);

} // namespace quillmark::storage::writer
