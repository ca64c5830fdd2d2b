#include "mcp/tools/shortcuts/dead_code.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shortcuts/edge_graph.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/record_rows.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "storage/query/query_support.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/sqlite/index_version.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

const std::initializer_list<std::string_view> kRootTags = {
    "entry-point", "http-route", "test", "data-model", "cli-command", "exported-api", "tarnwick:external_boundary",
    "tarnwick:trusted"};
const std::initializer_list<std::string_view> kBarrierTags = {"framework-handler", "plugin-hook"};
const std::initializer_list<std::string_view> kNonCodeKinds = {"file", "project", "subsystem", "guidance"};

// Calls sort before decorates, decorates before imports, imports before inherits_from and that
// before references in the edge key, so the five ranges read one after the other give the rows
// of one ordered statement over all, and each range is a plain key-order read. A class a live
// class derives from is live: its body runs and its members are inherited, whether or not it is
// ever constructed.
const std::string kCallEdges =
    "SELECT from_id, to_id, confidence, properties FROM edges WHERE kind = 'calls' ORDER BY kind, from_id, to_id "
    "LIMIT ?1";
// An import inside a function or a class body runs when that body does: it reaches from the
// holder its properties name, else from the importer; only an import for type checking never
// runs. (Import cycles keep to module scope, where a cycle is one at load time.)
const std::string kImportEdges =
    "SELECT from_id, to_id, CASE WHEN json_valid(properties) AND COALESCE(json_extract(properties, '$.scope'), "
    "'module') != 'module' AND json_type(properties, '$.scope_entity_id') = 'text' THEN json_extract(properties, "
    "'$.scope_entity_id') END FROM edges WHERE kind = 'imports' AND (properties IS NULL OR json_valid(properties) = 0 "
    "OR COALESCE(json_extract(properties, '$.type_only'), 0) != 1) ORDER BY kind, from_id, to_id LIMIT ?1";
// The packages of a module are found by name; an id without an entity reaches nothing.
const std::string kModules = "SELECT id FROM entities WHERE kind = 'module' ORDER BY id LIMIT ?1";
// Whatever contains a live entity is live: a module loaded or a body run to define it. Files
// and the project are never candidates, and counting them would only swell the reachable share.
// A live class is made (called, handed on to be called, run by a framework, or holding a method
// that runs on an instance), so what runs when it is made is live with it.
const std::string kContainers =
    "SELECT e.id, e.parent_id, p.kind = 'class' AND e.kind = 'method' AND e.short_name IN ('__init__', '__new__', "
    "'__post_init__') FROM entities e JOIN entities p ON p.id = e.parent_id WHERE p.kind NOT IN ('file', "
    "'project', 'subsystem', 'guidance') ORDER BY e.id LIMIT ?1";
const std::string kBaseEdges =
    "SELECT from_id, to_id, confidence, properties FROM edges WHERE kind = 'inherits_from' ORDER BY kind, from_id, "
    "to_id LIMIT ?1";
// A decorator runs when the definition it decorates does: when the body that holds that
// definition runs (its module loaded, its class or function body run), whether or not what it
// decorates is ever called. A definition at the top of nothing reaches it itself.
const std::string kDecoratorEdges =
    "SELECT COALESCE(d.parent_id, e.to_id), e.from_id, e.confidence, e.properties FROM edges e LEFT JOIN entities d "
    "ON d.id = e.to_id WHERE e.kind = 'decorates' ORDER BY e.kind, e.from_id, e.to_id LIMIT ?1";
// A function, method or class that live code hands on as a value (an argument, a stored or
// returned value) may be called wherever it lands, inside the project or out of it.
const std::string kReferenceEdges =
    "SELECT from_id, to_id, confidence, properties FROM edges WHERE kind = 'references' ORDER BY kind, from_id, "
    "to_id LIMIT ?1";

// The methods of the classes: which of them a call made through a base's method may run.
const std::string kClassMethods =
    "SELECT e.id, e.parent_id, e.short_name FROM entities e JOIN entities p ON p.id = e.parent_id WHERE e.kind = "
    "'method' AND p.kind = 'class' ORDER BY e.id LIMIT ?1";

struct ReachGraph {
    IdInterner ids;
    std::vector<std::vector<std::uint32_t>> targets;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bases; // (class, a base it derives from)
    bool truncated = false;

