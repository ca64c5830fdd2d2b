/*
 * Turns `imports` rows of the index into a graph over dense numbers and finds the cycles in it.
 * Both edge reads intern the two ends of a row and file the edge under the importer's number, so
 * `targets` and `ids` share one numbering. The whole read stops at a cap and says so; the range
 * read declines up front when a cut is possible. The component search works on numbers and looks
 * names up only for the components it keeps. The tag and row helpers stand apart from the graph.
 */
#include "mcp/tools/shortcuts/edge_graph.h"

#include <algorithm>
#include <array>
#include <limits>

#include "mcp/tools/shared/paging/entities_in_order.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/query_support.h"

namespace quillmark::mcp::tools::shortcuts {

// The `json_valid` test comes ahead of `json_extract`, which raises an error on malformed text.
// COALESCE gives an absent field its default, as a comparison with NULL would drop the row: `{}`
// passes, `{"type_only":true}` extracts as 1 and fails, `{"scope":"function"}` fails.
const std::string_view kImportEdgeScopeFilter =
    "(properties IS NULL OR json_valid(properties) = 0 OR (COALESCE(json_extract(properties, '$.type_only'), 0) != 1 "
    "AND COALESCE(json_extract(properties, '$.scope'), 'module') = 'module'))";

std::string_view confidence_in_list(storage::EdgeConfidence ceiling) {
    switch (ceiling) {
    case storage::EdgeConfidence::Resolved: return "'resolved'";
    case storage::EdgeConfidence::Ambiguous: return "'resolved', 'ambiguous'";
    case storage::EdgeConfidence::Inferred: return "'resolved', 'ambiguous', 'inferred'";
    }
    // Reached only by a value outside the three cases, which gets the narrowest list.
    return "'resolved'";
}

std::uint32_t IdInterner::intern(std::string_view id) {
    if (auto known = m_numbers.find(id); known != m_numbers.end()) return known->second;
    // The number is the count of names before the push below, so it equals the name's position:
    // "a", "b", "a" gives 0, 1, 0.
    auto at = m_numbers.emplace(std::string(id), static_cast<std::uint32_t>(m_names.size())).first;
    m_names.push_back(at->first);
    return at->second;
}

std::optional<std::uint32_t> IdInterner::find(std::string_view id) const {
    auto at = m_numbers.find(id);
    if (at == m_numbers.end()) return std::nullopt;
    return at->second;
}

base::Result<bool> read_capped_rows(storage::Connection& conn, const std::string& sql, std::size_t cap,
                                    const std::function<base::Result<void>(const storage::Statement&)>& on_row) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(storage::query::bind_checked(*stmt, storage::query::limit_plus_one(cap)));
    std::size_t taken = 0;
    while (QM_TRY(stmt->step())) {
        // Tested before `on_row`, so the extra row is noticed but not handed over: with a cap of 2
        // and three rows, two are taken and the third step returns true.
        if (taken == cap) return true;
        QM_TRY(on_row(*stmt));
        ++taken;
    }
    return false;
}

namespace {

// The import edge read's text per ceiling, with `extra` before the ordering clause; one constant
// text per ceiling and form, so the statement cache holds six at most.
std::string import_edges_sql(storage::EdgeConfidence ceiling, std::string_view extra) {
    // One pair may have several edges, so the order goes on past the ids to confidence and
    // position; otherwise the LIMIT could cut among tied rows arbitrarily.
    return "SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND confidence IN (" +
           std::string(confidence_in_list(ceiling)) + ") AND " + std::string(kImportEdgeScopeFilter) +
           std::string(extra) +
           " ORDER BY kind, from_id, to_id, confidence, COALESCE(source_byte_start, -1), "
           "COALESCE(source_byte_end, -1) LIMIT ?1";
}

const std::string& import_edges_text(storage::EdgeConfidence ceiling, bool in_range) {
    static const auto kTexts = [] {
        std::array<std::string, 6> out;
        for (int tier = 0; tier < 3; ++tier) {
            const auto ceiling = static_cast<storage::EdgeConfidence>(tier);
            out[tier] = import_edges_sql(ceiling, "");
            out[3 + tier] = import_edges_sql(ceiling, " AND from_id >= ?2 AND from_id <= ?3");
        }
        return out;
    }();
    // Slots 0 to 2 hold the whole read and 3 to 5 the range read, so the enum values must stay 0
    // to 2 in step with the loop above.
    return kTexts[(in_range ? 3 : 0) + static_cast<int>(ceiling)];
}

void add_edge(ImportAdjacency& graph, std::string_view from_id, std::string_view to_id) {
    const std::uint32_t from = graph.ids.intern(from_id);
    const std::uint32_t to = graph.ids.intern(to_id);
    // Either end may be new, so the lists grow before the indexing below. The first edge a to b
    // numbers them 0 and 1, grows `targets` to two lists and leaves `targets[0]` as {1}.
    if (graph.targets.size() < graph.ids.size()) graph.targets.resize(graph.ids.size());
    graph.targets[from].push_back(to);
}

} // namespace

base::Result<ImportAdjacency> import_edges_query(storage::Connection& conn, storage::EdgeConfidence ceiling,
                                                 std::size_t cap) {
    ImportAdjacency graph;
    graph.truncated = QM_TRY(read_capped_rows(
        conn, import_edges_text(ceiling, false), cap, [&](const storage::Statement& row) -> base::Result<void> {
            add_edge(graph, QM_TRY(storage::query::read_text_view(row, 0)),
                     QM_TRY(storage::query::read_text_view(row, 1)));
            return base::ok();
        }));
    graph.targets.resize(graph.ids.size());
    return graph;
}

