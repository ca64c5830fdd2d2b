/*
 * Answers a paged query over the entities that hold stored taint facts. The tool handler checks
 * the arguments and runs the list function on a pooled connection. That function narrows the
 * candidates by scope, then by blob filters inside one snapshot, and asks the tracker only when
 * findings are wanted. What is left is cut to a page of ids, and a second snapshot loads rows and
 * blobs for that page alone. The candidates' order is kept through the filters, since offsets
 * count along it.
 */
#include "mcp/tools/facets/taint_facet.h"

#include <unordered_map>
#include <unordered_set>

#include "mcp/tools/facets/entity_facets.h"
#include "mcp/tools/facets/has_findings.h"
#include "mcp/tools/facets/taint_blob.h"
#include "mcp/tools/shared/paging/entities_in_order.h"
#include "mcp/tools/shared/paging/facet_keys.h"
#include "mcp/tools/shared/paging/scoped_page.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/read_scope.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace quillmark::mcp::tools::facets {
namespace {

// What outlives the first snapshot. The keys stay in candidate order, and `local_findings` is
// filled only when the query asks for findings. The two flags are kept apart because one tells of
// the candidate cap and the other of the scope.
struct Survivors {
    std::vector<storage::query::EntityKey> keys;
    std::unordered_set<std::string> local_findings;
    bool scan_truncated = false;
    bool scope_truncated = false;
};

// Candidates inside the scope whose blob passes `tier` and `group`, decided one fact row at a
// time; blobs are parsed only when a filter needs them.
base::Result<Survivors> read_survivors(storage::Connection& conn, const std::filesystem::path& project_root,
                                       const TaintFacetQuery& query) {
    // Held until this function returns, so the candidates, the findings set and the blobs are read
    // from the same state of the index.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const ResolvedScope resolved = QM_TRY(apply_scope(query.scope, conn));
    // The tracker is asked by file, so a findings query needs paths even when the scope does not;
    // without them, row_has_findings would drop each row the index has no findings for.
    const bool paths = scope_needs_paths(resolved) || query.has_findings;
    // The cap is applied before scope and filters, so a match beyond the first 50000 candidates is
    // not seen and `scan_truncated` is the only hint of it.
    auto candidates = QM_TRY(storage::query::entity_keys_with_taint_facts(conn, kFacetCandidateCap, paths));
    Survivors out;
    out.scan_truncated = candidates.truncated;
    out.scope_truncated = resolved.scope_truncated();
    if (query.has_findings) {
        auto stmt = QM_TRY(conn.prepare_cached("SELECT DISTINCT entity_id FROM findings"));
        while (QM_TRY(stmt->step())) out.local_findings.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    }
    std::vector<storage::query::EntityKey> kept;
    std::vector<std::string> kept_ids;
    for (auto& key : candidates.items) {
        if (!scope_contains(resolved, key.id, key.source_file_path, project_root)) continue;
        // The id is copied before the key is moved; the other way round, it would be read from a
        // moved-from key.
        kept_ids.push_back(key.id);
        kept.push_back(std::move(key));
    }
    const bool filtered = query.tier || query.group;
    std::unordered_set<std::string> passing;
    if (filtered) {
        QM_TRY(storage::tarnwick_taint::for_each_taint_fact_of_entity_ids(
            conn, kept_ids, [&](storage::tarnwick_taint::TaintFactRow&& fact) -> base::Result<void> {
                // Both filters must hold in the same fact: a matching tier in one row and a
                // matching group in another do not add up.
                if (taint_blob_matches(parsed_taint_blob(fact.tarnwick_json), query.tier, query.group))
                    passing.insert(std::move(fact.entity_id));
                return base::ok();
            }));
    }
    // Walks `kept` rather than `passing`, because the unordered set has lost the order that paging
    // depends on.
    for (auto& key : kept)
        if (!filtered || passing.contains(key.id)) out.keys.push_back(std::move(key));
    return out;
}

} // namespace

// A fixed text that names neither the file nor the cause. It is attached whenever a lookup failed,
// even if other rows were found.
base::Json tarnwick_unavailable_note() {
    return base::Json{
        {"result_kind", "unavailable"},
        {"reason", "tarnwick_unavailable: one or more Brindlet Tarnwick lookups failed (transport/auth error or "
                   "paginated-hop truncation); has_findings could not be fully evaluated, so Brindlet-only-finding "
                   "entities may be missing from this result \u2014 this is NOT a confirmed empty match"}};
}