    std::uint32_t node(std::string_view id) {
        const std::uint32_t n = ids.intern(id);
        if (targets.size() < ids.size()) targets.resize(ids.size());
        return n;
    }
};

// One row of kCallEdges or kBaseEdges: its target, and the candidates of an ambiguous row.
base::Result<void> add_candidate_row(ReachGraph& graph, std::vector<std::uint32_t>& reached,
                                     const storage::Statement& row) {
    const std::uint32_t from = graph.node(QM_TRY(storage::query::read_text_view(row, 0)));
    reached.assign(1, graph.node(QM_TRY(storage::query::read_text_view(row, 1))));
    if (QM_TRY(storage::query::read_text_view(row, 2)) == "ambiguous") {
        if (auto properties = QM_TRY(storage::query::read_opt_text(row, 3))) {
            auto parsed = base::parse_json(*properties);
            if (parsed.ok() && parsed.value().is_object()) {
                auto candidates = parsed.value().find("candidates");
                if (candidates != parsed.value().end() && candidates->is_array())
                    for (const auto& candidate : *candidates)
                        if (candidate.is_string()) reached.push_back(graph.node(candidate.get<std::string>()));
            }
        }
    }
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    auto& list = graph.targets[from];
    list.insert(list.end(), reached.begin(), reached.end());
    return base::ok();
}

base::Result<ReachGraph> dead_code_edges(storage::Connection& conn, std::size_t cap) {
    ReachGraph graph;
    std::size_t taken = 0;
    std::vector<std::uint32_t> reached;
    auto candidate_row = [&](const storage::Statement& row) -> base::Result<void> {
        ++taken;
        return add_candidate_row(graph, reached, row);
    };
    graph.truncated = QM_TRY(read_capped_rows(conn, kCallEdges, cap, candidate_row));
    if (graph.truncated) return graph;
    graph.truncated = QM_TRY(read_capped_rows(conn, kDecoratorEdges, cap - taken, candidate_row));
    if (graph.truncated) return graph;
    graph.truncated = QM_TRY(read_capped_rows(conn, kImportEdges, cap - taken,
                                              [&](const storage::Statement& row) -> base::Result<void> {
                                                  auto holder = QM_TRY(storage::query::read_opt_text(row, 2));
                                                  const std::uint32_t from = graph.node(
                                                      holder ? std::string_view(*holder)
                                                             : QM_TRY(storage::query::read_text_view(row, 0)));
                                                  const std::uint32_t to =
                                                      graph.node(QM_TRY(storage::query::read_text_view(row, 1)));
                                                  ++taken;
                                                  graph.targets[from].push_back(to);
                                                  return base::ok();
                                              }));
    if (graph.truncated) return graph;
    graph.truncated = QM_TRY(read_capped_rows(conn, kBaseEdges, cap - taken,
                                              [&](const storage::Statement& row) -> base::Result<void> {
                                                  QM_TRY(candidate_row(row));
                                                  const std::uint32_t from = graph.node(
                                                      QM_TRY(storage::query::read_text_view(row, 0)));
                                                  for (const auto base : reached) graph.bases.emplace_back(from, base);
                                                  return base::ok();
                                              }));
    if (graph.truncated) return graph;
    graph.truncated = QM_TRY(read_capped_rows(conn, kReferenceEdges, cap - taken, candidate_row));
    return graph;
}

// The module of the package that holds module `id` ("p:module:a.b.c" is in "p:module:a.b"),
// or nothing at the top: a module is loaded after its packages, whose own code runs first.
std::optional<std::string> package_of(std::string_view id) {
    const std::size_t name = id.find(':', id.find(':') + 1);
    const std::size_t dot = id.rfind('.');
    if (name == std::string_view::npos || dot == std::string_view::npos || dot < name) return std::nullopt;
    return std::string(id.substr(0, dot));
}

