// The database half of the orientation pack: the primary entity named by id or found at a line,
// its context and source facts, nine neighbour buckets cut to their ten smallest ids, the
// unresolved-call hint and the calls-only paths leaving it, beside the index's freshness. Every
// read runs on the one connection it is given, one after another; nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/records.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::orientation {

enum class OrientationLookup { ByEntity, ByFileLine };

struct OrientationCoreRequest {
    OrientationLookup lookup = OrientationLookup::ByEntity;
    std::int64_t line = 0; // the 1-based line of the by-file-line form; 0 by entity
    std::filesystem::path project_root;
    std::optional<std::string> file;   // by file and line: the path project_relative_path gave
    std::optional<std::string> entity; // by entity: an entity id or an SEI token
    std::uint64_t edge_cap = 500;
    std::uint64_t path_cap = 200;
};

// Three outcomes share this record: found (primary_id set, body the full object), not found
// (body with only entity_context filled, omitted empty) and blocked (body null, the reason set).
struct OrientationCoreResult {
    std::optional<std::string> primary_id;
    std::optional<std::string> primary_kind;
    std::optional<std::string> truncation_reason; // "edge-cap" or "path-cap"
    std::optional<std::string> briefing_blocked_reason;
    base::Json body;
    base::Json freshness;                // {degraded, last_analyzed_at, scan_truncated, staleness}
    base::Json omitted = base::Json::object(); // rows cut per bucket, all nine when found
    bool by_id = false;
    bool stale = false;
    bool sei_populated = false;
};

// The rows each neighbour bucket keeps.
inline constexpr std::uint64_t kBucketLimit = 10;
// The depth of the pack's execution-path walk.
inline constexpr std::uint64_t kOrientationPathDepth = 3;

// The primary's container, as storage::query::entity_by_id reports it.
storage::Result<std::optional<storage::EntityRecord>> load_container(storage::Connection& conn,
                                                                     std::string_view parent_id);

// The whole core on `conn`; an id, SEI token or line that names nothing is the not-found
// outcome, never an error.
storage::Result<OrientationCoreResult> orientation_core(storage::Connection& conn,
                                                        const OrientationCoreRequest& request);

// The core's reads on a connection of `pool` (checked out with the reader set-up), then the
// freshness verdict with the connection returned, since it runs git and stats files. The pool's
// failure, a throwing read or a storage error of the core is the error.
base::Result<OrientationCoreResult> orientation_core_task(const storage::reader::ReaderPool& pool,
                                                          const OrientationCoreRequest& request);

} // namespace quillmark::mcp::tools::orientation
