// What every edge read shares: the confidence column decoded into its tier, and the candidate
// targets a plug-in listed for an ambiguous edge in its properties.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// The tier stored at column `index`; a text other than the three tiers is the SQLite layer's
// invalid-column-type error naming that column.
Result<EdgeConfidence> decode_edge_confidence(const Statement& row, int index);

// The strings of the "candidates" array of an edge's properties, sorted and without repeats;
// empty for absent or malformed properties, a missing member or one that is not an array.
std::set<std::string> edge_candidates(const std::optional<std::string>& properties);

// The places of an edge besides its own: one edge stands for every call (or reference) between
// its two ends, and the further ones are the "sites" of its properties, [start, end] pairs of
// byte offsets with start < end (other elements are ignored). `cut`: "sites_cut" is true, the
// plug-in having kept only some of them.
struct FurtherSites {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    bool cut = false;
};
FurtherSites edge_further_sites(const std::optional<std::string>& properties);

} // namespace quillmark::storage::query
