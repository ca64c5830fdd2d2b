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
#include <unistd.h>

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
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/process.h"
#include "bench_support.h"
#include "serve_driver.h"
#include "generated_index.h"
#include "mcp/catalogue/inspection/guidance_list.h"
#include "mcp/catalogue/tool_catalogue.h"
#include "storage/files/source_files.h"
#include "storage/guidance/guidance_match.h"
#include "storage/identity/sei_reads.h"
#include "storage/queries/call_edges.h"
#include "storage/queries/containment.h"
#include "storage/queries/entity_id_candidates.h"
#include "storage/queries/entity_lists.h"
#include "storage/queries/entity_lookups.h"
#include "storage/queries/finding_pages.h"
#include "storage/queries/guidance_sheets.h"
#include "storage/queries/unresolved_calls.h"
#include "storage/search/entity_search.h"
#include "storage/sqlite/read_scope.h"
#include "storage/sqlite/reader_pool.h"
#include "storage/taint/taint_facts.h"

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
// index itself, linked rather than copied. The source files the timed calls read are written
// on first use and kept with the cache.
class BenchProject {
public:
    explicit BenchProject(const fs::path& index) : m_root(index_gen::project_root_for(index)) {
        const fs::path store = m_root / ".kest" / "quillmark";
        fs::create_directories(store);
        std::error_code ignored;
        fs::remove(store / "quillmark.db", ignored);
        fs::create_symlink(fs::absolute(index), store / "quillmark.db");
    }
    const fs::path& root() const { return m_root; }
    // Module m's source file, written unless it is there with the expected text.
    fs::path source_file(int m) const {
        const fs::path path = index_gen::module_source_path(m_root, m);
        const std::string text = index_gen::module_source_text(m);
        std::error_code size_error;
        if (fs::file_size(path, size_error) != text.size() || size_error) {
            fs::create_directories(path.parent_path());
            std::FILE* out = std::fopen(path.c_str(), "wbe");
            if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
        }
        return path;
    }

private:
    fs::path m_root;
};

// Runs `body(i)` kWarmUp times untimed, then `rounds` times, each timed on its own.
Series timed(std::string name, const std::function<void(int)>& body, int rounds = kRoundTrips) {
    return timed_series(std::move(name), body, rounds, kWarmUp);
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
                QM_TRY(query::guidance_sheets(conn, quillmark::mcp::catalogue::inspection::kGuidanceScanCap));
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

// A case's figures: through serve, and as raw reads; the last answer serve gave.
struct CaseRow {
    const ToolCase* tool;
    Series serve;
    Series raw;
    std::string answer;
};

// The cases through one serve session in turn, then their raw reads on a pool of one connection.
std::vector<CaseRow> run_cases(const fs::path& index, const fs::path& project_root, const std::vector<ToolCase>& cases) {
    std::vector<CaseRow> rows;
    {
        ServeSession serve(project_root);
        for (const ToolCase& tool : cases) {
            std::string answer;
            Series through_serve = timed(
                tool.label + " via serve", [&](int i) { answer = serve.call(tool.tool, tool.arguments(i)); },
                tool.rounds);
            rows.push_back(CaseRow{&tool, std::move(through_serve), {}, std::move(answer)});
        }
        serve.finish();
    }
    const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
    for (CaseRow& row : rows) {
        row.raw = timed(
            row.tool->label + " raw reads",
            [&](int i) { must(pool.interact([&](storage::Connection& conn) { return row.tool->raw(conn, i); })); },
            row.tool->rounds);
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
        fmt::print("{:<52} {:>7} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f}  {}\n", row.tool->label, row.tool->rounds,
                   row.serve.p50_ms(), p95, row.raw.p50_ms(), row.raw.p95_ms(), goal);
    }
    for (const CaseRow& row : rows) fmt::print("{} answered with {}\n", row.tool->label, describe_answer(row.answer));
}

// The project finding pages the tool reads (from the connection's sorted copy once the index
// has stood still for a call) against the plain count and page over `findings`.
void check_project_finding_pages(const fs::path& index) {
    namespace query = storage::query;
    const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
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

void run() {
    // A write to a child that has gone must come back as an error, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path index = index_gen::cached_index_path();
    index_gen::ensure_index(index);
    const BenchProject project(index);
    const std::string method = sample_method_id();
    const base::Json lookup_arguments = {{"id", method}};
    fmt::print("index {} linked into {}; lookup of {}\n", fs::absolute(index).native(), project.root().native(), method);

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
        const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 16));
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

    table.push_back(timed("(e) build_tool_list + find entity_subsystem_get", [&](int) {
        const auto tools = quillmark::mcp::build_tool_list();
        const auto* found = static_cast<const quillmark::mcp::ToolDescriptor*>(nullptr);
        for (const auto& tool : tools)
            if (tool.name == "entity_subsystem_get") {
                found = &tool;
                break;
            }
        if (found == nullptr) throw std::runtime_error("entity_subsystem_get is not in the catalogue");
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

    check_project_finding_pages(index);
    const std::vector<ToolCase> catalogue = catalogue_cases(project.root());
    print_cases(fmt::format("catalogue tool ({} round trips each)", kCatalogueRoundTrips),
                run_cases(index, project.root(), catalogue));
}

} // namespace

int main() {
    try {
        run();
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "mcp_call_bench: {}\n", e.what());
        return 1;
    }
}
