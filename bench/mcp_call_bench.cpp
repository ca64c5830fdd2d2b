// MCP tool calls as an agent makes them: the built `quillmark serve` on pipes over the shared
// large index (generated_index.h), one request line and its answer at a time, for a call that
// reads nothing (`entity_recent_change_list`) and a point lookup (`entity_subsystem_get` of a
// method). Beside them: the lookup's raw storage reads on a pooled connection in-process, the
// same request bytes echoed by `cat`, and the catalogue lookup every call makes. Then the graph
// tools (entity_find in five pattern shapes, entity_at, callers at two tiers, the
// neighbourhood), each beside the storage reads its answer rests on.
// Goals: protocol overhead (trivial call - cat) under 0.5 ms at p95; the point lookup under
// 5 ms at p95; the pipeline adds under 0.2 ms to the raw reads ((lookup - trivial) - raw, p50);
// entity_at, callers and the neighbourhood under 5 ms at p95; entity_find within 1 ms of its
// raw search at p95. Then the catalogue's finding, guidance, taint-fact and resolution tools
// over the generated run's 50,000 findings, 100 guidance sheets and 10,000 taint facts, each
// beside the raw storage reads of the same answer on one pooled connection (the project
// finding pages first compared with the plain count and page over `findings`). Goals:
// project_finding_list under 20 ms at p95 at offsets 0 and 1,000, with and without a filter
// (offset 10,000 reported); entity_finding_list, entity_guidance_list, entity_tarnwick_get and
// entity_resolve of 10 names under 5 ms at p95.
// Then the tag facets, import cycles, coupling hotspots and dead code over the generated tags,
// each beside a floor that reads the same rows in key order and the page's entity rows, with the
// statements their design names run raw and serve's peak resident memory. Goals: the 5,000-tag
// facet, whole and in one package, under 20 ms at p95; the 60,000-tag facet and the path glob
// at most 1.5 times their floor's p50; cycles, coupling and dead code at most 3 times. Then
// call-path walks (two tiers, depths 3, 5 and 8; a quarter of the roots in the dense module,
// whose walks meet the edge budget) beside a plain walk over the same callee reads, and the
// orientation pack by id and by line beside its core's reads: depth-5 walks under 50 ms and the
// pack under 15 ms at p95, and at most 1.3 times their floor's p50. The project is a committed
// git repository of the index's 10,000 source files, unchanged since the analysis, so every
// answer's freshness verdict is that of a real project; the freshness section times
// project_status_get on it (under 5 ms at p95), checks that an edit shows in the next verdict
// and times 100 orientation packs sent at once against 100 one by one (at once no slower).
// Sections can be chosen by name on the command line (calls, catalogue, shortcuts, paths, pack,
// freshness); none named runs them all.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/process/process.h"
#include "bench_support.h"
#include "dated_repo.h"
#include "serve_driver.h"
#include "generated_index.h"
#include "mcp/tools/inspection/guidance_list.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/tools/shortcuts/edge_graph.h"
#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/tools/orientation/orientation_core.h"
#include "storage/query/files/source_files.h"
#include "storage/guidance/guidance_match.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/containment.h"
#include "storage/tarnwick_taint/entity_id_candidates.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/findings/finding_pages.h"
#include "storage/query/entities/guidance_sheets.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/query/search/entity_search.h"
#include "storage/sqlite/read_scope.h"
#include "storage/reader/reader_pool.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;
using namespace quillmark::bench::serve_driver;

constexpr int kRoundTrips = 5000;
// The catalogue series read far more per call, so they take fewer round trips.
constexpr int kCatalogueRoundTrips = 1000;
// Untimed calls before each series, so that none of them pays for a cold cache or a first
// checkout.
constexpr int kWarmUp = 100;

// The project the index's source paths name (beside the cached index), whose store is the
// index itself, linked rather than copied: a committed git repository holding every module's
// source file (written where it is missing or differs), all dated before the index's completed
// run, so the freshness verdict every graph answer carries reads it fresh, as on a real project
// that has not changed since its analysis.
class BenchProject {
public:
    explicit BenchProject(const fs::path& index) : m_root(index_gen::project_root_for(index)) {
        namespace dated_repo = quillmark::bench::dated_repo;
        dated_repo::link_store(m_root, index);
        for (int m = 0; m < index_gen::kModules; ++m) {
            const fs::path path = index_gen::module_source_path(m_root, m);
            const std::string text = index_gen::module_source_text(m);
            std::error_code size_error;
            if (fs::file_size(path, size_error) != text.size() || size_error) dated_repo::write_text(path, text);
            dated_repo::set_mtime(path);
        }
        dated_repo::commit_all(m_root);
    }
    const fs::path& root() const { return m_root; }
    // Module m's source file.
    fs::path source_file(int m) const { return index_gen::module_source_path(m_root, m); }

private:
    fs::path m_root;
};

// Runs `body(i)` `warm_up` times untimed, then `rounds` times, each timed on its own.
Series timed(std::string name, const std::function<void(int)>& body, int rounds = kRoundTrips, int warm_up = kWarmUp) {
    return timed_series(std::move(name), body, rounds, warm_up);
}

std::string sample_method_id() {
    index_gen::Rng rng{17};
    for (;;) {
        const int f = rng.below(index_gen::kFunctions);
        if (index_gen::is_method(f)) return index_gen::function_id(f);
    }
}

const base::Json kNoArguments = base::Json::object();

// One tool timed through serve and, beside it, the storage reads its answer rests on,
// in-process on one pooled connection. Arguments and reads take the round's number, so both
// sides walk the same sample.
struct ToolCase {
    std::string label;
    std::string tool;
    std::function<base::Json(int)> arguments;
    std::function<base::Result<void>(storage::Connection&, int)> raw;
    int rounds;
    // p95 under `goal_ms`; p95 within 1 ms of the raw reads' p95; or figures reported only.
    enum class Goal { Under, RawPlus1Ms, Reported } goal;
    double goal_ms = 0;
    // Beside `goal`: the p50 through serve at most this many times the raw reads' p50 (0: none).
    double raw_factor = 0;
    // Untimed calls before the series; the heavy cases take fewer.
    int warm_up = kWarmUp;
};

constexpr int kSamples = 64;
constexpr int kFindRounds = 300;
constexpr int kGraphRounds = 2000;

std::vector<int> sample_functions(std::uint64_t seed) {
    index_gen::Rng rng{seed};
    std::vector<int> out;
    for (int i = 0; i < kSamples; ++i) out.push_back(rng.below(index_gen::kFunctions));
    return out;
}

