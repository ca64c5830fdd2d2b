/*
 * Loads import edges into a compact graph of numbered nodes, finds import cycles in it, and offers
 * the entity lookups that go with such results. Edge rows come through a capped reader that
 * reports whether rows were left over; their ids are interned to dense numbers, and those numbers
 * index both the adjacency lists and the work arrays of the cycle search. Names come back only
 * when a cycle is written out.
 */
#include "mcp/catalogue/shortcuts/edge_graph.h"

#include <algorithm>
#include <array>
#include <limits>

#include "mcp/catalogue/paging/entities_in_order.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/queries/query_support.h"

namespace quillmark::mcp::catalogue::shortcuts {

// Keeps an edge unless its properties mark it as type-only or give a scope other than module.
// Missing or malformed properties count as a plain module import; json_valid is tested first
// because json_extract raises an error on malformed JSON.
const std::string_view kImportEdgeScopeFilter =
    "(properties IS NULL OR json_valid(properties) = 0 OR (COALESCE(json_extract(properties, '$.type_only'), 0) != 1 "
    "AND COALESCE(json_extract(properties, '$.scope'), 'module') = 'module'))";

std::string_view confidence_in_list(storage::EdgeConfidence ceiling) {
    switch (ceiling) {
    case storage::EdgeConfidence::Resolved: return "'resolved'";
    case storage::EdgeConfidence::Ambiguous: return "'resolved', 'ambiguous'";
    case storage::EdgeConfidence::Inferred: return "'resolved', 'ambiguous', 'inferred'";
    }
    // A value outside the enumeration gets the narrowest list.
    return "'resolved'";
}

std::uint32_t IdInterner::intern(std::string_view id) {
    // The next number is the count of names so far, so numbers run 0, 1, 2 without gaps and each
    // one is the index of its name. A known id adds nothing and returns its earlier number.
    auto [at, added] = m_numbers.try_emplace(std::string(id), static_cast<std::uint32_t>(m_names.size()));
    if (added) m_names.push_back(at->first);
    return at->second;
}

std::optional<std::uint32_t> IdInterner::find(std::string_view id) const {
    auto at = m_numbers.find(std::string(id));
    if (at == m_numbers.end()) return std::nullopt;
    return at->second;
}

base::Result<bool> read_capped_rows(storage::Connection& conn, const std::string& sql, std::size_t cap,
                                    const std::function<base::Result<void>(const storage::Statement&)>& on_row) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    // One row more than the cap is asked for, so that a cut can be told from an exact fit. With a
    // cap of 2, a third row returns true without reaching the callback, while exactly two rows
    // return false.
    QM_TRY(storage::query::bind_checked(*stmt, storage::query::limit_plus_one(cap)));
    std::size_t taken = 0;
    while (QM_TRY(stmt->step())) {
        if (taken == cap) return true;
        QM_TRY(on_row(*stmt));
        ++taken;
    }
    return false;
}

base::Result<ImportAdjacency> import_edges_query(storage::Connection& conn, storage::EdgeConfidence ceiling,
                                                 std::size_t cap) {
    // One constant text per ceiling, so the statement cache holds three at most.
    static const auto kTexts = [] {
        // The tier number is both cast to the enumeration and used as index by the lookup below,
        // so the enumerators must keep the values 0 to 2. The full ordering makes a capped read
        // keep the same edges each time.
        std::array<std::string, 3> out;
        for (int tier = 0; tier < 3; ++tier) {
            out[tier] = "SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND confidence IN (" +
                        std::string(confidence_in_list(static_cast<storage::EdgeConfidence>(tier))) + ") AND " +
                        std::string(kImportEdgeScopeFilter) +
                        " ORDER BY kind, from_id, to_id, confidence, COALESCE(source_byte_start, -1), "
                        "COALESCE(source_byte_end, -1) LIMIT ?1";
        }
        return out;
    }();
    ImportAdjacency graph;
    graph.truncated = QM_TRY(read_capped_rows(
        conn, kTexts[static_cast<int>(ceiling)], cap, [&](const storage::Statement& row) -> base::Result<void> {
            const std::uint32_t from = graph.ids.intern(QM_TRY(storage::query::read_text_view(row, 0)));
            const std::uint32_t to = graph.ids.intern(QM_TRY(storage::query::read_text_view(row, 1)));
            // Done after both ends are numbered, so a node that is only imported also has a list,
            // if an empty one. The cycle search relies on this when it indexes `targets` by node.
            if (graph.targets.size() < graph.ids.size()) graph.targets.resize(graph.ids.size());
            graph.targets[from].push_back(to);
            return base::ok();
        }));
    graph.targets.resize(graph.ids.size());
    return graph;
}