base::Result<std::optional<ImportAdjacency>> import_edges_among(storage::Connection& conn,
                                                                storage::EdgeConfidence ceiling, std::size_t cap,
                                                                const std::vector<IdRange>& ranges,
                                                                const std::unordered_set<std::string>& members) {
    // Every qualifying edge is an `imports` edge, so no more of these than the cap means the
    // whole read takes every qualifying edge and is never cut.
    {
        // Counts `imports` edges of every confidence and scope, so it can decline needlessly but
        // cannot miss a cut. With a cap of 3, OFFSET 3 finds a row only if a fourth exists.
        auto past_cap = QM_TRY(conn.prepare_cached("SELECT 1 FROM edges WHERE kind = 'imports' LIMIT 1 OFFSET ?1"));
        QM_TRY(storage::query::bind_checked(*past_cap, static_cast<std::int64_t>(
            std::min<std::size_t>(cap, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())))));
        if (QM_TRY(past_cap->step())) return std::optional<ImportAdjacency>{};
    }
    ImportAdjacency graph;
    auto stmt = QM_TRY(conn.prepare_cached(import_edges_text(ceiling, true)));
    for (const auto& range : ranges) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        QM_TRY(storage::query::bind_checked(*stmt, storage::query::limit_plus_one(cap), range.low, range.high));
        while (QM_TRY(stmt->step())) {
            const auto from = QM_TRY(storage::query::read_text_view(*stmt, 0));
            const auto to = QM_TRY(storage::query::read_text_view(*stmt, 1));
            // The range bounds only the importing id, and may also hold ids that are not members,
            // so both ends are checked.
            if (members.contains(std::string(from)) && members.contains(std::string(to))) add_edge(graph, from, to);
        }
    }
    graph.targets.resize(graph.ids.size());
    return std::optional<ImportAdjacency>{std::move(graph)};
}

std::vector<std::vector<std::string>> strongly_connected_components(const ImportAdjacency& graph) {
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    const std::size_t n = graph.ids.size();
    // `index` is the visit order and `low` the smallest visit number known to be reachable within
    // the open component; equality of the two marks a component's root.
    std::vector<std::uint32_t> index(n, kUnseen), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<std::uint32_t> stack;
    struct Frame {
        std::uint32_t node;
        std::size_t next;
    };
    std::vector<Frame> frames;
    std::uint32_t counter = 0;
    std::vector<std::vector<std::string>> out;
    auto visit = [&](std::uint32_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
        frames.push_back({v, 0});
    };
    for (std::uint32_t start = 0; start < n; ++start) {
        // A module without targets cannot lie on a cycle, so no search starts there, though one
        // may still reach it.
        if (index[start] != kUnseen || graph.targets[start].empty()) continue;
        visit(start);
        while (!frames.empty()) {
            Frame& top = frames.back();
            const std::uint32_t v = top.node;
            const auto& next = graph.targets[v];
            if (top.next < next.size()) {
                // `next` advances before `visit`, whose push may move the frames and leave `top`
                // dangling.
                const std::uint32_t w = next[top.next++];
                if (index[w] == kUnseen) visit(w);
                else if (on_stack[w]) low[v] = std::min(low[v], index[w]);
                continue;
            }
            // For a to b to a, a gets index 0 and b 1. Seeing a on the stack sets `low[b]` to 0,
            // so b is no root and stays stacked; a then closes the component by popping b and a.
            if (low[v] == index[v]) {
                std::vector<std::uint32_t> members;
                std::uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    members.push_back(w);
                } while (w != v);
                // A lone module is a component too, but counts as a cycle only if it imports
                // itself.
                const bool self_import = std::find(next.begin(), next.end(), v) != next.end();
                if (members.size() >= 2 || self_import) {
                    std::vector<std::string> names;
                    names.reserve(members.size());
                    for (const auto m : members) names.push_back(graph.ids.name(m));
                    std::sort(names.begin(), names.end());
                    out.push_back(std::move(names));
                }
            }
            frames.pop_back();
            // Hands the finished node's `low` to the node that visited it, as the return from a
            // recursive call would.
            if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
        }
    }
    // Components share no module, so first members differ and the order is total.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return out;
}

base::Result<std::unordered_set<std::string>> tagged_entity_ids(storage::Connection& conn,
                                                                std::span<const std::string_view> tags) {
    std::unordered_set<std::string> out;
    if (tags.size() == 0) return out;
    auto stmt = QM_TRY(conn.prepare_cached("SELECT DISTINCT entity_id FROM entity_tags WHERE tag IN (" +
                                           storage::query::placeholders(tags.size()) + ")"));
    int slot = 1;
    for (const auto tag : tags) QM_TRY(stmt->bind(slot++, tag));
    while (QM_TRY(stmt->step())) out.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    return out;
}

base::Result<std::unordered_set<std::string>> first_party_filter(storage::Connection& conn) {
    constexpr std::string_view kTest[] = {"test"};
    auto out = QM_TRY(tagged_entity_ids(conn, kTest));
    auto stmt = QM_TRY(conn.prepare_cached("SELECT id FROM entities WHERE plugin_id = 'core'"));
    while (QM_TRY(stmt->step())) out.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    return out;
}

std::vector<base::Json> entity_rows_or_bare(storage::Connection& conn, const std::vector<std::string>& ids) {
    auto rows = entity_rows_in_order(conn, ids);
    if (rows.ok()) return std::move(rows).value();
    // A failed read leaves every row bare.
    std::vector<base::Json> out;
    // One row per id, in the same order, lets callers match rows to ids by position.
    out.reserve(ids.size());
    for (const auto& id : ids) out.push_back(bare_entity_row(id));
    return out;
}

} // namespace quillmark::mcp::tools::shortcuts