std::vector<ToolCase> graph_cases(const BenchProject& project) {
    using storage::EdgeConfidence;
    std::vector<ToolCase> cases;
    // entity_find in query_bench's shapes: a rare word, a dotted name one row holds, a word no
    // row holds, a common word and two letters found everywhere.
    const auto find_shape = [&](std::string label, std::function<std::string(index_gen::Rng&, int)> make) {
        auto patterns = std::make_shared<std::vector<std::string>>();
        index_gen::Rng rng{13};
        for (int i = 0; i < kSamples; ++i) patterns->push_back(make(rng, i));
        cases.push_back(ToolCase{
            "entity_find " + label, "entity_find",
            [patterns](int i) { return base::Json{{"pattern", (*patterns)[static_cast<std::size_t>(i) % kSamples]}}; },
            [patterns](storage::Connection& conn, int i) -> base::Result<void> {
                // The tool asks one row beyond its page of 20 to know whether more remain, then
                // reads the page's SEIs and tags in one statement each.
                auto found = QM_TRY(storage::query::search_entities(
                    conn, (*patterns)[static_cast<std::size_t>(i) % kSamples], 21, 0, std::nullopt));
                if (found.size() > 20) found.resize(20);
                std::vector<std::string> ids;
                for (const auto& entity : found) ids.push_back(entity.id);
                QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
                QM_TRY(storage::query::tags_of_entities(conn, ids));
                return base::ok();
            },
            kFindRounds, ToolCase::Goal::RawPlus1Ms});
    };
    find_shape("(rare word)", [](index_gen::Rng& rng, int) {
        return index_gen::verb_noun(rng.below(index_gen::kModules), rng.below(index_gen::kFunctionsPerModule));
    });
    find_shape("(dotted name)", [](index_gen::Rng& rng, int) {
        return index_gen::function_name(rng.below(index_gen::kModules), rng.below(index_gen::kFunctionsPerModule));
    });
    find_shape("(no match)",
               [](index_gen::Rng& rng, int i) { return fmt::format("{}_quux{}", index_gen::kVerbs[rng.below(50)], i); });
    find_shape("(common word)", [](index_gen::Rng& rng, int) { return index_gen::kVerbs[rng.below(50)]; });
    find_shape("(two letters)", [](index_gen::Rng&, int i) { return std::string(i % 2 ? "ar" : "Co"); });

    // entity_at: a line inside a function of a module whose source file exists.
    {
        auto at = std::make_shared<std::vector<std::pair<std::string, int>>>();
        auto absolute = std::make_shared<std::vector<std::string>>();
        for (const int f : sample_functions(23)) {
            const int m = f / index_gen::kFunctionsPerModule;
            const int j = f % index_gen::kFunctionsPerModule;
            const fs::path file = project.source_file(m);
            at->emplace_back(fs::relative(file, project.root()).string(), 10 + j * 20 + 5);
            absolute->push_back(file.string());
        }
        cases.push_back(ToolCase{
            "entity_at {file, line}", "entity_at",
            [at](int i) {
                const auto& [file, line] = (*at)[static_cast<std::size_t>(i) % kSamples];
                return base::Json{{"file", file}, {"line", line}};
            },
            [at, absolute](storage::Connection& conn, int i) -> base::Result<void> {
                const std::size_t k = static_cast<std::size_t>(i) % kSamples;
                QM_TRY(storage::query::entity_at_line(conn, (*absolute)[k], (*at)[k].second));
                return base::ok();
            },
            kGraphRounds, ToolCase::Goal::Under, 5.0});
    }

    // Callers at both tiers and the neighbourhood, of sampled functions: the entity, its call
    // edges and the unresolved sites that name it.
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const int f : sample_functions(29)) ids->push_back(index_gen::function_id(f));
    const auto callers_case = [&](std::string tier, EdgeConfidence confidence) {
        cases.push_back(ToolCase{
            "entity_callers_list {id, confidence " + tier + "}", "entity_callers_list",
            [ids, tier](int i) {
                return base::Json{{"id", (*ids)[static_cast<std::size_t>(i) % kSamples]}, {"confidence", tier}};
            },
            [ids, confidence](storage::Connection& conn, int i) -> base::Result<void> {
                const std::string& id = (*ids)[static_cast<std::size_t>(i) % kSamples];
                auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
                if (!entity) return base::ok();
                QM_TRY(storage::query::callers_of(conn, entity->id, confidence));
                QM_TRY(storage::query::count_unresolved_sites_matching_callee(conn, *entity));
                return base::ok();
            },
            kGraphRounds, ToolCase::Goal::Under, 5.0});
    };
    callers_case("resolved", EdgeConfidence::Resolved);
    callers_case("ambiguous", EdgeConfidence::Ambiguous);
    cases.push_back(ToolCase{
        "entity_neighborhood_get {id}", "entity_neighborhood_get",
        [ids](int i) { return base::Json{{"id", (*ids)[static_cast<std::size_t>(i) % kSamples]}}; },
        [ids](storage::Connection& conn, int i) -> base::Result<void> {
            const std::string& id = (*ids)[static_cast<std::size_t>(i) % kSamples];
            auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
            if (!entity) return base::ok();
            QM_TRY(storage::query::callers_of(conn, entity->id, EdgeConfidence::Resolved));
            QM_TRY(storage::query::callees_of(conn, entity->id, EdgeConfidence::Resolved));
            QM_TRY(storage::query::contained_children(conn, entity->id));
            QM_TRY(storage::query::entity_ancestor_chain(conn, entity->id));
            return base::ok();
        },
        kGraphRounds, ToolCase::Goal::Under, 5.0});
    return cases;
}

// The catalogue's tools, each with one fixed set of arguments; the raw reads of each in one read
// transaction, as the tool makes them.
std::vector<ToolCase> catalogue_cases(const fs::path& project_root) {
    namespace query = storage::query;
    const std::string hot = index_gen::function_id(index_gen::kHotEntity);
    std::vector<std::string> names;
    index_gen::Rng rng{29};
    for (int i = 0; i < 10; ++i) {
        const int f = rng.below(index_gen::kFunctions);
        names.push_back(index_gen::function_name(f / index_gen::kFunctionsPerModule, f % index_gen::kFunctionsPerModule));
    }
    std::vector<ToolCase> cases;
    const auto add = [&](std::string label, std::string tool, base::Json arguments,
                         std::function<base::Result<void>(storage::Connection&)> raw, double goal_ms) {
        cases.push_back(ToolCase{std::move(label), std::move(tool), [arguments](int) { return arguments; },
                                 [raw](storage::Connection& conn, int) { return raw(conn); }, kCatalogueRoundTrips,
                                 goal_ms > 0 ? ToolCase::Goal::Under : ToolCase::Goal::Reported, goal_ms});
    };
    auto project_page = [](query::FindingPageFilter filter, std::uint64_t offset) {
        return [filter, offset](storage::Connection& conn) -> base::Result<void> {
            const auto scope = QM_TRY(storage::ReadScope::open(conn));
            const auto page = QM_TRY(query::project_finding_page(conn, filter, {50, offset}));
            std::vector<std::string> ids;
            for (const auto& row : page.rows) ids.push_back(row.entity_id);
            QM_TRY(query::entity_locations_by_ids(conn, ids));
            QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
            return base::ok();
        };
    };
    query::FindingPageFilter defects;
    defects.kind = "defect";
    for (const std::uint64_t offset : {0ull, 1000ull, 10000ull}) {
        add(fmt::format("project_finding_list offset {}", offset), "project_finding_list", {{"offset", offset}},
            project_page({}, offset), offset == 10000 ? 0.0 : 20.0);
        add(fmt::format("project_finding_list kind=defect offset {}", offset), "project_finding_list",
            {{"offset", offset}, {"filter", {{"kind", "defect"}}}}, project_page(defects, offset),
            offset == 10000 ? 0.0 : 20.0);
    }
    add("entity_finding_list (200 findings)", "entity_finding_list", {{"id", hot}},
        [hot](storage::Connection& conn) -> base::Result<void> {
            const auto scope = QM_TRY(storage::ReadScope::open(conn));
            auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
            QM_TRY(query::count_entity_findings(conn, entity->id, {}));
            QM_TRY(query::entity_findings_page(conn, entity->id, {}, {50, 0}));
            // The entity's row in the answer: its SEI and its tags.
            const std::vector<std::string> ids{entity->id};
            QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
            QM_TRY(query::tags_of_entities(conn, ids));
            return base::ok();
        },
        5.0);
    add("entity_guidance_list (100 scanned, 32 applicable)", "entity_guidance_list", {{"id", hot}},
        [hot, project_root](storage::Connection& conn) -> base::Result<void> {
            const auto scope = QM_TRY(storage::ReadScope::open(conn));
            auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
            const auto context = QM_TRY(storage::guidance::entity_match_context(conn, *entity, project_root));
            QM_TRY(query::guides_edge_sources(conn, entity->id));
            const auto sheets =
                QM_TRY(query::guidance_sheets(conn, quillmark::mcp::tools::inspection::kGuidanceScanCap));
            for (const auto& sheet : sheets.items) {
                if (!sheet.match_rules) continue;
                bool matched = false;
                for (const auto& rule : *sheet.match_rules)
                    matched = matched || storage::guidance::match_rule_matches(rule, context).kind ==
                                             storage::guidance::MatchRuleOutcome::Kind::Matched;
                if (matched) QM_TRY(storage::sei::alive_sei_for_locator(conn, sheet.id));
            }
            return base::ok();
        },
        5.0);
    add("entity_tarnwick_get", "entity_tarnwick_get", {{"id", hot}},
        [hot](storage::Connection& conn) -> base::Result<void> {
            const auto scope = QM_TRY(storage::ReadScope::open(conn));
            auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
            QM_TRY(storage::tarnwick_taint::taint_facts_by_entity_ids(conn, std::span(&entity->id, 1)));
            return base::ok();
        },
        5.0);
    add("entity_resolve of 10 names", "entity_resolve", {{"qualnames", names}},
        [names](storage::Connection& conn) -> base::Result<void> {
            const auto scope = QM_TRY(storage::ReadScope::open(conn));
            const auto found = QM_TRY(storage::tarnwick_taint::entity_id_prefixes(conn, names, std::nullopt, std::nullopt));
            for (const auto& resolution : found)
                if (const auto* one = std::get_if<storage::tarnwick_taint::Resolved>(&resolution.outcome))
                    QM_TRY(query::entity_by_id(conn, one->id));
            return base::ok();
        },
        5.0);
    return cases;
}