// Tarjan's algorithm with an explicit stack of frames, so a long import chain can't exhaust the
// call stack. For a to b to c to a, the indexes are 0, 1, 2; c meets a on the stack and takes low
// 0, which passes back through b to a, where low equals index and all three are popped as one
// component.
std::vector<std::vector<std::string>> strongly_connected_components(const ImportAdjacency& graph) {
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    const std::size_t n = graph.ids.size();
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
        // A node without imports can't be part of a cycle, so no search starts there; it may still
        // be reached from another node.
        if (index[start] != kUnseen || graph.targets[start].empty()) continue;
        visit(start);
        while (!frames.empty()) {
            Frame& top = frames.back();
            // Copied out because visit() appends to `frames` and may move them, after which `top`
            // must not be used.
            const std::uint32_t v = top.node;
            const auto& next = graph.targets[v];
            if (top.next < next.size()) {
                const std::uint32_t w = next[top.next++];
                if (index[w] == kUnseen) visit(w);
                else if (on_stack[w]) low[v] = std::min(low[v], index[w]);
                continue;
            }
            if (low[v] == index[v]) {
                std::vector<std::uint32_t> members;
                std::uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    members.push_back(w);
                } while (w != v);
                // A single node counts as a cycle only if it imports itself.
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
            if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
        }
    }
    // Each list is sorted and no node is in two of them, so the first names differ and the order
    // is fully determined.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return out;
}

base::Result<std::unordered_set<std::string>> tagged_entity_ids(storage::Connection& conn,
                                                                std::initializer_list<std::string_view> tags) {
    std::unordered_set<std::string> out;
    // No tags match no entity, so the query is skipped.
    if (tags.size() == 0) return out;
    auto stmt = QM_TRY(conn.prepare_cached("SELECT DISTINCT entity_id FROM entity_tags WHERE tag IN (" +
                                           storage::query::placeholders(tags.size()) + ")"));
    int slot = 1;
    for (const auto tag : tags) QM_TRY(stmt->bind(slot++, tag));
    while (QM_TRY(stmt->step())) out.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    return out;
}

// The union of the entities tagged `test` and those of the plugin `core`; an id in both appears
// once.
base::Result<std::unordered_set<std::string>> first_party_filter(storage::Connection& conn) {
    auto out = QM_TRY(tagged_entity_ids(conn, {"test"}));
    auto stmt = QM_TRY(conn.prepare_cached("SELECT id FROM entities WHERE plugin_id = 'core'"));
    while (QM_TRY(stmt->step())) out.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    return out;
}

std::vector<base::Json> entity_rows_or_bare(storage::Connection& conn, const std::vector<std::string>& ids) {
    // A failed read leaves every row bare.
    auto found = entities_in_order(conn, ids);
    std::vector<base::Json> out;
    out.reserve(ids.size());
    for (const auto& id : ids) out.push_back(bare_entity_row(id));
    if (!found.ok()) return out;
    auto rendered = entity_rows_json(conn, found.value().present);
    // `positions` leads each rendered row back to its id. For ids a, b, c with no row for b,
    // positions are 0 and 2, so the second rendered row replaces the third bare one and b stays
    // bare. This needs one rendered row per entry of `present`, in the same order.
    for (std::size_t i = 0; i < rendered.size(); ++i) out[found.value().positions[i]] = std::move(rendered[i]);
    return out;
}

} // namespace quillmark::mcp::catalogue::shortcuts
