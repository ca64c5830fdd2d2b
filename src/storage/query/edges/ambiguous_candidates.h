// The ambiguous edges that list an entity among their candidate targets, found through a
// per-connection table of candidates instead of reading every ambiguous edge on every call.
#pragma once

#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

enum class CandidateFamily {
    Calls,     // `calls`
    Relations, // `decorates`, `derives`, `implements`, `inherits_from`
};

// Every ambiguous edge of the family with properties whose candidates hold `id` exactly, as
// stored now, ordered by kind, from_id and to_id.
//
// The candidates are indexed in a temporary table of the connection, built once the index has
// stayed unchanged between two calls (no commit of another connection, no write of this one)
// and rebuilt the same way after a change; until then, and wherever the table cannot be built,
// every ambiguous edge is read. The table only narrows the search: each edge it points to is
// read back and checked.
Result<std::vector<EdgeRecord>> ambiguous_edges_naming(Connection& conn, std::string_view id, CandidateFamily family);

} // namespace quillmark::storage::query