// The containers and the packages, read apart from the edges and each under the entity cap.
base::Result<bool> add_containers(storage::Connection& conn, ReachGraph& graph, std::size_t cap) {
    const bool cut = QM_TRY(read_capped_rows(conn, kContainers, cap, [&](const storage::Statement& row) -> base::Result<void> {
        const std::uint32_t child = graph.node(QM_TRY(storage::query::read_text_view(row, 0)));
        const std::uint32_t parent = graph.node(QM_TRY(storage::query::read_text_view(row, 1)));
        graph.targets[child].push_back(parent);
        if (QM_TRY(row.column_int64(2)) != 0) graph.targets[parent].push_back(child);
        return base::ok();
    }));
    const bool modules_cut = QM_TRY(read_capped_rows(
        conn, kModules, cap, [&](const storage::Statement& row) -> base::Result<void> {
            const auto id = QM_TRY(storage::query::read_text_view(row, 0));
            const auto package = package_of(id);
            if (!package) return base::ok();
            const std::uint32_t module = graph.node(id);
            graph.targets[module].push_back(graph.node(*package));
            return base::ok();
        }));
    return cut || modules_cut;
}

// Depth-first over an explicit stack from `stack`, marking in `visited` what it reaches.
void extend_reach(const ReachGraph& graph, std::vector<std::uint32_t> stack, std::vector<bool>& visited) {
    while (!stack.empty()) {
        const std::uint32_t v = stack.back();
        stack.pop_back();
        if (visited[v]) continue;
        visited[v] = true;
        for (const auto w : graph.targets[v])
            if (!visited[w]) stack.push_back(w);
    }
}

// The starting ids are always reached.
std::vector<bool> reachable_from(ReachGraph& graph, const std::vector<std::string>& starts) {
    std::vector<std::uint32_t> stack;
    for (const auto& id : starts) stack.push_back(graph.node(id));
    std::vector<bool> visited(graph.ids.size(), false);
    extend_reach(graph, std::move(stack), visited);
    return visited;
}

struct ClassMethods {
    // class -> (short name, method) of each of its methods
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>> of_class;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> bases_of;
};

base::Result<ClassMethods> class_methods(storage::Connection& conn, ReachGraph& graph, std::size_t cap, bool& cut) {
    ClassMethods out;
    cut = QM_TRY(read_capped_rows(conn, kClassMethods, cap, [&](const storage::Statement& row) -> base::Result<void> {
        const std::uint32_t method = graph.node(QM_TRY(storage::query::read_text_view(row, 0)));
        const std::uint32_t owner = graph.node(QM_TRY(storage::query::read_text_view(row, 1)));
        out.of_class[owner].emplace_back(QM_TRY(storage::query::read_text(row, 2)), method);
        return base::ok();
    }));
    for (const auto& [derived, base] : graph.bases) out.bases_of[derived].push_back(base);
    return out;
}

// The class and every class it derives from, at any depth.
std::vector<std::uint32_t> lineage(const ClassMethods& classes, std::uint32_t cls) {
    std::vector<std::uint32_t> out = {cls};
    std::unordered_set<std::uint32_t> seen = {cls};
    for (std::size_t next = 0; next < out.size(); ++next) {
        const auto bases = classes.bases_of.find(out[next]);
        if (bases == classes.bases_of.end()) continue;
        for (const auto base : bases->second)
            if (seen.insert(base).second) out.push_back(base);
    }
    return out;
}

// A call made through one class's method may run the method of that name of any class in the
// lineage of the object's class, the override below it or, through a mixin, one beside it, the
// call being made in the project or out of it (a user of public API, a framework calling an
// abstract method): in the lineage of a live class, every method named as a live one is live.
// Each round can make further classes live.
base::Result<bool> add_live_overrides(storage::Connection& conn, ReachGraph& graph, std::vector<bool>& reachable,
                                      std::size_t cap) {
    bool cut = false;
    const ClassMethods classes = QM_TRY(class_methods(conn, graph, cap, cut));
    reachable.resize(graph.ids.size(), false);
    // Every class with methods or bases; a class with neither has no lineage to look through.
    std::vector<std::uint32_t> lineages;
    for (const auto& entry : classes.of_class) lineages.push_back(entry.first);
    for (const auto& entry : classes.bases_of)
        if (!classes.of_class.contains(entry.first)) lineages.push_back(entry.first);
    for (bool grew = true; grew;) {
        std::vector<std::uint32_t> found;
        for (const auto cls : lineages) {
            if (!reachable[cls]) continue;
            std::vector<const std::pair<std::string, std::uint32_t>*> members;
            for (const auto member : lineage(classes, cls))
                if (auto methods = classes.of_class.find(member); methods != classes.of_class.end())
                    for (const auto& method : methods->second) members.push_back(&method);
            std::unordered_set<std::string_view> live_names;
            for (const auto* member : members)
                if (reachable[member->second]) live_names.insert(member->first);
            for (const auto* member : members)
                if (!reachable[member->second] && live_names.contains(member->first)) found.push_back(member->second);
        }
        grew = !found.empty();
        extend_reach(graph, std::move(found), reachable);
    }
    return cut;
}

