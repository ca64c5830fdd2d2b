// What every edge read shares: the confidence column decoded into its tier, and the candidate
// targets a plug-in listed for an ambiguous edge in its properties.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// The tier stored at column `index`; a text other than the three tiers is the SQLite layer's
// invalid-column-type error naming that column.
Result<EdgeConfidence> decode_edge_confidence(const Statement& row, int index);

// The strings of the "candidates" array of an edge's properties, sorted and without repeats;
// empty for absent or malformed properties, a missing member or one that is not an array.
std::set<std::string> edge_candidates(const std::optional<std::string>& properties);

} // namespace quillmark::storage::query
