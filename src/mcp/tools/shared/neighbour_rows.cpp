// Neighbour rows: batched loads of the other ends, rendering of the asked window only.
#include "mcp/tools/shared/neighbour_rows.h"

#include <algorithm>
#include <unordered_map>

#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EntityRecord;
using storage::query::CallEdge;
using storage::query::EdgeEndpoint;

// The keys every edge row carries besides its entity.
template <class Edge>
Json edge_row(const Edge& edge, Json entity) {
    // Reads only the confidence and the two byte offsets, so any edge type with those fields can
    // use it. Callers add their extra keys to the returned row.
    return Json{{"edge_confidence", storage::edge_confidence_text(edge.confidence)},
                {"entity", std::move(entity)},
                {"source_byte_end", base::optional_json(edge.source_byte_end)},
                {"source_byte_start", base::optional_json(edge.source_byte_start)}};
}

// Renders each kept record of `records` (whose other end is `id_of(record)`) through `row_of`.
template <class Record, class IdOf, class RowOf>
storage::Result<RowPage> window_rows(storage::Connection& conn, const std::vector<Record>& records,
                                     const RowWindow& window, IdOf id_of, RowOf row_of) {
    // `ids` stays parallel to `records`, repeats included, so an index into one is valid in the
    // other and two edges to the same entity give two rows.
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const Record& record : records) ids.push_back(id_of(record));
    EntityWindow ends = QM_TRY(entity_window(conn, ids, window));
    RowPage page;
    page.existing = ends.existing;
    page.rows.reserve(ends.kept.size());
    // `kept[k]` and `entities[k]` describe the same row. With records A, B, C, where B's entity is
    // gone, and offset 1, `existing` is 2 and `kept` is {2}: the only row joins records[2] with
    // entities[0].
    for (std::size_t k = 0; k < ends.kept.size(); ++k)
        page.rows.push_back(row_of(records[ends.kept[k]], std::move(ends.entities[k])));
    return page;
}

// The entity rows of the ids that exist, keyed by id; one batch of loads and of lookups.
storage::Result<std::unordered_map<std::string, Json>> rendered_entities(storage::Connection& conn,
                                                                         std::vector<std::string> ids) {
    // Members and modules often repeat across rows, so each id is loaded and rendered once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto records = QM_TRY(storage::query::entities_by_ids(conn, ids));
    std::vector<const EntityRecord*> found;
    // Walking the sorted ids rather than the map gives a fixed order and skips ids without a
    // record. `found` points into `records`, which must therefore outlive the rendering.
    for (const auto& id : ids)
        if (auto it = records.find(id); it != records.end()) found.push_back(&it->second);
    std::vector<Json> rows = entity_rows_json(conn, found);
    std::unordered_map<std::string, Json> out;
    for (std::size_t i = 0; i < found.size(); ++i) out.emplace(found[i]->id, std::move(rows[i]));
    return out;
}

// Returns a copy, not a move, because several rows may share the same member or module. An absent
// id and an entity that is gone both read as null.
Json rendered_or_null(std::unordered_map<std::string, Json>& rendered, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    auto it = rendered.find(*id);
    return it == rendered.end() ? Json(nullptr) : it->second;
}

