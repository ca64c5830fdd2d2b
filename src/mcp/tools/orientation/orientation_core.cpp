// The orientation core's reads, in their fixed order.
#include "mcp/tools/orientation/orientation_core.h"

#include <utility>
#include <vector>

#include "mcp/tools/shared/entity_at_context.h"
#include "mcp/tools/graph/execution_paths.h"
#include "mcp/tools/shared/unresolved_hints.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/query/files/source_files.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::orientation {
namespace {

using base::Json;
using storage::EdgeConfidence;
using storage::EntityRecord;

// One window serves all the buckets: it starts at the first row and takes at most kBucketLimit of
// them.
constexpr RowWindow kBucketWindow{0, kBucketLimit, true};

Json source_facts(const EntityRecord& entity) {
    Json line_count = nullptr;
    if (entity.source_line_start && entity.source_line_end && *entity.source_line_end >= *entity.source_line_start)
        line_count = *entity.source_line_end - *entity.source_line_start + 1;
    return Json{{"content_hash", base::optional_json(entity.content_hash)},
                {"line_count", std::move(line_count)},
                {"source_file_path", base::optional_json(entity.source_file_path)},
                {"source_line_end", base::optional_json(entity.source_line_end)},
                {"source_line_start", base::optional_json(entity.source_line_start)}};
}

// The primary entity and the candidates handed to the context block: by id the one entity
// found; at a line every entity covering it, innermost first.
struct Resolution {
    std::optional<EntityRecord> primary;
    std::vector<EntityRecord> candidates;
};

// Finding nothing is not an error here: `primary` stays empty and the caller builds the answer for
// that case. An absent `entity` or `file` is looked up as empty text. Only a storage failure is
// returned as an error.
storage::Result<Resolution> resolve_primary(storage::Connection& conn, const OrientationCoreRequest& request) {
    Resolution out;
    if (request.lookup == OrientationLookup::ByEntity) {
        out.primary = QM_TRY(storage::query::resolve_entity_or_sei(conn, request.entity.value_or("")));
        if (out.primary) out.candidates.push_back(*out.primary);
        return out;
    }
    out.candidates = QM_TRY(storage::query::entity_at_line(conn, request.file.value_or(""), request.line));
    // The query returns the innermost entity first, so the front of the list is the closest match
    // for the line, and it also stays among the candidates.
    if (!out.candidates.empty()) out.primary = out.candidates.front();
    return out;
}

// The nine buckets, the container and the unresolved-call signals of `primary`, each bucket
// cut to its ten smallest ids with the count cut recorded in `omitted`. The callee targets
// read here seed the path walk, so the primary's calls are read once.
storage::Result<Json> neighbour_buckets(storage::Connection& conn, const EntityRecord& primary, Json& omitted,
                                        PathWalkState& seed) {
    Json neighbors = Json::object();
    auto bucket = [&](const char* name, RowPage page) {
        // Comparing first keeps the subtraction from going below zero. With 37 existing rows and
        // 10 shown, 27 are omitted; with 4 and 4, the entry is 0, so each bucket has an entry even
        // when nothing was cut. The rows must be counted before the next line moves them out.
        omitted[name] = page.existing > page.rows.size() ? page.existing - page.rows.size() : 0;
        neighbors[name] = std::move(page.rows);
    };
    const auto& id = primary.id;
    bucket("callers", QM_TRY(caller_rows_json(conn, QM_TRY(storage::query::callers_of(conn, id, EdgeConfidence::Resolved)),
                                              kBucketWindow)));
    const auto callees = QM_TRY(storage::query::callees_of(conn, id, EdgeConfidence::Resolved));
    bucket("callees", QM_TRY(callee_rows_json(conn, callees, kBucketWindow)));
    std::vector<std::string> targets;
    targets.reserve(callees.size());
    // The targets come from the full callee list, not from the cut bucket, so the path walk can
    // follow a callee that the bucket leaves out.
    for (const auto& edge : callees) targets.push_back(edge.to_id);
    seed.callees.emplace(id, std::move(targets));

    // The null stands both for an entity without a parent and for a parent id that matches no
    // stored entity.
    neighbors["container"] = nullptr;
    if (primary.parent_id)
        if (auto parent = QM_TRY(load_container(conn, *primary.parent_id))) neighbors["container"] = entity_json(conn, *parent);
    bucket("contained", QM_TRY(contained_rows_json(conn, QM_TRY(storage::query::contained_children(conn, id)), kBucketWindow)));
    // The inbound read also yields the roll-up value, which gets its own member; the outbound read
    // below keeps only its rows.
    auto [references_in, rolled_up] = QM_TRY(reference_rows_json(conn, primary, false, kBucketWindow));
    bucket("references_in", std::move(references_in));
    neighbors["references_rolled_up"] = rolled_up;
    bucket("references_out", QM_TRY(reference_rows_json(conn, primary, true, kBucketWindow)).first);
    bucket("imports_in", QM_TRY(import_edge_rows(conn, id, false, kBucketWindow)));
    bucket("imports_out", QM_TRY(import_edge_rows(conn, id, true, kBucketWindow)));
    bucket("relations_in", QM_TRY(relation_rows_json(conn, id, false, EdgeConfidence::Resolved, kBucketWindow)));
    bucket("relations_out", QM_TRY(relation_rows_json(conn, id, true, EdgeConfidence::Resolved, kBucketWindow)));

    // The index-wide test: any fresh unresolved site anywhere leaves static calls out of scope.
    const bool unresolved = QM_TRY(storage::query::has_unresolved_call_sites(conn));
    // `scope_excludes` and `next_action` must be filled before the two add_unseen calls at the
    // end, which extend them in place. Assigning them later would wipe out what those calls added.
    neighbors["scope_excludes"] = static_path_scope_excludes(EdgeConfidence::Resolved, unresolved);
    UnresolvedHint hint =
        QM_TRY(unresolved_name_match_hint(conn, primary, storage::query::callee_name_table_usable(conn)));
    neighbors["unresolved_name_matches"] = hint.count;
    neighbors["next_action"] = std::move(hint.next_action);
    const UnseenCallers unseen = QM_TRY(unseen_callers(conn, id));
    add_unseen_hint(neighbors["next_action"], id, unseen);
    add_unseen_labels(neighbors["scope_excludes"], unseen);
    return neighbors;
}

storage::Result<Json> execution_paths_section(storage::Connection& conn, const OrientationCoreRequest& request,
                                              const std::string& root, PathWalkState seed,
                                              std::optional<std::string>& reason) {
    const graph::ExecutionPathsRequest walk_request{root, request.edge_cap, kOrientationPathDepth, request.path_cap,
                                                    EdgeConfidence::Resolved};
    // The walk takes over the seed, which already holds the root's callees. Its truncation reason
    // is copied out for the caller and also decides `truncated` below, so the flag and the reason
    // cannot disagree.
    graph::ExecutionPathWalk walk = QM_TRY(graph::walk_execution_paths(conn, walk_request, std::move(seed)));
    reason = walk.truncation_reason;
    return Json{{"edge_count_visited", walk.edge_count_visited},
                {"nodes", std::move(walk.payload.nodes)},
                {"paths", std::move(walk.payload.paths)},
                {"root", root},
                {"truncated", walk.truncation_reason.has_value()},
                {"truncation_reason", base::optional_json(walk.truncation_reason)}};
}

// Everything the core reads on its connection but the freshness, in one read transaction: the
// buckets, the hint and the paths describe one state of the index, and its hundreds of reads
// skip taking and dropping the file's read lock one by one.
storage::Result<OrientationCoreResult> read_core(storage::Connection& conn, const OrientationCoreRequest& request) {
    const storage::ReadScope scope = QM_TRY(storage::ReadScope::open(conn));
    OrientationCoreResult out;
    // Set before the early returns, so that the not-found and blocked results also tell which kind
    // of lookup was made.
    out.by_id = request.lookup == OrientationLookup::ByEntity;
    Resolution found = QM_TRY(resolve_primary(conn, request));

    auto alive = storage::sei::any_alive_binding(conn);
    // A failed read counts as not populated instead of failing the whole core.
    out.sei_populated = alive.ok() && alive.value();

    // The context's freshness is filled in once the verdict is known.
    const tools::status::ProjectSnapshot pending;
    const std::optional<std::int64_t> query_line =
        out.by_id ? std::nullopt : std::optional<std::int64_t>(request.line);
    if (!found.primary) {
        // The body is still an object with an entity context, so with_freshness can write into it.
        // The other sections are null and `primary_id` is left unset.
        out.body = Json{{"entity_context", entity_at_result(conn, query_line, std::nullopt, {}, {}, pending)},
                        {"execution_paths", nullptr},
                        {"neighbors", nullptr},
                        {"primary_entity", nullptr},
                        {"source", nullptr}};
        return out;
    }
    const EntityRecord& primary = *found.primary;
    // Nothing about a blocked entity is read beyond its block reason.
    if (auto reason = entity_briefing_block_reason(primary)) {
        out.briefing_blocked_reason = std::move(reason);
        // The null body makes with_freshness skip its write into the context. Returning before
        // `primary_id` and `primary_kind` are set keeps them out of the result too, so the block
        // reason is all it says about the entity.
        out.body = nullptr;
        return out;
    }

    const auto ancestors = QM_TRY(storage::query::entity_ancestor_chain(conn, primary.id));
    Json context = entity_at_result(conn, query_line, primary, found.candidates, ancestors, pending);
    Json source = source_facts(primary);
    PathWalkState seed;
    // The buckets must be read before the paths, because this call fills the seed that the next
    // one consumes. It also writes the omitted counts straight into the result.
    Json neighbors = QM_TRY(neighbour_buckets(conn, primary, out.omitted, seed));
    Json paths = QM_TRY(execution_paths_section(conn, request, primary.id, std::move(seed), out.truncation_reason));

    out.body = Json{{"entity_context", std::move(context)},
                    {"execution_paths", std::move(paths)},
                    {"neighbors", std::move(neighbors)},
                    {"primary_entity", entity_json(conn, primary)},
                    {"source", std::move(source)}};
    out.primary_id = primary.id;
    out.primary_kind = primary.kind;
    return out;
}

// Completes what read_core left pending: the freshness goes into the result's own field and over
// the placeholder in the context. The object test matters because indexing a null body by key
// would turn it into an object and undo the blocked answer.
OrientationCoreResult with_freshness(OrientationCoreResult out, const tools::status::ProjectSnapshot& snapshot) {
    out.freshness = tools::status::freshness_json(snapshot);
    out.stale = tools::status::snapshot_is_stale(snapshot);
    if (out.body.is_object()) out.body["entity_context"]["freshness"] = out.freshness;
    return out;
}

} // namespace

