/*
 * Answers which modules import each other in a circle and which entities have the most edges, each
 * as a paged JSON envelope. The tool functions check their arguments, then run a list function on
 * a pooled connection. A list function opens a read scope, takes the full result from a memo or
 * computes it, cuts out one page and reads entity rows for that page alone. Scope acts differently
 * in the two: cycles lose every edge that leaves the scope before the search, while the ranking
 * counts edges across the boundary and then drops the entities outside.
 */
#include "mcp/tools/shortcuts/graph_shortcuts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "mcp/tools/shortcuts/edge_graph.h"
#include "mcp/pipeline/arguments.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/index_version.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

// One below the largest 64-bit value, because `read_capped_rows` binds the cap plus one and the
// sum must still fit SQLite's signed LIMIT.
constexpr std::size_t kNoCap = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() - 1);

std::string confidence_text(storage::EdgeConfidence ceiling) {
    return std::string(storage::edge_confidence_text(ceiling));
}

// The counted pairs of one kind within a ceiling, in key order: calls, or module-scope imports.
const std::string& coupling_range_sql(bool imports, storage::EdgeConfidence ceiling) {
    // Built once on first use; slots 0 to 2 are calls and 3 to 5 imports, so imports with ceiling
    // value 2 take slot 5. A pair with several edges comes back several times, and the caller
    // removes the repeats.
    static const auto kTexts = [] {
        std::array<std::string, 6> out;
        for (int tier = 0; tier < 3; ++tier) {
            const auto list = std::string(confidence_in_list(static_cast<storage::EdgeConfidence>(tier)));
            out[tier] = "SELECT from_id, to_id FROM edges WHERE kind = 'calls' AND confidence IN (" + list +
                        ") ORDER BY kind, from_id, to_id LIMIT ?1";
            out[3 + tier] = "SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND confidence IN (" + list +
                            ") AND " + std::string(kImportEdgeScopeFilter) + " ORDER BY kind, from_id, to_id LIMIT ?1";
        }
        return out;
    }();
    return kTexts[(imports ? 3 : 0) + static_cast<int>(ceiling)];
}

// The id ranges that hold every entity whose qualified name is `prefix` or lies under it, in
// each "plugin:kind:" group the members come from: the name itself, and the names that go on
// with "." (up to the first id that goes on with "/", the next byte), so "pkg10" stays outside
// "pkg1".
std::vector<IdRange> prefix_ranges(const EntityIdSet& members, std::string_view prefix) {
    std::set<std::string> groups;
    for (const auto& id : members) {
        const std::size_t first = id.find(':');
        // Without a first colon the search must not run, since `npos + 1` wraps to 0 and would
        // start over at the front of the id.
        const std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
        if (second != std::string::npos) groups.insert(id.substr(0, second + 1));
    }
    std::vector<IdRange> out;
    for (const auto& group : groups) {
        const std::string name = group + std::string(prefix);
        // Two ranges rather than one, because ids such as "pkg1-x" sort between "pkg1" and
        // "pkg1.". For group "p:k:" and prefix "pkg1" they are "p:k:pkg1" alone, and "p:k:pkg1."
        // to "p:k:pkg1/", which takes in "p:k:pkg1.util". The upper end is inclusive, so the
        // reader still has to check membership.
        out.push_back({name, name});
        out.push_back({name + ".", name + "/"});
    }
    return out;
}

// `node` is a number from the interner of one ranking run and means nothing outside it.
struct Degree {
    std::uint32_t node;
    std::int64_t fan_in = 0;
    std::int64_t fan_out = 0;
};

struct GraphArgs {
    CatalogueScope scope;
    storage::EdgeConfidence ceiling;
};

// Scope is parsed first, so its error is the one reported when both arguments are bad.
base::Result<GraphArgs> scope_and_confidence(const base::Json& arguments) {
    auto scope = QM_TRY(parse_scope_arg(arguments));
    const auto ceiling = QM_TRY(parse_confidence_arg(arguments));
    return GraphArgs{std::move(scope), ceiling};
}

// The import cycles inside a scope, as the ids of each component: computed once per index
// version, scope and ceiling, then paged from.
struct ImportCycles {
    std::vector<std::vector<std::string>> components;
    // Set when the edge read hit its cap. Cycles may then be absent or smaller than in the full
    // graph, but those listed are real, since dropping edges cannot create one.
    bool scan_truncated = false;
    bool scope_truncated = false;
};