// Works in two passes. The first cuts the window on the outside ends alone; the second gathers the
// inside members, and for incoming references the importers' modules, of the kept rows and renders
// them in one batch. References outside the window thus cost no module lookup.
storage::Result<RowPage> rolled_up_reference_rows(storage::Connection& conn, const EntityRecord& entity, bool outgoing,
                                                  const RowWindow& window) {
    using storage::query::CrossingReference;
    const auto refs = QM_TRY(storage::query::references_crossing_subtree(conn, entity.id, outgoing));
    std::vector<std::string> outside;
    outside.reserve(refs.size());
    for (const auto& ref : refs) outside.push_back(ref.neighbor_id);
    EntityWindow ends = QM_TRY(entity_window(conn, outside, window));
    // The members and modules of the kept rows only, each looked up once.
    std::unordered_map<std::string, std::optional<std::string>> module_of;
    std::vector<std::string> extra;
    for (const std::size_t index : ends.kept) {
        const CrossingReference& ref = refs[index];
        extra.push_back(ref.via);
        // Only incoming rows show a module, and a neighbour already seen needs no second lookup.
        if (outgoing || module_of.contains(ref.neighbor_id)) continue;
        auto module = QM_TRY(storage::query::nearest_module(conn, ref.neighbor_id));
        if (module) extra.push_back(*module);
        // An empty result is stored as well: it stops repeated lookups for that neighbour and
        // guarantees the key that at() needs below.
        module_of.emplace(ref.neighbor_id, std::move(module));
    }
    auto rendered = QM_TRY(rendered_entities(conn, std::move(extra)));
    RowPage page;
    page.existing = ends.existing;
    for (std::size_t k = 0; k < ends.kept.size(); ++k) {
        const CrossingReference& ref = refs[ends.kept[k]];
        Json row = edge_row(ref, std::move(ends.entities[k]));
        row["via"] = rendered_or_null(rendered, ref.via);
        // at() finds its key because the loop above entered the neighbour of each kept incoming
        // reference.
        if (!outgoing) row["importer_module"] = rendered_or_null(rendered, module_of.at(ref.neighbor_id));
        page.rows.push_back(std::move(row));
    }
    return page;
}

// The id an entity row shows, as the row sort reads it: a blocked entity's secret-like id is
// withheld (null), which sorts as the empty text.
std::string_view shown_id_key(const EntityRecord& entity) {
    // Must agree with what blocked_row withholds. Both conditions are needed: a random-looking id
    // of an entity that is not blocked is shown, so it sorts by its real text. The view points
    // into the record and is valid only as long as that is.
    if (looks_high_entropy(entity.id) && entity_briefing_block_reason(entity)) return {};
    return entity.id;
}

Json caller_row(const CallEdge& edge, Json entity) {
    Json row = edge_row(edge, std::move(entity));
    row["stored_to_id"] = edge.edge_to_id;
    row["target_id"] = edge.to_id;
    return row;
}

// Has no target_id, unlike a caller row: callees are looked up by to_id, so the entity is already
// the target.
Json callee_row(const CallEdge& edge, Json entity) {
    Json row = edge_row(edge, std::move(entity));
    row["stored_to_id"] = edge.edge_to_id;
    return row;
}

} // namespace

std::uint64_t window_end(const RowWindow& window) {
    // The default limit is the largest 64-bit value, so a plain sum with offset 10 would wrap
    // round to 9 and leave the window empty. Comparing against the remaining room avoids the
    // overflow and gives the maximum instead.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - window.offset;
    return window.limit > room ? std::numeric_limits<std::uint64_t>::max() : window.offset + window.limit;
}

// The comparison is strict: offset 0 and limit 20 over 20 existing rows leaves nothing more, over
// 21 it does.
bool RowPage::more_after(const RowWindow& window) const { return window_end(window) < existing; }

storage::Result<EntityWindow> entity_window(storage::Connection& conn, const std::vector<std::string>& ids,
                                            const RowWindow& window) {
    // Only the load uses the distinct copy. The original `ids` keep their order and repeats, which
    // the rows and `existing` follow.
    std::vector<std::string> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const auto records = QM_TRY(storage::query::entities_by_ids(conn, distinct));
    std::vector<std::pair<std::size_t, const EntityRecord*>> present;
    // Adds one entry per occurrence, so an id listed twice counts twice, and keeps its index in
    // `ids` so that a later sort does not lose the link to the caller's record.
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (auto found = records.find(ids[i]); found != records.end()) present.emplace_back(i, &found->second);
    // Stability keeps list order among equal keys, such as several edges to one entity or several
    // blocked entities whose ids are withheld.
    if (window.by_entity_id)
        std::stable_sort(present.begin(), present.end(),
                         [](const auto& a, const auto& b) { return shown_id_key(*a.second) < shown_id_key(*b.second); });
    EntityWindow out;
    out.existing = present.size();
    const std::uint64_t end = window_end(window);
    std::vector<const EntityRecord*> shown;
    // The second bound stops a window that reaches past the list. An offset beyond the end keeps
    // nothing, yet `existing` still holds the full count.
    for (std::uint64_t position = window.offset; position < end && position < out.existing; ++position) {
        out.kept.push_back(present[position].first);
        shown.push_back(present[position].second);
    }
    out.entities = entity_rows_json(conn, shown);
    return out;
}

