// The `paths` and `nodes` of an execution-path answer: the recorded paths ranked and cut to the
// path cap, one node row per distinct id of the kept paths, and briefing-blocked nodes whose ids
// look like secrets withheld from both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

// What a withheld id reads as in the paths.
inline constexpr const char* kBriefingBlockedPlaceholder = "[briefing-blocked]";

struct PathPayload {
    std::vector<base::Json> nodes;
    std::vector<std::vector<std::string>> paths;
    bool paths_truncated = false;
};

// Longer paths first, equal lengths by their ids compared position by position in byte order;
// stable, duplicates kept.
void rank_paths(std::vector<std::vector<std::string>>& paths);

storage::Result<PathPayload> build_path_payload(storage::Connection& conn, std::vector<std::vector<std::string>> paths,
                                                std::uint64_t path_cap);

} // namespace quillmark::mcp::tools::graph