// The page's entity reads a floor ends with: the rows, their SEIs and tags, as a page is rendered.
base::Result<void> page_reads(storage::Connection& conn, const std::vector<std::string>& ids) {
    QM_TRY(storage::query::entities_by_ids(conn, ids));
    QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
    QM_TRY(storage::query::tags_of_entities(conn, ids));
    return base::ok();
}

// Steps `sql` with `binds` to its end, handing each row to `on_row`.
template <class OnRow, class... Binds>
base::Result<void> each_row(storage::Connection& conn, const std::string& sql, OnRow&& on_row, const Binds&... binds) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    if constexpr (sizeof...(Binds) > 0) QM_TRY(stmt->bind_all(binds...));
    while (QM_TRY(stmt->step())) QM_TRY(on_row(*stmt));
    return base::ok();
}

constexpr std::size_t kFacetCandidates = 50000;
constexpr std::size_t kEdgeRows = 500000;
constexpr std::size_t kEntityRows = 500000;
constexpr std::size_t kPageRows = 50;
constexpr int kFacetRounds = 200;
constexpr int kShortcutRounds = 12;
constexpr const char* kPackage = "pkg1";
constexpr const char* kPackageGlob = "**/pkg1/*.py";

// The qualified name (the id past its second ':') is `prefix` or begins with `prefix` and '.'.
bool in_qualname_scope(std::string_view id, std::string_view prefix) {
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string_view::npos ? first : id.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view name = id.substr(second + 1);
    return name.starts_with(prefix) && (name.size() == prefix.size() || name[prefix.size()] == '.');
}

// A tag facet's floor: the tag's holders from the tag index in id order, at most the facet's
// 50,000 candidates, those `keep` admits, and the first page's entity reads.
using KeepCandidate = std::function<bool(const std::string&, const std::optional<std::string>&)>;
std::function<base::Result<void>(storage::Connection&, int)> tag_facet_floor(std::string tag, bool with_paths,
                                                                            KeepCandidate keep) {
    return [tag, with_paths, keep](storage::Connection& conn, int) -> base::Result<void> {
        const auto scope = QM_TRY(storage::ReadScope::open(conn));
        const std::string sql =
            with_paths ? "SELECT t.entity_id, e.source_file_path FROM entity_tags t JOIN entities e ON e.id = "
                         "t.entity_id WHERE t.tag = ?1 ORDER BY t.entity_id LIMIT ?2"
                       : "SELECT entity_id, NULL FROM entity_tags WHERE tag = ?1 ORDER BY entity_id LIMIT ?2";
        std::vector<std::string> page;
        std::size_t taken = 0;
        QM_TRY(each_row(
            conn, sql,
            [&](const storage::Statement& row) -> base::Result<void> {
                if (taken++ == kFacetCandidates) return base::ok();
                std::string id = QM_TRY(storage::query::read_text(row, 0));
                if (page.size() < kPageRows && keep(id, QM_TRY(storage::query::read_opt_text(row, 1))))
                    page.push_back(std::move(id));
                return base::ok();
            },
            tag, static_cast<std::int64_t>(kFacetCandidates + 1)));
        return page_reads(conn, page);
    };
}

// The import edges as the tools take them: `imports` rows in key order, each within `keep`.
base::Result<quillmark::mcp::tools::shortcuts::ImportAdjacency> floor_imports(
    storage::Connection& conn, const std::string& sql, const std::function<bool(std::string_view)>& keep) {
    quillmark::mcp::tools::shortcuts::ImportAdjacency graph;
    QM_TRY(each_row(conn, sql, [&](const storage::Statement& row) -> base::Result<void> {
        const auto from = QM_TRY(storage::query::read_text_view(row, 0));
        const auto to = QM_TRY(storage::query::read_text_view(row, 1));
        if (!keep(to)) return base::ok();
        const std::uint32_t f = graph.ids.intern(from);
        const std::uint32_t t = graph.ids.intern(to);
        if (graph.targets.size() < graph.ids.size()) graph.targets.resize(graph.ids.size());
        graph.targets[f].push_back(t);
        return base::ok();
    }));
    graph.targets.resize(graph.ids.size());
    return graph;
}

// Import cycles' floor: the imports in key order (for a package, only its modules' range), the
// components, and the entity reads of the first page's members.
std::function<base::Result<void>(storage::Connection&, int)> cycles_floor(bool package_only) {
    return [package_only](storage::Connection& conn, int) -> base::Result<void> {
        const auto scope = QM_TRY(storage::ReadScope::open(conn));
        const std::string low = fmt::format("py:module:{}.", kPackage);
        const std::string high = fmt::format("py:module:{}/", kPackage);
        const std::string sql =
            package_only ? fmt::format("SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND from_id >= '{}' "
                                       "AND from_id < '{}' ORDER BY kind, from_id, to_id",
                                       low, high)
                         : fmt::format("SELECT from_id, to_id FROM edges WHERE kind = 'imports' ORDER BY kind, from_id, "
                                       "to_id LIMIT {}",
                                       kEdgeRows + 1);
        const auto graph = QM_TRY(floor_imports(conn, sql, [&](std::string_view to) {
            return !package_only || (to >= std::string_view(low) && to < std::string_view(high));
        }));
        const auto components = quillmark::mcp::tools::shortcuts::strongly_connected_components(graph);
        std::vector<std::string> members;
        for (std::size_t c = 0; c < components.size() && c < kPageRows; ++c)
            members.insert(members.end(), components[c].begin(), components[c].end());
        return page_reads(conn, members);
    };
}

// Test-tagged ids by the tag index and the core plug-in's ids by their key range (every id the
// core writes starts "core:"): what `app_only` leaves out.
base::Result<std::unordered_set<std::string>> floor_first_party(storage::Connection& conn) {
    std::unordered_set<std::string> out;
    const auto add = [&](const storage::Statement& row) -> base::Result<void> {
        out.insert(QM_TRY(storage::query::read_text(row, 0)));
        return base::ok();
    };
    QM_TRY(each_row(conn, "SELECT entity_id FROM entity_tags WHERE tag = 'test'", add));
    QM_TRY(each_row(conn, "SELECT id FROM entities WHERE id >= 'core:' AND id < 'core;' ORDER BY id", add));
    return out;
}