struct DeadCodeScan {
    std::vector<std::string> candidates;
    std::map<std::string, std::string> withheld;
    std::map<std::string, std::uint64_t> plugins_without_roots;
    bool scan_truncated = false;
};

struct Protection {
    const ReachGraph& graph;
    const std::vector<bool>& reachable;
    const std::unordered_set<std::string>& barrier;
    const std::unordered_set<std::string>& first_party;
    const ScopeEntitySet& scope;
};

base::Result<DeadCodeScan> dead_code_entities(storage::Connection& conn, const Protection& keep, DeadCodeRoots roots,
                                              std::size_t cap) {
    DeadCodeScan scan;
    std::unordered_set<std::string> root_plugins;
    if (roots == DeadCodeRoots::Explicit) {
        auto stmt = QM_TRY(conn.prepare_cached(
            "SELECT DISTINCT e.plugin_id FROM entity_tags t JOIN entities e ON e.id = t.entity_id WHERE t.tag IN (" +
            storage::query::placeholders(kRootTags.size()) + ")"));
        int slot = 1;
        for (const auto tag : kRootTags) QM_TRY(stmt->bind(slot++, tag));
        while (QM_TRY(stmt->step())) root_plugins.insert(QM_TRY(storage::query::read_text(*stmt, 0)));
    }
    scan.scan_truncated = QM_TRY(read_capped_rows(
        conn, "SELECT id, kind, plugin_id, briefing_blocked FROM entities ORDER BY id LIMIT ?1", cap,
        [&](const storage::Statement& row) -> base::Result<void> {
            const auto kind = QM_TRY(storage::query::read_text_view(row, 1));
            if (std::find(kNonCodeKinds.begin(), kNonCodeKinds.end(), kind) != kNonCodeKinds.end()) return base::ok();
            std::string id = QM_TRY(storage::query::read_text(row, 0));
            if (roots == DeadCodeRoots::Explicit) {
                std::string plugin = QM_TRY(storage::query::read_text(row, 2));
                if (!root_plugins.contains(plugin)) {
                    ++scan.plugins_without_roots[std::move(plugin)];
                    return base::ok();
                }
            }
            if (auto blocked = QM_TRY(storage::query::read_opt_text(row, 3))) scan.withheld.emplace(id, std::move(*blocked));
            if (auto n = keep.graph.ids.find(id); n && keep.reachable[*n]) return base::ok();
            if (keep.barrier.contains(id) || keep.first_party.contains(id)) return base::ok();
            if (keep.scope.ids && !keep.scope.ids->contains(id)) return base::ok();
            scan.candidates.push_back(std::move(id));
            return base::ok();
        }));
    return scan;
}

} // namespace

base::Json dead_code_result(std::uint64_t total, std::uint64_t reachable, std::uint64_t plugins_without_roots,
                            std::uint64_t shielded, std::uint64_t withheld, DeadCodeRoots roots) {
    base::Json advisory = nullptr;
    const std::uint64_t n = saturating_add(total, reachable);
    if (n != 0) {
        const std::uint64_t scaled =
            total > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max() : total * 100;
        const std::uint64_t pct = scaled / n;
        if (pct >= 26) {
            advisory = fmt::format(
                "{}% of analysed entities ({}/{}) are unreachable from the configured reachability roots \u2014 "
                "implausibly high, so the roots likely do not cover this corpus (e.g. a library exercised only by "
                "tests). Treat these candidates as LOW CONFIDENCE: configure entry-point roots (tag cli-command / "
                "entry-point / test / exported-api / data-model entities) before relying on dead-code detection.",
                pct, total, n);
        }
    }
    const bool automatic = roots == DeadCodeRoots::Auto;
    return base::Json{{"advisory", advisory},
                      {"confidence", advisory.is_null() ? "moderate" : "low"},
                      {"dead_candidates", total},
                      {"not_analysed",
                       {{"plugins_without_roots", plugins_without_roots},
                        {"shielded_by_unresolved_calls", shielded},
                        {"withheld_secret", withheld}}},
                      {"reachable", reachable},
                      {"roots_confidence", automatic ? base::Json("derived") : base::Json(nullptr)},
                      {"roots_mode", automatic ? "auto" : "explicit"}};
}