storage::Result<RowPage> edge_end_rows_json(storage::Connection& conn, const std::vector<EdgeEndpoint>& ends,
                                            const RowWindow& window) {
    return window_rows(
        conn, ends, window, [](const EdgeEndpoint& end) -> const std::string& { return end.other_id; },
        [](const EdgeEndpoint& end, Json entity) { return edge_row(end, std::move(entity)); });
}

storage::Result<RowPage> import_edge_rows(storage::Connection& conn, std::string_view id, bool outgoing,
                                          const RowWindow& window) {
    return edge_end_rows_json(conn, QM_TRY(storage::query::import_edges_of(conn, id, outgoing)), window);
}

storage::Result<RowPage> relation_rows_json(storage::Connection& conn, std::string_view id, bool outgoing,
                                            storage::EdgeConfidence ceiling, const RowWindow& window,
                                            const std::optional<std::string>& kind) {
    using storage::query::RelationEdge;
    auto edges = QM_TRY(storage::query::relation_edges_of(conn, id, outgoing, kind));
    // Filtering comes before the window is cut, so edges above the ceiling neither use up the
    // limit nor count in `existing`.
    std::erase_if(edges, [&](const RelationEdge& edge) { return edge.confidence > ceiling; });
    return window_rows(
        conn, edges, window,
        [outgoing](const RelationEdge& edge) -> const std::string& { return outgoing ? edge.to_id : edge.from_id; },
        [](const RelationEdge& edge, Json entity) {
            Json row = edge_row(edge, std::move(entity));
            row["kind"] = edge.kind;
            return row;
        });
}

storage::Result<std::pair<RowPage, bool>> reference_rows_json(storage::Connection& conn, const EntityRecord& entity,
                                                              bool outgoing, const RowWindow& window) {
    // The choice rests on the record alone. The flag in the result tells the caller whether to
    // expect the `via` and `importer_module` keys.
    if (is_file_scope_entity(entity))
        return std::pair{QM_TRY(rolled_up_reference_rows(conn, entity, outgoing, window)), true};
    const auto ends = QM_TRY(storage::query::reference_edges_of(conn, entity.id, outgoing));
    return std::pair{QM_TRY(edge_end_rows_json(conn, ends, window)), false};
}

storage::Result<RowPage> caller_rows_json(storage::Connection& conn, const std::vector<CallEdge>& edges,
                                          const RowWindow& window) {
    return window_rows(
        conn, edges, window, [](const CallEdge& edge) -> const std::string& { return edge.from_id; }, caller_row);
}

storage::Result<RowPage> callee_rows_json(storage::Connection& conn, const std::vector<CallEdge>& edges,
                                          const RowWindow& window) {
    return window_rows(
        conn, edges, window, [](const CallEdge& edge) -> const std::string& { return edge.to_id; }, callee_row);
}

storage::Result<RowPage> contained_rows_json(storage::Connection& conn, const std::vector<std::string>& child_ids,
                                             const RowWindow& window) {
    EntityWindow children = QM_TRY(entity_window(conn, child_ids, window));
    // `kept` is dropped here because a child row has no edge data to join; the entity row is the
    // whole row.
    return RowPage{std::move(children.entities), children.existing};
}

} // namespace quillmark::mcp