// Coupling's floor: the resolved calls, then the resolved imports, in key order; the key makes
// every pair of one kind distinct, and calls link functions while imports link modules, so each
// row is a distinct pair and counts as it comes. The 20 most coupled, then their entity reads.
std::function<base::Result<void>(storage::Connection&, int)> coupling_floor(bool app_only) {
    return [app_only](storage::Connection& conn, int) -> base::Result<void> {
        const auto scope = QM_TRY(storage::ReadScope::open(conn));
        std::unordered_set<std::string> excluded;
        if (app_only) excluded = QM_TRY(floor_first_party(conn));
        quillmark::mcp::tools::shortcuts::IdInterner ids;
        std::vector<std::int64_t> fan_in, fan_out;
        const auto count = [&](const storage::Statement& row) -> base::Result<void> {
            const auto from = QM_TRY(storage::query::read_text_view(row, 0));
            const auto to = QM_TRY(storage::query::read_text_view(row, 1));
            if (!excluded.empty() && (excluded.contains(std::string(from)) || excluded.contains(std::string(to))))
                return base::ok();
            const std::uint32_t f = ids.intern(from);
            const std::uint32_t t = ids.intern(to);
            fan_in.resize(ids.size());
            fan_out.resize(ids.size());
            ++fan_out[f];
            ++fan_in[t];
            return base::ok();
        };
        for (const char* kind : {"calls", "imports"})
            QM_TRY(each_row(conn,
                            fmt::format("SELECT from_id, to_id FROM edges WHERE kind = '{}' AND confidence = "
                                        "'resolved' ORDER BY kind, from_id, to_id",
                                        kind),
                            count));
        std::vector<std::uint32_t> order(ids.size());
        for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = n;
        const std::size_t page = std::min<std::size_t>(20, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(page), order.end(),
                          [&](std::uint32_t a, std::uint32_t b) {
                              const auto ca = fan_in[a] + fan_out[a], cb = fan_in[b] + fan_out[b];
                              return ca != cb ? ca > cb : ids.name(a) < ids.name(b);
                          });
        std::vector<std::string> top;
        for (std::size_t i = 0; i < page; ++i) top.push_back(ids.name(order[i]));
        return page_reads(conn, top);
    };
}

const std::vector<std::string> kRootTags = {"entry-point", "http-route",    "test",
                                            "data-model",  "cli-command",   "exported-api",
                                            "tarnwick:external_boundary", "tarnwick:trusted"};
const std::vector<std::string> kNonCodeKinds = {"file", "project", "subsystem", "guidance"};

// The holders of each tag by the tag index.
base::Result<std::unordered_set<std::string>> floor_tagged(storage::Connection& conn,
                                                           const std::vector<std::string>& tags) {
    std::unordered_set<std::string> out;
    for (const auto& tag : tags)
        QM_TRY(each_row(
            conn, "SELECT entity_id FROM entity_tags WHERE tag = ?1",
            [&](const storage::Statement& row) -> base::Result<void> {
                out.insert(QM_TRY(storage::query::read_text(row, 0)));
                return base::ok();
            },
            tag));
    return out;
}

// Dead code's floor: the roots, the calls in key order up to the edge cap (ambiguous calls also
// reaching their candidates; the imports only when the calls leave room), the walk, the shield
// set, the entity rows in key order up to their cap, and the first page's entity reads.
std::function<base::Result<void>(storage::Connection&, int)> dead_code_floor(bool automatic) {
    return [automatic](storage::Connection& conn, int) -> base::Result<void> {
        const auto scope = QM_TRY(storage::ReadScope::open(conn));
        const auto roots = QM_TRY(floor_tagged(conn, kRootTags));
        quillmark::mcp::tools::shortcuts::IdInterner ids;
        std::vector<std::vector<std::uint32_t>> targets;
        const auto node = [&](std::string_view id) {
            const std::uint32_t n = ids.intern(id);
            if (targets.size() < ids.size()) targets.resize(ids.size());
            return n;
        };
        std::size_t taken = 0;
        QM_TRY(each_row(
            conn,
            "SELECT from_id, to_id, confidence, properties FROM edges WHERE kind = 'calls' ORDER BY kind, from_id, "
            "to_id LIMIT ?1",
            [&](const storage::Statement& row) -> base::Result<void> {
                if (taken++ == kEdgeRows) return base::ok();
                // Interning may grow `targets`, so each id is numbered before a list is touched.
                const std::uint32_t from = node(QM_TRY(storage::query::read_text_view(row, 0)));
                const std::uint32_t to = node(QM_TRY(storage::query::read_text_view(row, 1)));
                targets[from].push_back(to);
                if (QM_TRY(storage::query::read_text_view(row, 2)) != "ambiguous") return base::ok();
                const auto properties = QM_TRY(storage::query::read_opt_text(row, 3));
                if (!properties) return base::ok();
                const auto parsed = base::parse_json(*properties);
                if (!parsed.ok() || !parsed.value().contains("candidates")) return base::ok();
                for (const auto& candidate : parsed.value().at("candidates")) {
                    if (!candidate.is_string()) continue;
                    const std::uint32_t reached = node(candidate.get<std::string>());
                    targets[from].push_back(reached);
                }
                return base::ok();
            },
            static_cast<std::int64_t>(kEdgeRows + 1)));
        if (taken < kEdgeRows)
            QM_TRY(each_row(
                conn, "SELECT from_id, to_id FROM edges WHERE kind = 'imports' ORDER BY kind, from_id, to_id LIMIT ?1",
                [&](const storage::Statement& row) -> base::Result<void> {
                    const std::uint32_t from = node(QM_TRY(storage::query::read_text_view(row, 0)));
                    const std::uint32_t to = node(QM_TRY(storage::query::read_text_view(row, 1)));
                    targets[from].push_back(to);
                    return base::ok();
                },
                static_cast<std::int64_t>(kEdgeRows - taken + 1)));
        std::vector<std::uint32_t> stack;
        for (const auto& id : roots) stack.push_back(node(id));
        for (const auto& id : QM_TRY(floor_tagged(conn, {"dynamic-dispatch", "reflection"}))) stack.push_back(node(id));
        std::vector<bool> reached(ids.size(), false);
        while (!stack.empty()) {
            const std::uint32_t v = stack.back();
            stack.pop_back();
            if (reached[v]) continue;
            reached[v] = true;
            for (const auto w : targets[v])
                if (!reached[w]) stack.push_back(w);
        }
        const auto barrier = QM_TRY(floor_tagged(conn, {"framework-handler", "plugin-hook"}));
        const auto shield = QM_TRY(storage::query::unresolved_callee_name_matches(conn));
        // Every root tag here is the Python plug-in's, so explicit mode sets the core's entities aside.
        // Every candidate counts towards the answer's total; the first page is read whole.
        std::vector<std::string> page;
        std::size_t candidates = 0;
        QM_TRY(each_row(
            conn, "SELECT id, kind, plugin_id FROM entities ORDER BY id LIMIT ?1",
            [&](const storage::Statement& row) -> base::Result<void> {
                const auto kind = QM_TRY(storage::query::read_text_view(row, 1));
                if (std::find(kNonCodeKinds.begin(), kNonCodeKinds.end(), kind) != kNonCodeKinds.end())
                    return base::ok();
                if (!automatic && QM_TRY(storage::query::read_text_view(row, 2)) != "py") return base::ok();
                std::string id = QM_TRY(storage::query::read_text(row, 0));
                if (auto n = ids.find(id); n && reached[*n]) return base::ok();
                if (barrier.contains(id) || shield.contains(id)) return base::ok();
                if (candidates++ < kPageRows) page.push_back(std::move(id));
                return base::ok();
            },
            static_cast<std::int64_t>(kEntityRows + 1)));
        return page_reads(conn, page);
    };
}

