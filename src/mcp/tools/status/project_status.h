// project_status_get: one key-sorted object telling where the project and its index live, how
// large and fresh the index is, and the session's LLM, tracker and read-API posture. An
// unreadable figure takes its fallback; only a lost database connection fails the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::status {

// Everything the tool reads from the index, on one pooled connection.
struct ProjectStatusInputs {
    snapshot::ProjectSnapshot snapshot;
    std::int64_t edge_count = 0;
    std::int64_t briefing_blocked_count = 0;
    std::int64_t data_version = 0;
    base::Json plugins = base::Json::array();
    base::Json latest_run;
    bool sei_populated = false;
};

// The snapshot, the edge and briefing-blocked counts, the plug-in counts, the latest run, the
// data version and whether any SEI binding is alive, in that order. Every figure falls back on
// its own; the read as a whole does not fail.
base::Result<ProjectStatusInputs> read_status_inputs(storage::Connection& conn, const std::filesystem::path& project_root);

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
ToolOutcome project_status(const ToolCall& call);

} // namespace quillmark::mcp::tools::status