base::Result<base::Json> list_entities_with_taint_facts(storage::Connection& conn,
                                                        const std::filesystem::path& project_root,
                                                        const federation::brindlet::BrindletApi* tracker,
                                                        const TaintFacetQuery& query, std::stop_token stop) {
    Survivors survivors = QM_TRY(read_survivors(conn, project_root, query));
    // No read transaction stays open while the tracker is asked.
    bool tracker_failed = false;
    if (query.has_findings) {
        TarnwickFileFindingsMemo memo;
        std::vector<storage::query::EntityKey> kept;
        for (auto& key : survivors.keys) {
            // Checked for each entity, since each may cost a tracker lookup. A stop discards the
            // rows gathered so far instead of returning a partial page.
            if (stop.stop_requested()) return cancelled_envelope();
            // row_has_findings reads only the id and the path, so the other two fields are left
            // empty.
            const storage::tarnwick_taint::TaintFactRow row{key.id, {}, key.source_file_path, std::nullopt};
            // The memo spans the whole loop: ten entities of one file cost at most one lookup, and
            // a failed lookup is remembered too, so it is not retried for the other nine.
            if (row_has_findings(row, &survivors.local_findings, tracker, project_root, memo, tracker_failed))
                kept.push_back(std::move(key));
        }
        survivors.keys = std::move(kept);
    }
    std::vector<std::string> ids;
    ids.reserve(survivors.keys.size());
    for (auto& key : survivors.keys) ids.push_back(std::move(key.id));
    // Paging runs over the filtered ids, so an offset of 50 skips fifty matches, not fifty
    // candidates.
    auto [window, block] = page_json(ids, query.page.limit, query.page.offset);
    // Judged on the full match list, not the window: an offset past the last match gives no rows
    // but does not count as empty.
    const bool empty = ids.empty();

    // This snapshot may be newer than the one the filters ran in, so a row can show a blob that
    // was changed after it was matched.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    std::unordered_map<std::string, std::string> blobs;
    QM_TRY(storage::tarnwick_taint::for_each_taint_fact_of_entity_ids(
        conn, window, [&](storage::tarnwick_taint::TaintFactRow&& fact) -> base::Result<void> {
            blobs.emplace(std::move(fact.entity_id), std::move(fact.tarnwick_json));
            return base::ok();
        }));
    // The page was cut before the tracker was asked: an entity deleted since keeps its place as
    // a bare row, so that the rows match `returned`.
    auto ordered = QM_TRY(entity_rows_in_order(conn, window, [&](base::Json& row, const storage::EntityRecord* entity) {
        // The blob stays null when the entity is gone, when it has a briefing block reason, or
        // when its fact disappeared between the two snapshots.
        base::Json blob = nullptr;
        if (entity != nullptr && !entity_briefing_block_reason(*entity)) {
            if (auto fact = blobs.find(entity->id); fact != blobs.end()) blob = parsed_taint_blob(fact->second);
        }
        row["tarnwick"] = std::move(blob);
    }));
    base::Json entities = base::Json::array();
    for (auto& row : ordered) entities.push_back(std::move(row));
    base::Json result{{"entities", std::move(entities)},
                      {"page", std::move(block)},
                      {"scan_truncated", survivors.scan_truncated},
                      {"scope_truncated", survivors.scope_truncated}};
    insert_facet_key(result, base::Json{{"group", query.group ? base::Json(*query.group) : base::Json(nullptr)},
                                        {"has_findings", query.has_findings},
                                        {"tier", query.tier ? base::Json(*query.tier) : base::Json(nullptr)}});
    // A failed lookup takes precedence over the empty signal: with rows possibly missing, "no
    // entity matches" could not be claimed.
    if (tracker_failed) {
        result["tarnwick"] = tarnwick_unavailable_note();
    } else if (empty) {
        insert_signal_key(result, signal_block("tarnwick_taint_facts",
                                               "no entity matches; Tarnwick taint facts are populated via Brindlet "
                                               "Flow-B (POST /api/tarnwick/taint-facts) and tier/group filtering is "
                                               "best-effort over the opaque blob"));
    }
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_tarnwick_list_tool(const ToolCall& call) {
    TaintFacetQuery query;
    // A filter may arrive as a number but is carried as text, the form json_field_equals compares.
    auto tier = arg_string_or_number(call.arguments, "tier");
    if (!tier.ok()) return ArgumentError{tier.error().message()};
    auto group = arg_string_or_number(call.arguments, "group");
    if (!group.ok()) return ArgumentError{group.error().message()};
    auto has_findings = arg_optional_bool(call.arguments, "has_findings");
    if (!has_findings.ok()) return ArgumentError{has_findings.error().message()};
    auto scope = parse_scope_arg(call.arguments);
    if (!scope.ok()) return ArgumentError{scope.error().message()};
    auto page = parse_page_args(call.arguments, 50, 200);
    if (!page.ok()) return ArgumentError{page.error().message()};
    query.tier = std::move(tier).value();
    query.group = std::move(group).value();
    query.has_findings = has_findings.value();
    query.scope = std::move(scope).value();
    query.page = page.value();
    const std::filesystem::path root = call.server.project_root;
    const federation::brindlet::SharedBrindletApi tracker = call.server.brindlet;
    // The lambda refers to the locals above, so it has to finish before this function returns.
    // With a null tracker, only the index's own findings can keep a row.
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return list_entities_with_taint_facts(conn, root, tracker.get(), query, call.stop);
    });
}

} // namespace quillmark::mcp::tools::facets