base::Result<ImportCycles> import_cycles(storage::Connection& conn, const std::filesystem::path& project_root,
                                         const CatalogueScope& scope, storage::EdgeConfidence ceiling) {
    const ResolvedScope resolved = QM_TRY(apply_scope(scope, conn));
    const ScopeEntitySet members = QM_TRY(resolve_scope(resolved, conn, project_root));
    std::optional<ImportAdjacency> among;
    // Only a name prefix turns into id ranges; other scopes go through the whole read. An empty
    // `among` after this means the range read was not tried or declined.
    if (const auto* prefix = std::get_if<CatalogueScope::QualnamePrefix>(&scope.value); prefix && members.ids)
        among = QM_TRY(import_edges_among(conn, ceiling, kEdgeRowCap, prefix_ranges(*members.ids, prefix->prefix),
                                          *members.ids));
    ImportAdjacency graph = among ? std::move(*among) : QM_TRY(import_edges_query(conn, ceiling, kEdgeRowCap));
    // The range read has already dropped edges that leave the scope, so only the whole read needs
    // this. Without `members.ids` there is no restriction.
    if (members.ids && !among) {
        std::vector<bool> inside(graph.ids.size());
        // Membership is worked out once per module, which saves a string lookup for each edge.
        for (std::uint32_t n = 0; n < graph.ids.size(); ++n) inside[n] = members.ids->contains(graph.ids.name(n));
        for (std::uint32_t n = 0; n < graph.ids.size(); ++n) {
            auto& targets = graph.targets[n];
            // Lists are emptied but modules are not removed, so the numbers stay valid. With a to
            // b to c to a and c outside the scope, only a to b is left and no cycle is reported.
            if (!inside[n]) targets.clear();
            else std::erase_if(targets, [&](std::uint32_t to) { return !inside[to]; });
        }
    }
    return ImportCycles{strongly_connected_components(graph), graph.truncated, members.truncated};
}

// Every entity's coupling inside a scope, ranked (most coupled first, then by id): computed once
// per index version, scope, ceiling and first-party filter, then paged from.
struct CouplingRanking {
    struct Row {
        // An owned copy, as the memoised ranking outlives the interner that held the name.
        std::string id;
        std::int64_t fan_in = 0;
        std::int64_t fan_out = 0;
    };
    std::vector<Row> rows;
    bool scope_truncated = false;
};

base::Result<CouplingRanking> coupling_ranking(storage::Connection& conn, const std::filesystem::path& project_root,
                                               const CatalogueScope& scope, bool app_only,
                                               storage::EdgeConfidence ceiling) {
    const ResolvedScope resolved = QM_TRY(apply_scope(scope, conn));
    const ScopeEntitySet members = QM_TRY(resolve_scope(resolved, conn, project_root));
    std::unordered_set<std::string> excluded;
    if (app_only) excluded = QM_TRY(first_party_filter(conn));
    // Calls, then module-scope imports; a pair linked by both counts once.
    IdInterner ids;
    // Each pair is packed into one integer, the source in the upper 32 bits and the target in the
    // lower, so sorting and comparing need no strings.
    std::vector<std::uint64_t> pairs;
    for (const bool imports : {false, true}) {
        QM_TRY(read_capped_rows(conn, coupling_range_sql(imports, ceiling), kNoCap,
                                [&](const storage::Statement& row) -> base::Result<void> {
                                    const auto from = QM_TRY(storage::query::read_text_view(row, 0));
                                    const auto to = QM_TRY(storage::query::read_text_view(row, 1));
                                    // One excluded end is enough to drop the edge. This happens
                                    // before interning, so excluded ids get no number and no place
                                    // in the ranking.
                                    if (!excluded.empty() &&
                                        (excluded.contains(std::string(from)) || excluded.contains(std::string(to))))
                                        return base::ok();
                                    // `f` is 64 bits wide so that the shift keeps the number:
                                    // source 3 and target 5 give 3 * 2^32 + 5.
                                    const std::uint64_t f = ids.intern(from);
                                    pairs.push_back(f << 32 | ids.intern(to));
                                    return base::ok();
                                }));
    }
    // `unique` removes only neighbouring repeats, so the sort must come first. An entity that
    // calls another from two places and imports it too adds one pair.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<Degree> degrees(ids.size());
    for (std::uint32_t n = 0; n < ids.size(); ++n) degrees[n].node = n;
    for (const auto pair : pairs) {
        // A pair from an entity to itself raises both counts, adding 2 to its coupling.
        ++degrees[pair >> 32].fan_out;
        ++degrees[pair & 0xffffffffu].fan_in;
    }
    // Runs after counting: a call from outside the scope still adds to the fan-in of an entity
    // inside. Entities without any counted edge are absent, having had no number.
    if (members.ids)
        std::erase_if(degrees, [&](const Degree& d) { return !members.ids->contains(ids.name(d.node)); });
    // The order is total (ids are distinct), so every page of the kept ranking is the window a
    // ranking made for that page alone would give.
    std::sort(degrees.begin(), degrees.end(), [&](const Degree& a, const Degree& b) {
        const auto ca = a.fan_in + a.fan_out, cb = b.fan_in + b.fan_out;
        if (ca != cb) return ca > cb;
        return ids.name(a.node) < ids.name(b.node);
    });
    CouplingRanking out{.scope_truncated = members.truncated};
    out.rows.reserve(degrees.size());
    for (const Degree& d : degrees) out.rows.push_back({std::string(ids.name(d.node)), d.fan_in, d.fan_out});
    return out;
}

} // namespace

