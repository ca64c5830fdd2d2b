// entity_at's arguments, its path check and its pooled read.
#include "mcp/tools/graph/entity_at.h"

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_at_context.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/query/files/source_files.h"
#include "storage/query/files/source_paths.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::graph {

namespace {

// The answer without its freshness.
base::Result<base::Json> lookup_on(storage::Connection& conn, const EntityAtRequest& request) {
    auto candidates = QM_TRY(storage::query::entity_at_line(conn, request.file, request.line));
    std::optional<storage::EntityRecord> chosen;
    std::vector<storage::EntityRecord> ancestors;
    if (!candidates.empty()) {
        // The order of the candidates decides the answer: the first is chosen, and
        // entity_at_result treats the others as possible alternatives to it. With no candidates,
        // chosen stays empty and the entity is null.
        chosen = candidates.front();
        ancestors = QM_TRY(storage::query::entity_ancestor_chain(conn, chosen->id));
    }
    base::Json answer = base::Json::object();
    answer["entity"] = chosen ? entity_json(conn, *chosen) : base::Json(nullptr);
    // The empty snapshot only fills the freshness slot for now; entity_at_lookup replaces it once
    // the real one is known.
    answer["entity_context"] = entity_at_result(conn, request.line, chosen, candidates, ancestors, {});
    return answer;
}

} // namespace

base::Result<base::Json> entity_at_lookup(const storage::reader::ReaderPool& pool, const EntityAtRequest& request) {
    // Only the four freshness fields are shown, so the snapshot's row counts are not taken.
    auto read = QM_TRY(tools::status::with_pooled_freshness(
        pool, request.project_root, false, [&](storage::Connection& conn) { return lookup_on(conn, request); }));
    // Replaces the default block written by lookup_on. This works only while the key names here
    // and in entity_at_result agree.
    read.value["entity_context"]["freshness"] = tools::status::freshness_json(read.snapshot);
    return std::move(read.value);
}

ToolOutcome entity_at_tool(const ToolCall& call) {
    auto file = required_string_arg(call.arguments, "file");
    if (!file.ok()) return ArgumentError{file.error().message()};
    auto line = required_i64_arg(call.arguments, "line");
    if (!line.ok()) return ArgumentError{line.error().message()};
    // Lines count from 1, so 0 and negative numbers are turned away as argument errors before the
    // path is looked at.
    if (line.value() < 1) return ArgumentError{"line must be positive"};
    auto path = storage::query::project_relative_path(call.server.project_root, file.value());
    if (!path.ok()) return invalid_path_envelope(path.error());
    // The index is searched with the project-relative path, not with the text the caller sent, so
    // ways of writing one path that normalise alike find the same entity.
    EntityAtRequest request{std::move(path).value(), call.server.project_root, line.value()};
    // The last point where this handler itself looks at the stop request before the read starts.
    if (call.stop.stop_requested()) return cancelled_envelope();
    auto answer = entity_at_lookup(call.server.pool, request);
    if (!answer.ok()) return storage_failure_envelope(answer.error());
    return ok_envelope_plain(std::move(answer).value());
}

} // namespace quillmark::mcp::tools::graph