// The facets and graph shortcuts over the generated tags and edges, each with fixed arguments,
// beside a floor that reads the same rows in key order.
std::vector<ToolCase> shortcut_cases(const fs::path& project_root) {
    std::vector<ToolCase> cases;
    const auto add = [&](std::string label, std::string tool, base::Json arguments,
                         std::function<base::Result<void>(storage::Connection&, int)> raw, int rounds, double under_ms,
                         double raw_factor) {
        cases.push_back(ToolCase{.label = std::move(label),
                                 .tool = std::move(tool),
                                 .arguments = [arguments](int) { return arguments; },
                                 .raw = std::move(raw),
                                 .rounds = rounds,
                                 .goal = under_ms > 0 ? ToolCase::Goal::Under : ToolCase::Goal::Reported,
                                 .goal_ms = under_ms,
                                 .raw_factor = raw_factor,
                                 .warm_up = rounds >= kFacetRounds ? 10 : 2});
    };
    const auto everything = [](const std::string&, const std::optional<std::string>&) { return true; };
    const std::string package = kPackage;
    const std::string glob = kPackageGlob;
    add("entity_test_list (5,000 tagged)", "entity_test_list", kNoArguments, tag_facet_floor("test", false, everything),
        kFacetRounds, 20.0, 0);
    add("entity_test_list scope pkg1", "entity_test_list", {{"scope", package}},
        tag_facet_floor("test", false,
                        [package](const std::string& id, const std::optional<std::string>&) {
                            return in_qualname_scope(id, package);
                        }),
        kFacetRounds, 20.0, 0);
    add("entity_test_list scope **/pkg1/*.py", "entity_test_list", {{"scope", glob}},
        tag_facet_floor("test", true,
                        [glob, project_root](const std::string&, const std::optional<std::string>& path) {
                            return quillmark::mcp::tools::scope_path_matches(glob, path, project_root);
                        }),
        kFacetRounds, 0, 1.5);
    add("entity_tag_list deprecated (60,000 tagged)", "entity_tag_list", {{"tag", "deprecated"}},
        tag_facet_floor("deprecated", false, everything), kFacetRounds / 4, 0, 1.5);
    add("module_circular_import_list", "module_circular_import_list", kNoArguments, cycles_floor(false),
        kShortcutRounds, 0, 3.0);
    add("module_circular_import_list inferred", "module_circular_import_list", {{"confidence", "inferred"}},
        cycles_floor(false), kShortcutRounds, 0, 3.0);
    add("module_circular_import_list scope pkg1", "module_circular_import_list", {{"scope", package}},
        cycles_floor(true), kShortcutRounds, 0, 3.0);
    add("entity_coupling_hotspot_list", "entity_coupling_hotspot_list", kNoArguments, coupling_floor(false),
        kShortcutRounds, 0, 3.0);
    add("entity_coupling_hotspot_list app_only", "entity_coupling_hotspot_list", {{"app_only", true}},
        coupling_floor(true), kShortcutRounds, 0, 3.0);
    add("entity_dead_list explicit", "entity_dead_list", kNoArguments, dead_code_floor(false), kShortcutRounds, 0, 3.0);
    add("entity_dead_list auto", "entity_dead_list", {{"roots", "auto"}}, dead_code_floor(true), kShortcutRounds, 0,
        3.0);
    return cases;
}

// A statement as the tools' design gives it, with its binds, stepped to its end.
struct ReferenceStatement {
    std::string label;
    std::string sql;
    std::vector<std::string> text_binds;
    std::optional<std::int64_t> limit_bind; // bound after the texts
};

constexpr const char* kImportScopeFilter =
    "(properties IS NULL OR json_valid(properties) = 0 OR (COALESCE(json_extract(properties, '$.type_only'), 0) != 1 "
    "AND COALESCE(json_extract(properties, '$.scope'), 'module') = 'module'))";

std::vector<ReferenceStatement> reference_statements() {
    const std::string filter = kImportScopeFilter;
    const std::string import_order =
        "ORDER BY kind, from_id, to_id, confidence, COALESCE(source_byte_start, -1), COALESCE(source_byte_end, -1)";
    const std::string with_tag = fmt::format(
        "SELECT {} FROM entities WHERE id IN (SELECT entity_id FROM entity_tags WHERE tag = ?1) ORDER BY id LIMIT ?2",
        storage::query::kEntityColumns);
    const std::string eight = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8";
    return {
        {"tag facet rows, test", with_tag, {"test"}, kFacetCandidates + 1},
        {"tag facet rows, deprecated", with_tag, {"deprecated"}, kFacetCandidates + 1},
        {"import edges, resolved",
         "SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND confidence IN ('resolved') AND " + filter + " " +
             import_order + " LIMIT ?1",
         {}, kEdgeRows + 1},
        {"import edges, inferred",
         "SELECT from_id, to_id FROM edges WHERE kind = 'imports' AND confidence IN ('resolved', 'ambiguous', "
         "'inferred') AND " + filter + " " + import_order + " LIMIT ?1",
         {}, kEdgeRows + 1},
        {"coupling pairs, resolved",
         "SELECT DISTINCT from_id, to_id FROM edges WHERE (kind = 'calls' OR (kind = 'imports' AND " + filter +
             ")) AND confidence IN ('resolved')",
         {}, std::nullopt},
        {"first party: test ids", "SELECT DISTINCT entity_id FROM entity_tags WHERE tag IN (?1)", {"test"}, std::nullopt},
        {"first party: core ids", "SELECT id FROM entities WHERE plugin_id = 'core'", {}, std::nullopt},
        {"dead code: root ids", "SELECT DISTINCT entity_id FROM entity_tags WHERE tag IN (" + eight + ")", kRootTags,
         std::nullopt},
        {"dead code: root plug-ins",
         "SELECT DISTINCT e.plugin_id FROM entity_tags t JOIN entities e ON e.id = t.entity_id WHERE t.tag IN (" +
             eight + ")",
         kRootTags, std::nullopt},
        {"dead code: edges",
         "SELECT kind, from_id, to_id, confidence, properties FROM edges WHERE (kind = 'calls' OR (kind = 'imports' "
         "AND " + filter + ")) " + import_order + " LIMIT ?1",
         {}, kEdgeRows + 1},
        {"dead code: entities", "SELECT id, kind, plugin_id, briefing_blocked FROM entities ORDER BY id LIMIT ?1", {},
         kEntityRows + 1},
        {"shield: fresh callee expressions",
         "SELECT DISTINCT u.callee_expr FROM entity_unresolved_call_sites u JOIN entities caller ON caller.id = "
         "u.caller_entity_id WHERE caller.content_hash = u.caller_content_hash",
         {}, std::nullopt},
        {"shield: short names", "SELECT id, short_name FROM entities", {}, std::nullopt},
    };
}

constexpr int kReferenceRounds = 5;

