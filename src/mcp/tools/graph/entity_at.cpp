// entity_at's arguments, its path check and its pooled read.
#include "mcp/tools/graph/entity_at.h"

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/graph/entity_at_context.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/files/source_files.h"
#include "storage/files/source_paths.h"
#include "storage/queries/entity_lookups.h"

namespace quillmark::mcp::tools::graph {

namespace {

// The answer without its freshness, and what the freshness needs from the index.
struct Lookup {
    base::Json answer;
    snapshot::SnapshotInputs freshness;
};

base::Result<Lookup> lookup_on(storage::Connection& conn, const EntityAtRequest& request) {
    auto candidates = QM_TRY(storage::query::entity_at_line(conn, request.file, request.line));
    std::optional<storage::EntityRecord> chosen;
    std::vector<storage::EntityRecord> ancestors;
    if (!candidates.empty()) {
        chosen = candidates.front();
        ancestors = QM_TRY(storage::query::entity_ancestor_chain(conn, chosen->id));
    }
    Lookup out;
    out.answer = base::Json::object();
    out.answer["entity"] = chosen ? entity_json(conn, *chosen) : base::Json(nullptr);
    out.answer["entity_context"] = entity_at_result(conn, request.line, chosen, candidates, ancestors, {});
    // Only the four freshness fields are shown, so the snapshot's row counts are not taken.
    out.freshness = snapshot::snapshot_inputs(conn, false);
    return out;
}

base::Json with_freshness(Lookup lookup, const std::filesystem::path& root) {
    lookup.answer["entity_context"]["freshness"] =
        snapshot::freshness_json(snapshot::finish_snapshot(lookup.freshness, root));
    return std::move(lookup.answer);
}

} // namespace

base::Result<base::Json> entity_at_lookup(storage::Connection& conn, const EntityAtRequest& request) {
    return with_freshness(QM_TRY(lookup_on(conn, request)), request.project_root);
}

ToolOutcome entity_at_tool(const ToolCall& call) {
    auto file = required_string_arg(call.arguments, "file");
    if (!file.ok()) return ArgumentError{file.error().message()};
    auto line = required_i64_arg(call.arguments, "line");
    if (!line.ok()) return ArgumentError{line.error().message()};
    if (line.value() < 1) return ArgumentError{"line must be positive"};
    auto path = storage::query::project_relative_path(call.server.project_root, file.value());
    if (!path.ok()) return invalid_path_envelope(path.error());
    EntityAtRequest request{std::move(path).value(), call.server.project_root, line.value()};
    if (call.stop.stop_requested()) return cancelled_envelope();
    auto lookup = call.server.pool.interact([&](storage::Connection& conn) { return lookup_on(conn, request); });
    if (!lookup.ok()) return storage_failure_envelope(lookup.error());
    // Git and the file stats run with the connection back in the pool.
    return ok_envelope_plain(with_freshness(std::move(lookup).value(), request.project_root));
}

} // namespace quillmark::mcp::tools::graph
