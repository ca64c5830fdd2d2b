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
// beside the raw storage reads of the same answer on one pooled connection. Goals:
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
#include "base/percentile.h"
#include "base/process.h"
#include "bench_support.h"
#include "generated_index.h"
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
#include "storage/sqlite/reader_pool.h"
#include "storage/taint/taint_facts.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;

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

// A child that answers every line written to its standard input with one line on its standard
// output; its standard error stays the benchmark's own.
class LineChild {
public:
    // A child still running when the handle goes is killed with its group and reaped.
    explicit LineChild(base::ProcessSpec spec)
        : m_child(start(std::move(spec))), m_in(m_child.take_stdin()), m_out(m_child.take_stdout()) {}

    void send(std::string_view line) {
        while (!line.empty()) {
            const ssize_t n = ::write(m_in.get(), line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the child stopped reading");
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string read_line() {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_out.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the child closed its output before a whole line");
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string round_trip(std::string_view line) {
        send(line);
        return read_line();
    }

    // Closes standard input, which ends a session that reads to its end, and reaps the child.
    base::ExitStatus finish() {
        m_in.reset();
        auto status = m_child.wait_for(Clock::now() + std::chrono::seconds(30));
        if (status.ok() && status.value()) return *status.value();
        return must(m_child.kill_and_reap());
    }

private:
    static base::Child start(base::ProcessSpec spec) {
        spec.stdin_mode = spec.stdout_mode = base::Stdio::Pipe;
        return must(base::spawn(spec));
    }

    base::Child m_child;
    base::UniqueFd m_in;
    base::UniqueFd m_out;
    std::string m_buffer;
};

base::ProcessSpec serve_spec(const fs::path& project) {
    base::ProcessSpec spec(QUILLMARK_BINARY);
    spec.arg("serve").arg("--path").arg(project.string());
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    spec.clear_env()
        .set_env("PATH", path != nullptr ? path : "/usr/bin:/bin")
        .set_env("HOME", home != nullptr ? home : "/root")
        .set_env("NO_COLOR", "1");
    return spec;
}

std::string initialize_line() {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("capabilities":{},"clientInfo":{"name":"mcp_call_bench","version":"0"}}})"
           "\n";
}

std::string tool_call_line(int id, std::string_view tool, const base::Json& arguments) {
    const base::Json request = {{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "tools/call"},
                                {"params", {{"name", tool}, {"arguments", arguments}}}};
    return base::dump_compact(request) + "\n";
}

bool is_not_available(const std::string& answer) {
    return answer.find("is not available in this build") != std::string::npos;
}

// What a tools/call answer says, in one line: the not-available envelope or the handler's text.
std::string describe_answer(const std::string& answer) {
    const base::Json parsed = must(base::parse_json(answer));
    const auto result = parsed.find("result");
    if (result == parsed.end()) return "a JSON-RPC error: " + answer;
    const std::string text = result->at("content").at(0).at("text").get<std::string>();
    const bool is_error = result->value("isError", false);
    if (is_not_available(text)) return "the not-available envelope: " + text;
    const std::string shown = text.size() > 160 ? text.substr(0, 160) + "..." : text;
    return fmt::format("{}: {}", is_error ? "a tool error" : "an answer", shown);
}

struct Series {
    std::string name;
    std::vector<std::uint64_t> nanos;
    double p50_ms() const { return static_cast<double>(base::percentile(nanos, 50)) / 1e6; }
    double p95_ms() const { return static_cast<double>(base::percentile(nanos, 95)) / 1e6; }
};

// Runs `body(i)` kWarmUp times untimed, then `rounds` times, each timed on its own.
Series timed(std::string name, const std::function<void(int)>& body, int rounds = kRoundTrips) {
    for (int i = 0; i < kWarmUp; ++i) body(i);
    Series series{std::move(name), {}};
    series.nanos.reserve(static_cast<std::size_t>(rounds));
    for (int i = kWarmUp; i < kWarmUp + rounds; ++i) {
        const auto start = Clock::now();
        body(i);
        series.nanos.push_back(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
    return series;
}

// The answer to request `id` names it; anything else means the lines fell out of step.
void expect_answer_to(const std::string& answer, int id) {
    if (answer.find(fmt::format("\"id\":{},", id)) == std::string::npos)
        throw std::runtime_error(fmt::format("request {} was answered by {}", id, answer));
}

std::string sample_method_id() {
    index_gen::Rng rng{17};
    for (;;) {
        const int f = rng.below(index_gen::kFunctions);
        if (index_gen::is_method(f)) return index_gen::function_id(f);
    }
}

const base::Json kNoArguments = base::Json::object();

// One graph tool timed through serve and, beside it, the storage reads its answer rests on,
// in-process on one pooled connection. Arguments and reads take the round's number, so both
// sides walk the same sample.
struct GraphCase {
    std::string label;
    std::string tool;
    std::function<base::Json(int)> arguments;
    std::function<base::Result<void>(storage::Connection&, int)> raw;
    int rounds;
    enum class Goal { Under5Ms, FloorPlus1Ms } goal;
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

std::vector<GraphCase> graph_cases(const BenchProject& project) {
    using storage::EdgeConfidence;
    std::vector<GraphCase> cases;
    // entity_find in query_bench's shapes: a rare word, a dotted name one row holds, a word no
    // row holds, a common word and two letters found everywhere.
    const auto find_shape = [&](std::string label, std::function<std::string(index_gen::Rng&, int)> make) {
        auto patterns = std::make_shared<std::vector<std::string>>();
        index_gen::Rng rng{13};
        for (int i = 0; i < kSamples; ++i) patterns->push_back(make(rng, i));
        cases.push_back(GraphCase{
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
            kFindRounds, GraphCase::Goal::FloorPlus1Ms});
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
        cases.push_back(GraphCase{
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
            kGraphRounds, GraphCase::Goal::Under5Ms});
    }

    // Callers at both tiers and the neighbourhood, of sampled functions: the entity, its call
    // edges and the unresolved sites that name it.
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const int f : sample_functions(29)) ids->push_back(index_gen::function_id(f));
    const auto callers_case = [&](std::string tier, EdgeConfidence confidence) {
        cases.push_back(GraphCase{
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
            kGraphRounds, GraphCase::Goal::Under5Ms});
    };
    callers_case("resolved", EdgeConfidence::Resolved);
    callers_case("ambiguous", EdgeConfidence::Ambiguous);
    cases.push_back(GraphCase{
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
        kGraphRounds, GraphCase::Goal::Under5Ms});
    return cases;
}

// One catalogue call over serve and the raw reads that make the same answer.
struct CatalogueCase {
    std::string label;
    std::string tool;
    base::Json arguments;
    std::function<base::Result<void>(storage::Connection&)> raw;
    double goal_p95_ms;
};

std::vector<CatalogueCase> catalogue_cases(const fs::path& project_root) {
    namespace query = storage::query;
    const std::string hot = index_gen::function_id(index_gen::kHotEntity);
    std::vector<std::string> names;
    index_gen::Rng rng{29};
    for (int i = 0; i < 10; ++i) {
        const int f = rng.below(index_gen::kFunctions);
        names.push_back(index_gen::function_name(f / index_gen::kFunctionsPerModule, f % index_gen::kFunctionsPerModule));
    }
    auto project_page = [](query::FindingPageFilter filter, std::uint64_t offset) {
        return [filter, offset](storage::Connection& conn) -> base::Result<void> {
            QM_TRY(conn.execute_batch("BEGIN"));
            QM_TRY(query::count_project_findings(conn, filter));
            const auto rows = QM_TRY(query::project_findings_page(conn, filter, {50, offset}));
            std::vector<std::string> ids;
            for (const auto& row : rows) ids.push_back(row.entity_id);
            QM_TRY(query::entity_locations_by_ids(conn, ids));
            QM_TRY(storage::sei::alive_seis_for_locators(conn, ids));
            return conn.execute_batch("COMMIT");
        };
    };
    query::FindingPageFilter defects;
    defects.kind = "defect";
    std::vector<CatalogueCase> cases;
    for (const std::uint64_t offset : {0ull, 1000ull, 10000ull}) {
        cases.push_back({fmt::format("project_finding_list offset {}", offset), "project_finding_list",
                         {{"offset", offset}}, project_page({}, offset), offset == 10000 ? 0.0 : 20.0});
        cases.push_back({fmt::format("project_finding_list kind=defect offset {}", offset), "project_finding_list",
                         {{"offset", offset}, {"filter", {{"kind", "defect"}}}}, project_page(defects, offset),
                         offset == 10000 ? 0.0 : 20.0});
    }
    cases.push_back({"entity_finding_list (200 findings)", "entity_finding_list", {{"id", hot}},
                     [hot](storage::Connection& conn) -> base::Result<void> {
                         QM_TRY(conn.execute_batch("BEGIN"));
                         auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
                         QM_TRY(query::count_entity_findings(conn, entity->id, {}));
                         QM_TRY(query::entity_findings_page(conn, entity->id, {}, {50, 0}));
                         return conn.execute_batch("COMMIT");
                     },
                     5.0});
    cases.push_back({"entity_guidance_list (100 sheets)", "entity_guidance_list", {{"id", hot}},
                     [hot, project_root](storage::Connection& conn) -> base::Result<void> {
                         QM_TRY(conn.execute_batch("BEGIN"));
                         auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
                         const auto context =
                             QM_TRY(storage::guidance::entity_match_context(conn, *entity, project_root));
                         QM_TRY(query::guides_edge_sources(conn, entity->id));
                         const auto sheets = QM_TRY(query::guidance_sheets(conn, 2000));
                         for (const auto& sheet : sheets.items) {
                             if (!sheet.match_rules) continue;
                             bool matched = false;
                             for (const auto& rule : *sheet.match_rules)
                                 matched = matched || storage::guidance::match_rule_matches(rule, context).kind ==
                                                          storage::guidance::MatchRuleOutcome::Kind::Matched;
                             if (matched) QM_TRY(storage::sei::alive_sei_for_locator(conn, sheet.id));
                         }
                         return conn.execute_batch("COMMIT");
                     },
                     5.0});
    cases.push_back({"entity_tarnwick_get", "entity_tarnwick_get", {{"id", hot}},
                     [hot](storage::Connection& conn) -> base::Result<void> {
                         QM_TRY(conn.execute_batch("BEGIN"));
                         auto entity = QM_TRY(query::resolve_entity_or_sei(conn, hot));
                         QM_TRY(storage::tarnwick_taint::taint_facts_by_entity_ids(conn, std::span(&entity->id, 1)));
                         return conn.execute_batch("COMMIT");
                     },
                     5.0});
    cases.push_back({"entity_resolve of 10 names", "entity_resolve", {{"qualnames", names}},
                     [names](storage::Connection& conn) -> base::Result<void> {
                         QM_TRY(conn.execute_batch("BEGIN"));
                         const auto found =
                             QM_TRY(storage::tarnwick_taint::entity_id_prefixes(conn, names, std::nullopt, std::nullopt));
                         for (const auto& resolution : found)
                             if (const auto* one = std::get_if<storage::tarnwick_taint::Resolved>(&resolution.outcome))
                                 QM_TRY(query::entity_by_id(conn, one->id));
                         return conn.execute_batch("COMMIT");
                     },
                     5.0});
    return cases;
}

// The catalogue cases over one serve session, then their raw reads on one pooled connection.
void run_catalogue(const fs::path& index, const fs::path& project_root) {
    const auto cases = catalogue_cases(project_root);
    std::vector<Series> served;
    std::vector<std::string> answers;
    {
        LineChild serve(serve_spec(project_root));
        expect_answer_to(serve.round_trip(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                                          R"("2025-11-25","capabilities":{},"clientInfo":{"name":"mcp_call_bench",)"
                                          R"("version":"0"}}})"
                                          "\n"),
                         0);
        serve.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");
        int next_id = 1;
        for (const auto& c : cases) {
            std::string answer;
            served.push_back(timed(
                c.label + " via serve",
                [&](int) {
                    const int id = next_id++;
                    answer = serve.round_trip(tool_call_line(id, c.tool, c.arguments));
                    expect_answer_to(answer, id);
                },
                kCatalogueRoundTrips));
            answers.push_back(describe_answer(answer));
        }
        const base::ExitStatus status = serve.finish();
        if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
    }
    std::vector<Series> raw;
    const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
    for (const auto& c : cases)
        raw.push_back(timed(
            c.label + " raw", [&](int) { must(pool.interact(c.raw)); }, kCatalogueRoundTrips));

    fmt::print("\ncatalogue ({} round trips each)\n", kCatalogueRoundTrips);
    for (std::size_t i = 0; i < cases.size(); ++i) fmt::print("{} answered with {}\n", cases[i].label, answers[i]);
    fmt::print("\n{:<48} {:>10} {:>10} {:>10} {:>10} {:>8}\n", "case", "serve p50", "serve p95", "raw p50", "raw p95",
               "goal");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool has_goal = cases[i].goal_p95_ms > 0;
        const std::string goal =
            has_goal ? fmt::format("{} {}", served[i].p95_ms() < cases[i].goal_p95_ms ? "pass" : "FAIL",
                                   cases[i].goal_p95_ms)
                     : "report";
        fmt::print("{:<48} {:>10.3f} {:>10.3f} {:>10.3f} {:>10.3f} {:>8}\n", cases[i].label, served[i].p50_ms(),
                   served[i].p95_ms(), raw[i].p50_ms(), raw[i].p95_ms(), goal);
    }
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
        LineChild serve(serve_spec(project.root()));
        expect_answer_to(serve.round_trip(initialize_line()), 0);
        serve.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");
        // Ids keep counting across both series, so every answer is checked against its request.
        int next_id = 1;
        table.push_back(timed("(a) entity_recent_change_list {} via serve", [&](int) {
            const int id = next_id++;
            trivial_answer = serve.round_trip(tool_call_line(id, "entity_recent_change_list", kNoArguments));
            expect_answer_to(trivial_answer, id);
        }));
        table.push_back(timed("(b) entity_subsystem_get {id} via serve", [&](int) {
            const int id = next_id++;
            lookup_answer = serve.round_trip(tool_call_line(id, "entity_subsystem_get", lookup_arguments));
            expect_answer_to(lookup_answer, id);
        }));
        const base::ExitStatus status = serve.finish();
        if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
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

    // The graph tools, each through a serve session of its own and then as raw reads.
    struct GraphRow {
        const GraphCase* tool;
        Series serve;
        Series raw;
        std::string answer;
    };
    std::vector<GraphRow> graph_rows;
    const std::vector<GraphCase> cases = graph_cases(project);
    {
        LineChild serve(serve_spec(project.root()));
        expect_answer_to(serve.round_trip(initialize_line()), 0);
        serve.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");
        int next_id = 1;
        for (const GraphCase& tool : cases) {
            std::string answer;
            Series through_serve = timed(
                tool.label + " via serve",
                [&](int i) {
                    const int id = next_id++;
                    answer = serve.round_trip(tool_call_line(id, tool.tool, tool.arguments(i)));
                    expect_answer_to(answer, id);
                },
                tool.rounds);
            graph_rows.push_back(GraphRow{&tool, std::move(through_serve), {}, std::move(answer)});
        }
        const base::ExitStatus status = serve.finish();
        if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
    }
    {
        const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 1));
        for (GraphRow& row : graph_rows) {
            row.raw = timed(
                row.tool->label + " raw reads",
                [&](int i) { must(pool.interact([&](storage::Connection& conn) { return row.tool->raw(conn, i); })); },
                row.tool->rounds);
        }
    }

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
    // While the lookup answers the not-available envelope it reads nothing, so the two goals
    // that depend on it hold without saying anything about the lookup.
    const bool lookup_stub = is_not_available(lookup_answer);
    auto verdict = [](bool pass) { return pass ? "pass" : "FAIL"; };
    auto lookup_verdict = [&](bool pass) {
        return lookup_stub ? fmt::format("{} (not yet meaningful: (b) got the not-available envelope)", verdict(pass))
                           : std::string(verdict(pass));
    };
    fmt::print("\nprotocol overhead (a - d) at p95: {:.3f} ms, goal < 0.5 ms: {}\n", overhead, verdict(overhead < 0.5));
    fmt::print("point lookup (b) at p95: {:.3f} ms, goal < 5 ms: {}\n", b.p95_ms(), lookup_verdict(b.p95_ms() < 5.0));
    fmt::print("pipeline over the raw reads ((b - a) - c) at p50: {:.3f} ms, goal < 0.2 ms: {}\n", pipeline,
               lookup_verdict(pipeline < 0.2));

    fmt::print("\n{:<48} {:>7} {:>9} {:>9} {:>9} {:>9}  {}\n", "graph tool (serve, then raw reads)", "rounds", "p50 ms",
               "p95 ms", "raw p50", "raw p95", "goal");
    for (const GraphRow& row : graph_rows) {
        const bool stub = is_not_available(row.answer);
        const double p95 = row.serve.p95_ms();
        const bool pass = row.tool->goal == GraphCase::Goal::Under5Ms ? p95 < 5.0 : p95 <= row.raw.p95_ms() + 1.0;
        const std::string goal = row.tool->goal == GraphCase::Goal::Under5Ms ? "p95 < 5 ms" : "p95 <= raw p95 + 1 ms";
        fmt::print("{:<48} {:>7} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f}  {}: {}\n", row.tool->label, row.tool->rounds,
                   row.serve.p50_ms(), p95, row.raw.p50_ms(), row.raw.p95_ms(), goal,
                   stub ? std::string("not yet meaningful (not available)") : std::string(verdict(pass)));
    }
    for (const GraphRow& row : graph_rows) fmt::print("{} answered with {}\n", row.tool->label, describe_answer(row.answer));

    run_catalogue(index, project.root());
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