// Each reference statement once untimed, then timed kReferenceRounds times on one connection.
void print_reference_statements(const fs::path& index) {
    const storage::reader::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
    fmt::print("\n{:<52} {:>7} {:>9} {:>9} {:>9}\n", "reference statement, run raw", "rounds", "rows", "p50 ms",
               "p95 ms");
    for (const ReferenceStatement& statement : reference_statements()) {
        std::int64_t rows = 0;
        const Series series = timed(
            statement.label,
            [&](int) {
                rows = 0;
                must(pool.interact([&](storage::Connection& conn) -> base::Result<void> {
                    auto stmt = QM_TRY(conn.prepare_cached(statement.sql));
                    int slot = 1;
                    for (const auto& text : statement.text_binds) QM_TRY(stmt->bind(slot++, text));
                    if (statement.limit_bind) QM_TRY(stmt->bind(slot, *statement.limit_bind));
                    while (QM_TRY(stmt->step())) ++rows;
                    return base::ok();
                }));
            },
            kReferenceRounds, 1);
        fmt::print("{:<52} {:>7} {:>9} {:>9.3f} {:>9.3f}\n", statement.label, kReferenceRounds, rows, series.p50_ms(),
                   series.p95_ms());
    }
}

// Call-path walks from sampled functions, one in four of them in the dense module, whose walks
// meet the edge budget at every depth from 3.
constexpr int kPathRounds = 500;
constexpr std::uint64_t kPathEdgeCap = 500;

std::vector<int> path_root_functions() {
    std::vector<int> out;
    index_gen::Rng rng{31};
    const int dense = index_gen::kDenseModule * index_gen::kFunctionsPerModule;
    for (int i = 0; i < kSamples; ++i)
        out.push_back(i % 4 == 0 ? dense + (i * 7) % index_gen::kFunctionsPerModule : rng.below(index_gen::kFunctions));
    return out;
}

std::vector<std::string> path_roots() {
    std::vector<std::string> out;
    for (const int f : path_root_functions()) out.push_back(index_gen::function_id(f));
    return out;
}

// The floor of a walk: depth first over callees_of, each node's callees read once, every
// examined row counted against the edge budget, paths recorded up to the path cap.
struct FloorWalk {
    storage::Connection& conn;
    storage::EdgeConfidence ceiling;
    std::uint64_t visited = 0;
    bool capped = false;
    std::size_t paths = 0;
    std::unordered_map<std::string, std::vector<std::string>> callees;

    base::Result<void> walk(const std::string& node, std::vector<std::string>& current, std::uint64_t depth) {
        if (depth == 0 || capped) return base::ok();
        auto found = callees.find(node);
        if (found == callees.end()) {
            std::vector<std::string> targets;
            for (auto& edge : QM_TRY(storage::query::callees_of(conn, node, ceiling))) targets.push_back(std::move(edge.to_id));
            found = callees.emplace(node, std::move(targets)).first;
        }
        const std::vector<std::string>& targets = found->second;
        for (const auto& target : targets) {
            if (++visited > kPathEdgeCap) {
                capped = true;
                return base::ok();
            }
            if (std::find(current.begin(), current.end(), target) != current.end()) continue;
            current.push_back(target);
            ++paths;
            QM_TRY(walk(target, current, depth - 1));
            current.pop_back();
            if (capped) return base::ok();
        }
        return base::ok();
    }
};

std::vector<ToolCase> path_cases() {
    auto roots = std::make_shared<std::vector<std::string>>(path_roots());
    std::vector<ToolCase> cases;
    for (const auto& [tier, ceiling] : {std::pair{"resolved", storage::EdgeConfidence::Resolved},
                                        std::pair{"ambiguous", storage::EdgeConfidence::Ambiguous}}) {
        for (const std::uint64_t depth : {3u, 5u, 8u}) {
            cases.push_back(ToolCase{
                .label = fmt::format("entity_execution_path_list {} depth {}", tier, depth),
                .tool = "entity_execution_path_list",
                .arguments =
                    [roots, tier, depth](int i) {
                        return base::Json{{"id", (*roots)[static_cast<std::size_t>(i) % kSamples]},
                                          {"max_depth", depth},
                                          {"confidence", tier}};
                    },
                .raw = [roots, ceiling, depth](storage::Connection& conn, int i) -> base::Result<void> {
                    const std::string& root = (*roots)[static_cast<std::size_t>(i) % kSamples];
                    FloorWalk walk{conn, ceiling};
                    std::vector<std::string> current{root};
                    return walk.walk(root, current, depth);
                },
                .rounds = kPathRounds,
                .goal = depth == 5 ? ToolCase::Goal::Under : ToolCase::Goal::Reported,
                .goal_ms = depth == 5 ? 50.0 : 0.0,
                .raw_factor = 1.3,
                .warm_up = 20});
        }
    }
    return cases;
}

// The orientation pack of sampled functions (one in four in the dense module, whose depth-3
// walk meets the edge budget), by id and by a line inside each, beside the pack's core reads
// done directly on one connection.
constexpr int kPackRounds = 300;

std::vector<ToolCase> pack_cases(const BenchProject& project) {
    namespace orientation = quillmark::mcp::tools::orientation;
    struct Place {
        std::string id;
        std::string relative;
        std::string absolute;
        std::int64_t line;
    };
    auto places = std::make_shared<std::vector<Place>>();
    const fs::path root = project.root();
    for (const int f : path_root_functions()) {
        const fs::path file = project.source_file(f / index_gen::kFunctionsPerModule);
        places->push_back(Place{index_gen::function_id(f), fs::relative(file, root).string(), file.string(),
                                10 + (f % index_gen::kFunctionsPerModule) * 20 + 5});
    }
    std::vector<ToolCase> cases;
    const auto add = [&](std::string label, std::function<base::Json(const Place&)> arguments,
                         std::function<orientation::OrientationCoreRequest(const Place&)> request) {
        const auto place_of = [places](int i) -> const Place& { return (*places)[static_cast<std::size_t>(i) % kSamples]; };
        cases.push_back(ToolCase{
            .label = std::move(label),
            .tool = "entity_orientation_pack_get",
            .arguments = [place_of, arguments](int i) { return arguments(place_of(i)); },
            .raw = [place_of, request, root](storage::Connection& conn, int i) -> base::Result<void> {
                orientation::OrientationCoreRequest core = request(place_of(i));
                core.project_root = root;
                QM_TRY(orientation::orientation_core(conn, core));
                return base::ok();
            },
            .rounds = kPackRounds,
            .goal = ToolCase::Goal::Under,
            .goal_ms = 15.0,
            .raw_factor = 1.3,
            .warm_up = 20});
    };
    add(
        "entity_orientation_pack_get {entity}", [](const Place& place) { return base::Json{{"entity", place.id}}; },
        [](const Place& place) {
            orientation::OrientationCoreRequest request;
            request.lookup = orientation::OrientationLookup::ByEntity;
            request.entity = place.id;
            return request;
        });
    add(
        "entity_orientation_pack_get {file, line}",
        [](const Place& place) { return base::Json{{"file", place.relative}, {"line", place.line}}; },
        [](const Place& place) {
            orientation::OrientationCoreRequest request;
            request.lookup = orientation::OrientationLookup::ByFileLine;
            request.file = place.absolute;
            request.line = place.line;
            return request;
        });
    return cases;
}

// A case's figures: through serve, and as raw reads; the last answer serve gave.
struct CaseRow {
    const ToolCase* tool;
    Series serve;
    Series raw;
    std::string answer;
};

