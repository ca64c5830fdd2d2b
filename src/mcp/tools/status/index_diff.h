// index_diff_get: the freshness verdict with every signal behind it, bounded lists of the
// files concerned and fixed notes, as one key-sorted document.
#pragma once

#include <cstdint>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/status/freshness.h"

namespace quillmark::mcp::tools::status {

inline constexpr std::uint64_t kDefaultListLimit = 200;

// The whole document from a scan already made of `state` with `git`; `limit` cuts each file
// list. The listed files' counts come from `state`, as load_index_state_with_counts read it.
base::Json index_diff_document(const IndexState& state, const GitProbe& git, const FreshnessScan& scan,
                               std::uint64_t limit);

ToolOutcome index_diff_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::status