base::Json dead_code_page(std::uint64_t limit, std::uint64_t offset, bool scope_truncated) {
    return ok_envelope(
        base::Json{{"dead_code", base::Json::array()},
                   {"page", page_block_json(0, offset, limit, 0)},
                   {"scan_truncated", false},
                   {"scope_truncated", scope_truncated},
                   {"signal", signal_block("entity_tags",
                                           "this index has no reachability root tags (entry-point / http-route / test "
                                           "/ data-model / cli-command / exported-api), so dead code cannot be "
                                           "determined \u2014 this is NOT a guarantee there is no dead code")}},
        std::nullopt);
}

namespace {

// Everything dead_code_list answers but the page: computed once per index version and set of
// arguments, then paged from.
struct DeadCodeAnswer {
    bool no_roots = false; // no reachability root tags at all: the honest-empty page
    std::vector<std::string> candidates;
    std::map<std::string, std::uint64_t> plugins_without_roots;
    std::set<std::string> reasons;
    std::uint64_t shielded = 0;
    std::uint64_t withheld = 0;
    std::uint64_t reachable = 0;
    bool scan_truncated = false;
    bool scope_truncated = false;
};

base::Result<DeadCodeAnswer> dead_code_answer(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const CatalogueScope& scope, bool app_only, DeadCodeRoots roots,
                                              DeadCodeCaps caps) {
    DeadCodeAnswer answer;
    const ResolvedScope resolved = QM_TRY(apply_scope(scope, conn));
    const ScopeEntitySet members = QM_TRY(resolve_scope(resolved, conn, project_root));
    answer.scope_truncated = members.truncated;
    const auto root_ids = QM_TRY(tagged_entity_ids(conn, kRootTags));
    if (root_ids.empty()) {
        answer.no_roots = true;
        return answer;
    }
    ReachGraph graph = QM_TRY(dead_code_edges(conn, caps.edge_rows));
    const bool containers_truncated = QM_TRY(add_containers(conn, graph, caps.entity_rows));
    std::vector<std::string> starts(root_ids.begin(), root_ids.end());
    for (auto& id : QM_TRY(tagged_entity_ids(conn, mcp::kDynamicReachTags))) starts.push_back(std::move(id));
    std::vector<bool> reachable = reachable_from(graph, starts);
    const bool overrides_truncated = QM_TRY(add_live_overrides(conn, graph, reachable, caps.entity_rows));
    const auto barrier = QM_TRY(tagged_entity_ids(conn, kBarrierTags));
    const auto shield = QM_TRY(storage::query::unresolved_callee_name_matches(conn));
    std::unordered_set<std::string> first_party;
    if (app_only) first_party = QM_TRY(first_party_filter(conn));
    DeadCodeScan scan = QM_TRY(
        dead_code_entities(conn, Protection{graph, reachable, barrier, first_party, members}, roots, caps.entity_rows));

    // Shield first: a candidate an unresolved call may reach is not counted as withheld, nor is
    // anything such a candidate reaches in turn.
    const std::vector<bool> shielded_reach =
        reachable_from(graph, std::vector<std::string>(shield.begin(), shield.end()));
    const std::size_t before_shield = scan.candidates.size();
    std::erase_if(scan.candidates, [&](const std::string& id) {
        const auto n = graph.ids.find(id);
        return n && *n < shielded_reach.size() && shielded_reach[*n];
    });
    answer.shielded = before_shield - scan.candidates.size();
    std::erase_if(scan.candidates, [&](const std::string& id) {
        auto found = scan.withheld.find(id);
        if (found == scan.withheld.end()) return false;
        ++answer.withheld;
        answer.reasons.insert(found->second);
        return true;
    });
    answer.candidates = std::move(scan.candidates);
    answer.plugins_without_roots = std::move(scan.plugins_without_roots);
    answer.reachable = static_cast<std::uint64_t>(std::count(reachable.begin(), reachable.end(), true));
    answer.scan_truncated = graph.truncated || containers_truncated || overrides_truncated || scan.scan_truncated;
    return answer;
}

std::string dead_code_key(const CatalogueScope& scope, bool app_only, DeadCodeRoots roots, DeadCodeCaps caps) {
    return fmt::format("{}:{}:{}:{}:{}", app_only, roots == DeadCodeRoots::Auto, caps.edge_rows, caps.entity_rows,
                       scope_memo_key(scope));
}

} // namespace

