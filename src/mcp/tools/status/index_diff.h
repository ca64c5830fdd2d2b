// index_diff_get: the freshness verdict with every signal behind it, bounded lists of the
// files concerned and fixed notes, as one key-sorted document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/status/freshness.h"

namespace quillmark::mcp::index_diff {

inline constexpr std::uint64_t kDefaultListLimit = 200;

// Reads the entity counts of the listed paths; only its failure fails the document.
using EntityCountReader =
    std::function<base::Result<std::map<std::string, std::int64_t>>(const std::vector<std::string>& paths)>;

// The whole document; `limit` cuts each file list.
base::Result<base::Json> compute_index_diff(const std::filesystem::path& project_root, const IndexState& state,
                                            const GitProbe& git, const UntrackedAnswer& untracked_source,
                                            std::uint64_t limit, const EntityCountReader& counts);

ToolOutcome index_diff_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::index_diff
