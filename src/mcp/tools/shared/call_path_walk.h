// The depth-first walk of the simple call paths that leave an entity, within a depth bound and an
// edge budget; the execution-path tool and the orientation pack both walk with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// What one walk fills. `edges_visited` counts every call row examined, skipped ones too;
// `truncated` latches once it exceeds `edge_cap` and stops every level of the walk.
struct PathWalkState {
    std::vector<std::vector<std::string>> paths; // in the order stepped onto, root first in each
    std::uint64_t edge_cap = 0;
    std::uint64_t edges_visited = 0;
    bool truncated = false;
    // The callee targets of each node already read: a node reached by several paths is read
    // once and its rows counted each time.
    std::map<std::string, std::vector<std::string>, std::less<>> callees;
    // Whether a node read held an ambiguous call the ceiling left out, or a reference, which no
    // ceiling follows: where a path may go on that the paths do not show.
    bool dispatch_left_out = false;
    bool references_met = false;
};

// Walks from `node`, whose path from the root is `current` (ending with `node`), with
// `remaining_depth` hops left, over calls edges at most `ceiling`. Nothing is read at depth 0 or
// once the walk is truncated; the only failure is a callee read's.
storage::Result<void> walk_call_paths(storage::Connection& conn, PathWalkState& state, std::string_view node,
                                      std::vector<std::string>& current, std::uint64_t remaining_depth,
                                      storage::EdgeConfidence ceiling);

} // namespace quillmark::mcp
