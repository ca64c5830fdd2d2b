// project_status_get: one key-sorted object telling where the project and its index live, how
// large and fresh the index is, and the session's LLM, tracker and read-API posture. An
// unreadable figure takes its fallback; only a lost database connection fails the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::status {

// What the tool reads from the index on one pooled connection. The figures derived from the
// index are kept with the connection while the index is unchanged; the data version is read on
// every call.
struct StatusIndexFigures {
    std::int64_t edge_count = 0;
    std::int64_t briefing_blocked_count = 0;
    base::Json plugins = base::Json::array();
    base::Json latest_run;
    bool sei_populated = false;
    bool failed = false; // a figure fell back; such figures are not kept
};

struct StatusReadings {
    std::shared_ptr<const StatusIndexFigures> figures;
    std::int64_t data_version = 0;
};

// The edge and briefing-blocked counts, the plug-in counts, the latest run, the data version
// and whether any SEI binding is alive. Every figure falls back on its own; the read as a whole
// does not fail.
base::Result<StatusReadings> read_status_inputs(storage::Connection& conn);

// Everything the answer shows of the index and its freshness.
struct ProjectStatusInputs {
    tools::status::ProjectSnapshot snapshot;
    std::int64_t edge_count = 0;
    std::int64_t briefing_blocked_count = 0;
    std::int64_t data_version = 0;
    base::Json plugins = base::Json::array();
    base::Json latest_run;
    bool sei_populated = false;
};

// The readings beside the project snapshot taken with them.
ProjectStatusInputs finish_status_inputs(const StatusReadings& readings, tools::status::ProjectSnapshot snapshot);

// What the answer shows besides the index inputs, gathered on the calling thread.
struct ProjectStatusFacts {
    std::filesystem::path project_root;
    std::filesystem::path db_path;
    std::optional<std::int64_t> db_size_bytes;
    base::Json llm;
    base::Json brindlet;
    base::Json quillmark_read_api;
};

// The result object, `brindlet` first and `worktree_dirty_note` last.
base::Json project_status_result(const ProjectStatusInputs& inputs, const ProjectStatusFacts& facts);

// The tool's whole body; reads no argument and always answers an envelope.
ToolOutcome project_status_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::status
