// analyze_start, analyze_status_get and analyze_cancel: a background `quillmark analyze` of the
// served project, started, followed through its progress file and run row, and killed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/analyze/analyze_status.h"

namespace quillmark::mcp::tools::analyze {

// Seconds within which a heartbeat counts as a sign of life.
inline constexpr std::int64_t kHeartbeatWindowSeconds = 30;

// The run's `status` and `stats` from the runs table on a pooled connection, no row, or the
// storage failure.
RunRowOutcome read_run_row(const McpServer& server, std::string_view run_id);

// The answer for a run whose child is alive: "queued" until `progress` (the progress file's
// JSON) exists, then "running" with its members, the heartbeat and whether it is recent.
base::Json live_run_envelope(std::string_view run_id, std::string_view started_at, std::string_view now,
                             const std::optional<base::Json>& progress);

ToolOutcome analyze_start_tool(const ToolCall& call);
ToolOutcome analyze_status_get_tool(const ToolCall& call);
ToolOutcome analyze_cancel_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::analyze