base::Result<base::Json> circular_import_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const CatalogueScope& scope, PageArgs page,
                                              storage::EdgeConfidence ceiling) {
    // Held until return, so the memo lookup and the row reads for the page fall inside one read
    // scope.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    // The key holds what shapes the result besides the index itself. Limit and offset stay out, so
    // pages of one query share a single computation.
    const std::string key = confidence_text(ceiling) + ':' + scope_memo_key(scope);
    const auto found = QM_TRY(storage::memoised_for_key<ImportCycles>(
        conn, key, [&](storage::Connection& c) { return import_cycles(c, project_root, scope, ceiling); }));
    auto [window, block] = page_json(found->components, page.limit, page.offset);
    base::Json cycles = base::Json::array();
    for (const auto& component : window) {
        base::Json rows = base::Json::array();
        // The page limit counts cycles, not modules, so one large cycle still brings in all its
        // members.
        for (auto& row : entity_rows_or_bare(conn, component)) rows.push_back(std::move(row));
        cycles.push_back(base::Json{{"length", component.size()}, {"members", std::move(rows)}});
    }
    return ok_envelope_plain(base::Json{{"confidence", confidence_text(ceiling)},
                                        {"cycles", std::move(cycles)},
                                        {"page", std::move(block)},
                                        {"scan_truncated", found->scan_truncated},
                                        {"scope_truncated", found->scope_truncated}});
}

base::Result<base::Json> coupling_hotspot_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                               const CatalogueScope& scope, PageArgs page, bool app_only,
                                               storage::EdgeConfidence ceiling) {
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    // `app_only` is part of the key because it changes the counts themselves; without it the two
    // forms would be served each other's ranking.
    const std::string key =
        confidence_text(ceiling) + (app_only ? ":app:" : ":all:") + scope_memo_key(scope);
    const auto ranking = QM_TRY(storage::memoised_for_key<CouplingRanking>(conn, key, [&](storage::Connection& c) {
        return coupling_ranking(c, project_root, scope, app_only, ceiling);
    }));
    auto [window, block] = page_json(ranking->rows, page.limit, page.offset);
    std::vector<std::string> page_ids;
    for (const auto& row : window) page_ids.push_back(row.id);
    auto rows = entity_rows_or_bare(conn, page_ids);
    base::Json hotspots = base::Json::array();
    // `rows` was read from `page_ids` in window order, so index i names the same entity in both;
    // reordering either would pair counts with the wrong entity.
    for (std::size_t i = 0; i < window.size(); ++i) {
        hotspots.push_back(base::Json{{"coupling", window[i].fan_in + window[i].fan_out},
                                      {"entity", std::move(rows[i])},
                                      {"fan_in", window[i].fan_in},
                                      {"fan_out", window[i].fan_out}});
    }
    return ok_envelope_plain(base::Json{{"app_only", app_only},
                                        {"confidence", confidence_text(ceiling)},
                                        {"hotspots", std::move(hotspots)},
                                        {"page", std::move(block)},
                                        {"scope_truncated", ranking->scope_truncated}});
}

ToolOutcome module_circular_import_list_tool(const ToolCall& call) {
    auto args = scope_and_confidence(call.arguments);
    if (!args.ok()) return ArgumentError{args.error().message()};
    auto page = parse_page_args(call.arguments, 50, 200);
    if (!page.ok()) return ArgumentError{page.error().message()};
    const std::filesystem::path root = call.server.project_root;
    // The lambda borrows `args`, `page` and `root` by reference, so it has to run before this
    // function returns.
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return circular_import_list(conn, root, args.value().scope, page.value(), args.value().ceiling);
    });
}

ToolOutcome entity_coupling_hotspot_list_tool(const ToolCall& call) {
    auto args = scope_and_confidence(call.arguments);
    if (!args.ok()) return ArgumentError{args.error().message()};
    auto app_only = optional_bool_arg(call.arguments, "app_only");
    if (!app_only.ok()) return ArgumentError{app_only.error().message()};
    auto page = parse_page_args(call.arguments, 20, 200);
    if (!page.ok()) return ArgumentError{page.error().message()};
    const std::filesystem::path root = call.server.project_root;
    // An absent `app_only` counts as false, so test and core entities are included unless the
    // caller asks otherwise.
    const bool only_app = app_only.value().value_or(false);
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return coupling_hotspot_list(conn, root, args.value().scope, page.value(), only_app, args.value().ceiling);
    });
}

} // namespace quillmark::mcp::tools::shortcuts