storage::Result<std::optional<EntityRecord>> load_container(storage::Connection& conn, std::string_view parent_id) {
    return storage::query::entity_by_id(conn, parent_id);
}

storage::Result<OrientationCoreResult> orientation_core(storage::Connection& conn, const OrientationCoreRequest& request) {
    // The read scope ends when read_core returns, so the freshness below is taken outside that
    // transaction.
    OrientationCoreResult out = QM_TRY(read_core(conn, request));
    // Only the freshness fields are shown, so the snapshot's row counts are not taken.
    return with_freshness(std::move(out), tools::status::project_freshness(conn, request.project_root));
}

// The pooled counterpart of orientation_core: the same read_core and with_freshness, but the
// connection comes from the pool and the snapshot arrives together with the value read. A change
// to the core's content belongs in read_core, so that both entry points keep giving the same
// answer.
base::Result<OrientationCoreResult> orientation_core_task(const storage::reader::ReaderPool& pool,
                                                          const OrientationCoreRequest& request) {
    auto read = QM_TRY(tools::status::with_pooled_freshness(
        pool, request.project_root, false, [&request](storage::Connection& conn) { return read_core(conn, request); }));
    return with_freshness(std::move(read.value), read.snapshot);
}

} // namespace quillmark::mcp::tools::orientation