base::Result<base::Json> dead_code_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                        const CatalogueScope& scope, PageArgs page, bool app_only,
                                        DeadCodeRoots roots, DeadCodeCaps caps) {
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const auto answer = QM_TRY(storage::memoised_for_key<DeadCodeAnswer>(
        conn, dead_code_key(scope, app_only, roots, caps),
        [&](storage::Connection& c) { return dead_code_answer(c, project_root, scope, app_only, roots, caps); }));
    if (answer->no_roots) return dead_code_page(page.limit, page.offset, answer->scope_truncated);
    const std::set<std::string>& reasons = answer->reasons;

    auto [window, block] = page_json(answer->candidates, page.limit, page.offset);
    base::Json rows = base::Json::array();
    for (auto& entity : entity_rows_or_bare(conn, window)) rows.push_back(base::Json{{"entity", std::move(entity)}});
    std::uint64_t excluded_total = 0;
    for (const auto& [plugin, count] : answer->plugins_without_roots) excluded_total = saturating_add(excluded_total, count);
    base::Json plugin_rows = base::Json::array();
    for (auto& row : plugins_without_roots_rows(answer->plugins_without_roots)) plugin_rows.push_back(std::move(row));
    base::Json recovery = nullptr;
    if (!reasons.empty()) {
        recovery = *reasons.begin() == "unscanned_source"
                       ? "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner "
                         "coverage for that path or fix the plugin source path before requesting a summary."
                       : "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
                         ".kest/quillmark/secrets-baseline.yaml. See ADR-013.";
    }
    base::Json non_code = base::Json::array();
    for (const auto kind : kNonCodeKinds) non_code.push_back(std::string(kind));
    const std::uint64_t total = answer->candidates.size();
    return ok_envelope_plain(base::Json{
        {"app_only", app_only},
        {"dead_code", std::move(rows)},
        {"excluded", {{"non_code_kinds", std::move(non_code)}, {"plugins_without_roots", std::move(plugin_rows)}}},
        {"finding",
         {{"rule_id", "QKRN-FACT-DEAD-CODE-CANDIDATE"},
          {"kind", "fact"},
          {"confidence", 0.6},
          {"confidence_basis", "heuristic"},
          {"reason", "unreachable from the reachability root set over call+import edges across all confidence tiers; "
                     "static reachability cannot prove dynamic or reflective reach"}}},
        {"page", std::move(block)},
        {"scan_truncated", answer->scan_truncated},
        {"scope_truncated", answer->scope_truncated},
        {"summary", dead_code_result(total, answer->reachable, excluded_total, answer->shielded, answer->withheld, roots)},
        {"unresolved_call_site_suppressed", answer->shielded},
        {"withheld",
         {{"count", answer->withheld}, {"reasons", std::vector<std::string>(reasons.begin(), reasons.end())}, {"recovery", recovery}}},
    });
}

ToolOutcome entity_dead_list_tool(const ToolCall& call) {
    auto scope = parse_scope_arg(call.arguments);
    if (!scope.ok()) return ArgumentError{scope.error().message()};
    auto page = parse_page_args(call.arguments, 50, 200);
    if (!page.ok()) return ArgumentError{page.error().message()};
    auto roots = parse_roots_arg(call.arguments);
    if (!roots.ok()) return ArgumentError{roots.error().message()};
    auto app_only = optional_bool_arg(call.arguments, "app_only");
    if (!app_only.ok()) return ArgumentError{app_only.error().message()};
    const std::filesystem::path root = call.server.project_root;
    const bool only_app = app_only.value().value_or(false);
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return dead_code_list(conn, root, scope.value(), page.value(), only_app, roots.value(), kDeadCodeCaps);
    });
}

} // namespace quillmark::mcp::tools::shortcuts
