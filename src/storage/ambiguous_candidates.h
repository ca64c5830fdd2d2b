// The ambiguous edges that list an entity among their candidate targets, found through a
// per-connection table of candidates instead of reading every ambiguous edge on every call.
#pragma once

#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite.h"

namespace quillmark::storage::query {

enum class CandidateFamily {
    Calls,     // `calls`
    Relations, // `decorates`, `derives`, `implements`, `inherits_from`
};

// Every ambiguous edge of the family with properties whose candidates hold `id` exactly, as
// stored now, ordered by kind, from_id and to_id.
//
// The candidates are indexed in a temporary table of the connection, built on first use and
// again whenever the index changed since (another connection committed, or this one wrote).
// The table only narrows the search: each edge it points to is read back and checked, so a
// table that cannot be built (or any doubt) falls back to reading every ambiguous edge.
Result<std::vector<EdgeRecord>> ambiguous_edges_naming(Connection& conn, std::string_view id, CandidateFamily family);

} // namespace quillmark::storage::query