// The cases through one serve session in turn, then their raw reads on a pool of one connection.
// The session's peak resident memory goes to `peak_rss_kib` when asked for.
std::vector<CaseRow> run_cases(const fs::path& index, const fs::path& project_root, const std::vector<ToolCase>& cases,
                               std::uint64_t* peak_rss_kib = nullptr) {
    std::vector<CaseRow> rows;
    {
        ServeSession serve(project_root);
        for (const ToolCase& tool : cases) {
            std::string answer;
            Series through_serve = timed(
                tool.label + " via serve", [&](int i) { answer = serve.call(tool.tool, tool.arguments(i)); },
                tool.rounds, tool.warm_up);
            fmt::print(stderr, "{}: p50 {:.3f} ms\n", through_serve.name, through_serve.p50_ms());
            rows.push_back(CaseRow{&tool, std::move(through_serve), {}, std::move(answer)});
        }
        if (peak_rss_kib != nullptr) *peak_rss_kib = serve.peak_rss_kib();
        serve.finish();
    }
    const storage::reader::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
    for (CaseRow& row : rows) {
        row.raw = timed(
            row.tool->label + " raw reads",
            [&](int i) { must(pool.interact([&](storage::Connection& conn) { return row.tool->raw(conn, i); })); },
            row.tool->rounds, row.tool->warm_up);
        fmt::print(stderr, "{}: p50 {:.3f} ms\n", row.raw.name, row.raw.p50_ms());
    }
    return rows;
}

// The figures of `rows` beside their goals, then what each case's last call answered.
void print_cases(std::string_view title, const std::vector<CaseRow>& rows) {
    fmt::print("\n{:<52} {:>7} {:>9} {:>9} {:>9} {:>9}  {}\n", title, "rounds", "p50 ms", "p95 ms", "raw p50", "raw p95",
               "goal");
    for (const CaseRow& row : rows) {
        const double p95 = row.serve.p95_ms();
        std::string goal = "reported";
        switch (row.tool->goal) {
        case ToolCase::Goal::Under:
            goal = fmt::format("p95 < {} ms: {}", row.tool->goal_ms, p95 < row.tool->goal_ms ? "pass" : "FAIL");
            break;
        case ToolCase::Goal::RawPlus1Ms:
            goal = fmt::format("p95 <= raw p95 + 1 ms: {}", p95 <= row.raw.p95_ms() + 1.0 ? "pass" : "FAIL");
            break;
        case ToolCase::Goal::Reported:
            break;
        }
        if (row.tool->raw_factor > 0) {
            const double ratio = row.serve.p50_ms() / row.raw.p50_ms();
            const std::string beside = fmt::format("p50 {:.2f}x raw (p95 {:.2f}x), goal <= {}x: {}", ratio,
                                                   p95 / row.raw.p95_ms(), row.tool->raw_factor,
                                                   ratio <= row.tool->raw_factor ? "pass" : "FAIL");
            goal = row.tool->goal == ToolCase::Goal::Reported ? beside : goal + "; " + beside;
        }
        fmt::print("{:<52} {:>7} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f}  {}\n", row.tool->label, row.tool->rounds,
                   row.serve.p50_ms(), p95, row.raw.p50_ms(), row.raw.p95_ms(), goal);
    }
    for (const CaseRow& row : rows) fmt::print("{} answered with {}\n", row.tool->label, describe_answer(row.answer));
}

// The project finding pages the tool reads (from the connection's sorted copy once the index
// has stood still for a call) against the plain count and page over `findings`.
void check_project_finding_pages(const fs::path& index) {
    namespace query = storage::query;
    const storage::reader::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
    query::FindingPageFilter defects;
    defects.kind = "defect";
    int same = 0;
    int compared = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& filter : {query::FindingPageFilter{}, defects}) {
            for (const std::uint64_t offset : {0ull, 1000ull, 10000ull}) {
                must(pool.interact([&](storage::Connection& conn) -> base::Result<void> {
                    const auto scope = QM_TRY(storage::ReadScope::open(conn));
                    const auto page = QM_TRY(query::project_finding_page(conn, filter, {50, offset}));
                    const bool equal = page.total == QM_TRY(query::count_project_findings(conn, filter)) &&
                                       page.rows == QM_TRY(query::project_findings_page(conn, filter, {50, offset}));
                    same += equal ? 1 : 0;
                    ++compared;
                    return base::ok();
                }));
            }
        }
    }
    fmt::print("\nproject_finding_list pages equal to the plain count and page: {} of {}\n", same, compared);
}

// The protocol floor, the point lookup and the graph tools (the first tables).
void run_calls(const fs::path& index, const BenchProject& project) {
    const std::string method = sample_method_id();
    const base::Json lookup_arguments = {{"id", method}};
    fmt::print("lookup of {}\n", method);
    std::vector<Series> table;
    std::string trivial_answer;
    std::string lookup_answer;
    {
        ServeSession serve(project.root());
        table.push_back(timed("(a) entity_recent_change_list {} via serve",
                              [&](int) { trivial_answer = serve.call("entity_recent_change_list", kNoArguments); }));
        table.push_back(timed("(b) entity_subsystem_get {id} via serve",
                              [&](int) { lookup_answer = serve.call("entity_subsystem_get", lookup_arguments); }));
        serve.finish();
    }

    {
        const storage::reader::ReaderPool pool = must(storage::reader::open_reader_pool(index, 16));
        bool found_entity = false;
        bool found_subsystem = false;
        table.push_back(timed("(c) resolve_entity_or_sei + nearest_subsystem, pooled", [&](int) {
            must(pool.interact([&](storage::Connection& conn) -> base::Result<void> {
                auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, method));
                found_entity = entity.has_value();
                if (!entity) return base::ok();
                found_subsystem = QM_TRY(storage::query::nearest_subsystem(conn, entity->id)).has_value();
                return base::ok();
            }));
        }));
        fmt::print("raw reads: entity {}, subsystem {}\n", found_entity ? "found" : "NOT FOUND",
                   found_subsystem ? "found" : "none (the generated index assigns no subsystems)");
    }

    // The graph tools through one serve session, then as raw reads.
    const std::vector<ToolCase> graph = graph_cases(project);
    const std::vector<CaseRow> graph_rows = run_cases(index, project.root(), graph);

    {
        LineChild cat(base::ProcessSpec("cat"));
        int next_id = 1;
        table.push_back(timed("(d) the (a) request line through cat", [&](int) {
            const std::string line = tool_call_line(next_id++, "entity_recent_change_list", kNoArguments);
            if (cat.round_trip(line).size() + 1 != line.size()) throw std::runtime_error("cat changed the line");
        }));
        (void)cat.finish();
    }

    table.push_back(timed("(e) find_catalogue_tool entity_subsystem_get", [&](int) {
        if (quillmark::mcp::find_catalogue_tool("entity_subsystem_get") == nullptr)
            throw std::runtime_error("entity_subsystem_get is not in the catalogue");
    }));

    fmt::print("(a) answered with {}\n", describe_answer(trivial_answer));
    fmt::print("(b) answered with {}\n\n", describe_answer(lookup_answer));
    fmt::print("{:<56} {:>10} {:>10}\n", fmt::format("case ({} round trips each)", kRoundTrips), "p50 ms", "p95 ms");
    for (const auto& series : table) fmt::print("{:<56} {:>10.3f} {:>10.3f}\n", series.name, series.p50_ms(), series.p95_ms());

    const Series& a = table[0];
    const Series& b = table[1];
    const Series& c = table[2];
    const Series& d = table[3];
    const double overhead = a.p95_ms() - d.p95_ms();
    const double pipeline = (b.p50_ms() - a.p50_ms()) - c.p50_ms();
    auto verdict = [](bool pass) { return pass ? "pass" : "FAIL"; };
    fmt::print("\nprotocol overhead (a - d) at p95: {:.3f} ms, goal < 0.5 ms: {}\n", overhead, verdict(overhead < 0.5));
    fmt::print("point lookup (b) at p95: {:.3f} ms, goal < 5 ms: {}\n", b.p95_ms(), verdict(b.p95_ms() < 5.0));
    fmt::print("pipeline over the raw reads ((b - a) - c) at p50: {:.3f} ms, goal < 0.2 ms: {}\n", pipeline,
               verdict(pipeline < 0.2));

    print_cases("graph tool (serve, then raw reads)", graph_rows);
}

