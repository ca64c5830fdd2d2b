// The parts of project_status_get that never fail the tool: index readers that fall back to a
// neutral value with a logged warning, the tracker block built from the session's status
// record, and the program's own read-API endpoint. The orientation pack and the tracker tools
// reuse the tracker block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/session/server.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// The latest-run object of a row of "SELECT id, status, started_at, completed_at, owner_pid,
// heartbeat_at, analyzed_at_commit FROM runs ...": NULL columns become null.
base::Result<base::Json> latest_run_json(const storage::Statement& row);

// The runs row with the latest started_at, whatever its status; null when there is none or the
// read fails (the failure is logged).
base::Json query_latest_run(storage::Connection& conn);

// [{"entity_count", "plugin_id"}, ...] in ascending plugin id; empty when the read fails.
base::Json count_entities_by_plugin(storage::Connection& conn);

// The integer in the first column of the single row of `sql`, the statement kept in the
// connection's cache; a statement that yields no row is an error.
base::Result<std::int64_t> read_single_integer(storage::Connection& conn, std::string_view sql);

// The integer in the first column of the single row of `sql`; 0 with a warning on any failure,
// a statement that yields no row included.
std::int64_t count_query_or_zero(storage::Connection& conn, std::string_view sql);

// The same three, setting `failed` when they fell back, for callers that keep only sound values.
base::Json query_latest_run(storage::Connection& conn, bool& failed);
base::Json count_entities_by_plugin(storage::Connection& conn, bool& failed);
std::int64_t count_query_or_zero(storage::Connection& conn, std::string_view sql, bool& failed);

// {"configured_url", "enabled", "resolution_source", "resolved_url"} as the session resolved
// the tracker at start-up; null without a status record.
base::Json tracker_endpoint_block(const McpServer& server);

// Where the program's own HTTP read API answers and which source said so.
struct OwnEndpoint {
    std::optional<std::string> resolved_url;
    std::string resolution_source; // "env:KEST_QUILLMARK_URL", "kest.toml",
                                   // ".kest/quillmark/ephemeral.port" or "none"
};

// KEST_QUILLMARK_URL (trimmed, when valid UTF-8 and not blank); else kest.toml's
// `[quillmark] url`; else the port published in the store directory's ephemeral.port; else
// none. Read afresh on every call.
OwnEndpoint resolve_own_endpoint(const std::filesystem::path& project_root);

// {"resolution_source", "resolved_url"} of resolve_own_endpoint for the session's project.
base::Json own_endpoint_block(const McpServer& server);

} // namespace quillmark::mcp