void run_catalogue(const fs::path& index, const BenchProject& project) {
    check_project_finding_pages(index);
    const std::vector<ToolCase> catalogue = catalogue_cases(project.root());
    print_cases(fmt::format("catalogue tool ({} round trips each)", kCatalogueRoundTrips),
                run_cases(index, project.root(), catalogue));
}

void run_shortcuts(const fs::path& index, const BenchProject& project) {
    const std::vector<ToolCase> shortcuts = shortcut_cases(project.root());
    std::uint64_t peak_kib = 0;
    const std::vector<CaseRow> rows = run_cases(index, project.root(), shortcuts, &peak_kib);
    print_cases("facet and graph shortcut (serve, then floor)", rows);
    for (const CaseRow& row : rows)
        if (row.tool->tool == "entity_dead_list")
            fmt::print("{} p50: {:.1f} ms\n", row.tool->label, row.serve.p50_ms());
    fmt::print("serve's peak resident memory over these calls: {:.0f} MiB\n", static_cast<double>(peak_kib) / 1024.0);
    print_reference_statements(index);
}

void run_paths(const fs::path& index, const BenchProject& project) {
    const std::vector<ToolCase> paths = path_cases();
    std::uint64_t peak_kib = 0;
    print_cases("execution path walk (serve, then floor)", run_cases(index, project.root(), paths, &peak_kib));
    fmt::print("serve's peak resident memory over these calls: {:.0f} MiB\n", static_cast<double>(peak_kib) / 1024.0);
}

void run_pack(const fs::path& index, const BenchProject& project) {
    const std::vector<ToolCase> pack = pack_cases(project);
    std::uint64_t peak_kib = 0;
    print_cases("orientation pack (serve, then the core's reads)", run_cases(index, project.root(), pack, &peak_kib));
    fmt::print("serve's peak resident memory over these calls: {:.0f} MiB\n", static_cast<double>(peak_kib) / 1024.0);
}

// The document inside a successful answer's text.
base::Json answer_document(const std::string& answer) {
    const base::Json parsed = must(base::parse_json(answer));
    const base::Json envelope = must(base::parse_json(parsed.at("result").at("content").at(0).at("text").get<std::string>()));
    return envelope.contains("result") ? envelope.at("result") : envelope;
}

// The freshness verdict every answer carries, on the unchanged repository and across an edit:
// project_status_get timed; one module edited, the next index_diff_get checked for naming it,
// the edit undone (text and time) and the next call checked for reading fresh again; then 100
// orientation packs sent at once against the same 100 one by one, in alternating rounds.
void run_freshness(const fs::path&, const BenchProject& project) {
    constexpr int kConcurrentPacks = 100;
    constexpr int kPackBatches = 5;
    ServeSession serve(project.root());
    const base::Json first = answer_document(serve.call("index_diff_get", {{"limit", 3}}));
    fmt::print("\nindex_diff_get on the unchanged repository: overall {}, {} indexed files, git available {}\n",
               first.value("overall", "?"), first.value("indexed_files", 0), first.at("git").value("available", false));
    const Series status = timed("project_status_get {} via serve",
                                [&](int) { serve.call("project_status_get", kNoArguments); }, kGraphRounds);

    const int module = 4321;
    const fs::path edited = project.source_file(module);
    const std::string relative = fs::relative(edited, project.root()).string();
    const std::string text = index_gen::module_source_text(module);
    quillmark::bench::dated_repo::write_text(edited, text + "# edited\n");
    const auto edit_start = Clock::now();
    const base::Json after_edit = answer_document(serve.call("index_diff_get", {{"limit", 5}}));
    const double edit_ms = std::chrono::duration<double, std::milli>(Clock::now() - edit_start).count();
    bool named = false;
    // Paths are listed as stored: the generated index stores them absolute.
    for (const auto& entry : after_edit.at("modified_since_analyze")) {
        const std::string path = entry.value("path", "");
        named = named || path == relative || path == edited.string();
    }
    quillmark::bench::dated_repo::write_text(edited, text);
    quillmark::bench::dated_repo::set_mtime(edited);
    const base::Json undone = answer_document(serve.call("index_diff_get", {{"limit", 5}}));

    const std::vector<std::string> roots = path_roots();
    std::vector<base::Json> packs;
    for (int i = 0; i < kConcurrentPacks; ++i)
        packs.push_back({{"entity", roots[static_cast<std::size_t>(i) % roots.size()]}});
    (void)serve.call_all("entity_orientation_pack_get", packs); // untimed: every entity's pages read once
    std::vector<double> at_once_ms, one_by_one_ms;
    for (int round = 0; round < kPackBatches; ++round) {
        auto start = Clock::now();
        (void)serve.call_all("entity_orientation_pack_get", packs);
        at_once_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        for (const auto& arguments : packs) (void)serve.call("entity_orientation_pack_get", arguments);
        one_by_one_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    serve.finish();
    std::sort(at_once_ms.begin(), at_once_ms.end());
    std::sort(one_by_one_ms.begin(), one_by_one_ms.end());
    const double at_once = at_once_ms[at_once_ms.size() / 2];
    const double one_by_one = one_by_one_ms[one_by_one_ms.size() / 2];

    auto verdict = [](bool pass) { return pass ? "pass" : "FAIL"; };
    fmt::print("{:<56} {:>10} {:>10}\n", fmt::format("case ({} round trips)", kGraphRounds), "p50 ms", "p95 ms");
    fmt::print("{:<56} {:>10.3f} {:>10.3f}\n", status.name, status.p50_ms(), status.p95_ms());
    fmt::print("project_status_get p95 {:.3f} ms, goal < 5 ms: {}\n", status.p95_ms(), verdict(status.p95_ms() < 5.0));
    fmt::print("after editing {}: the next index_diff_get ({:.1f} ms) says {} and names it: {}; with the edit undone "
               "the next says {}\n",
               relative, edit_ms, after_edit.value("overall", "?"), named ? "yes" : "NO", undone.value("overall", "?"));
    fmt::print("{} packs (median of {} rounds): at once {:.1f} ms, one by one {:.1f} ms, ratio {:.2f}, goal at once "
               "<= one by one: {}\n",
               kConcurrentPacks, kPackBatches, at_once, one_by_one, at_once / one_by_one, verdict(at_once <= one_by_one));
}

struct Section {
    std::string_view name;
    void (*run)(const fs::path&, const BenchProject&);
};
constexpr Section kSections[] = {
    {"calls", run_calls}, {"catalogue", run_catalogue}, {"shortcuts", run_shortcuts}, {"paths", run_paths},
    {"pack", run_pack},   {"freshness", run_freshness}};

// The sections named on the command line, in the program's order; all of them when none is named.
void run(const std::vector<std::string_view>& wanted) {
    for (const auto name : wanted)
        if (std::none_of(std::begin(kSections), std::end(kSections), [&](const Section& s) { return s.name == name; }))
            throw std::runtime_error(fmt::format("no section {}; the sections are calls, catalogue, shortcuts, paths, pack, freshness", name));
    // A write to a child that has gone must come back as an error, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path index = index_gen::cached_index_path();
    index_gen::ensure_index(index);
    const BenchProject project(index);
    fmt::print("index {} linked into {}\n", fs::absolute(index).native(), project.root().native());
    for (const Section& section : kSections)
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), section.name) != wanted.end())
            section.run(index, project);
}

} // namespace

int main(int argc, char** argv) {
    // Each table line as it is printed, so a long run shows its progress.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        run(std::vector<std::string_view>(argv + 1, argv + argc));
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "mcp_call_bench: {}\n", e.what());
        return 1;
    }
}
