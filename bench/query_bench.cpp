// Typed reads on a large index: 1,000,000 entities (files, modules, classes, functions) and
// 3,000,000 edges (contains, calls with 5% ambiguous, imports, references). Goals: entity by
// id and callers under 1 ms at p95, entity search by name under 20 ms at p95. Each benchmark
// reports its p50 and p95 per call. Searches are timed once the search index is built (the
// time that takes is printed first); the pattern shapes show how cost follows the answer.
//
// The index is generated once (a few minutes) into QUILLMARK_BENCH_INDEX, or query_bench.db in
// the working directory, and reused while it holds the expected rows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "storage/queries/call_edges.h"
#include "storage/queries/entity_lookups.h"
#include "storage/queries/module_graph.h"
#include "storage/schema/migrate.h"
#include "storage/search/entity_search.h"
#include "storage/sqlite/pragma.h"
#include "storage/sqlite/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace storage = quillmark::storage;
using storage::Connection;

constexpr int kModules = 10000;
constexpr int kClassesPerModule = 8;
constexpr int kMethodsPerClass = 10;
constexpr int kTopFunctionsPerModule = 10;
constexpr int kFunctionsPerModule = kTopFunctionsPerModule + kClassesPerModule * kMethodsPerClass;
constexpr int kFunctions = kModules * kFunctionsPerModule;                      // 900,000
constexpr int kEntities = kModules * (2 + kClassesPerModule) + kFunctions;      // 1,000,000
constexpr int kContains = kModules * (1 + kClassesPerModule) + kFunctions;      // 990,000
constexpr int kImports = kModules * 10;                                         // 100,000
constexpr int kReferences = kModules * kClassesPerModule * 5;                   // 400,000
constexpr int kCalls = 3000000 - kContains - kImports - kReferences;            // 1,510,000

const std::vector<std::string> kVerbs = {
    "parse", "load", "save", "render", "build", "check", "merge", "split", "open", "close", "read", "write",
    "send", "fetch", "apply", "reset", "start", "stop", "scan", "index", "sort", "filter", "map", "reduce",
    "encode", "decode", "hash", "sign", "verify", "compile", "link", "emit", "format", "print", "trace", "log",
    "find", "match", "resolve", "bind", "watch", "notify", "queue", "drain", "flush", "sync", "lock", "update",
    "create", "delete"};
const std::vector<std::string> kNouns = [] {
    const std::vector<std::string> stems = {"config", "index", "entity", "edge", "token", "frame", "record",
                                            "report", "cache", "query", "path", "file", "module", "graph",
                                            "session", "request", "response", "header", "buffer", "stream"};
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i)
        for (const auto& s : stems) out.push_back(i == 0 ? s : fmt::format("{}{}", s, i));
    return out; // 200 nouns
}();

using quillmark::bench::must;

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

std::string module_name(int m) { return fmt::format("pkg{}.mod{}", m / 100, m % 100); }
std::string module_id(int m) { return "py:module:" + module_name(m); }
std::string file_id(int m) { return fmt::format("core:file:pkg{}/mod{}.py", m / 100, m % 100); }
std::string class_name(int m, int c) { return fmt::format("{}.{}{}", module_name(m), kNouns[(m + c) % 20], c); }
std::string verb_noun(int m, int j) {
    const int combo = static_cast<int>((static_cast<long long>(m) * kFunctionsPerModule + j) * 7919 % 10000);
    return kVerbs[combo % 50] + "_" + kNouns[combo / 50];
}
// Function j of module m: the first ten at module level, then ten methods per class.
std::string function_name(int m, int j) {
    if (j < kTopFunctionsPerModule) return module_name(m) + "." + verb_noun(m, j);
    return class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass) + "." + verb_noun(m, j);
}
std::string function_id(int f) { return "py:function:" + function_name(f / kFunctionsPerModule, f % kFunctionsPerModule); }

void insert_entities(Connection& conn) {
    auto stmt = must(conn.prepare(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
        "source_line_start, source_line_end, properties, summary, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    auto row = [&](const std::string& id, const char* plugin, const char* kind, const std::string& name,
                   const std::string& short_name, const std::optional<std::string>& parent, int m, int line,
                   const std::string& properties, const std::optional<std::string>& summary) {
        const std::string path = fmt::format("/bench/pkg{}/mod{}.py", m / 100, m % 100);
        must(stmt.bind_all(id, plugin, kind, name, short_name, parent, file_id(m), path, line, line + 20, properties,
                           summary));
        must(stmt.execute());
        stmt.reset();
    };
    for (int m = 0; m < kModules; ++m) {
        const std::string module = module_name(m);
        row(file_id(m), "core", "file", module, module, std::nullopt, m, 1, "{}", std::nullopt);
        row(module_id(m), "py", "module", module, module.substr(module.rfind('.') + 1), file_id(m), m, 1,
            R"({"language":"python"})", std::nullopt);
        for (int c = 0; c < kClassesPerModule; ++c) {
            const std::string name = class_name(m, c);
            row("py:class:" + name, "py", "class", name, name.substr(name.rfind('.') + 1), module_id(m), m, 100 + c * 200,
                R"({"docstring":"A holder of state."})", std::nullopt);
        }
        for (int j = 0; j < kFunctionsPerModule; ++j) {
            const std::string name = function_name(m, j);
            const std::string parent = j < kTopFunctionsPerModule
                                           ? module_id(m)
                                           : "py:class:" + class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass);
            const std::string properties =
                j % 10 == 0 ? fmt::format(R"({{"docstring":"Does {} work.","git_churn_count":{}}})", verb_noun(m, j), j)
                            : fmt::format(R"({{"docstring":"Does {} work."}})", verb_noun(m, j));
            const std::optional<std::string> summary =
                j % 20 == 0 ? std::optional<std::string>(fmt::format(R"({{"briefing":{{"purpose":"{} for {}"}}}})",
                                                                     verb_noun(m, j), module))
                            : std::nullopt;
            row("py:function:" + name, "py", "function", name, verb_noun(m, j), parent, m, 10 + j * 20, properties,
                summary);
        }
    }
}

void insert_edges(Connection& conn) {
    auto stmt = must(conn.prepare(
        "INSERT OR IGNORE INTO edges (kind, from_id, to_id, properties, confidence) VALUES (?1, ?2, ?3, ?4, ?5)"));
    auto edge = [&](const char* kind, const std::string& from, const std::string& to,
                    const std::optional<std::string>& properties = std::nullopt, const char* confidence = "resolved") {
        must(stmt.bind_all(kind, from, to, properties, confidence));
        must(stmt.execute());
        stmt.reset();
    };
    Rng rng{42};
    for (int m = 0; m < kModules; ++m) {
        edge("contains", file_id(m), module_id(m));
        for (int c = 0; c < kClassesPerModule; ++c) edge("contains", module_id(m), "py:class:" + class_name(m, c));
        for (int j = 0; j < kFunctionsPerModule; ++j) {
            const std::string parent = j < kTopFunctionsPerModule
                                           ? module_id(m)
                                           : "py:class:" + class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass);
            edge("contains", parent, "py:function:" + function_name(m, j));
        }
        for (int k = 0; k < kImports / kModules; ++k) edge("imports", module_id(m), module_id(rng.below(kModules)));
        for (int c = 0; c < kClassesPerModule; ++c)
            for (int k = 0; k < 5; ++k)
                edge("references", "py:class:" + class_name(m, c),
                     "py:class:" + class_name(rng.below(kModules), rng.below(kClassesPerModule)));
    }
    for (int c = 0; c < kCalls; ++c) {
        const int from = c % kFunctions;
        const int m = from / kFunctionsPerModule;
        const int to = c < kFunctions ? m * kFunctionsPerModule + rng.below(kFunctionsPerModule) : rng.below(kFunctions);
        if (rng.below(20) != 0) {
            edge("calls", function_id(from), function_id(to));
            continue;
        }
        const std::string properties = fmt::format(R"({{"candidates":["{}","{}","{}"]}})", function_id(rng.below(kFunctions)),
                                                   function_id(rng.below(kFunctions)), function_id(rng.below(kFunctions)));
        edge("calls", function_id(from), function_id(to), properties, "ambiguous");
    }
}

std::filesystem::path index_path() {
    const char* configured = std::getenv("QUILLMARK_BENCH_INDEX");
    return configured != nullptr ? std::filesystem::path(configured) : std::filesystem::path("query_bench.db");
}

void ensure_index(const std::filesystem::path& path) {
    if (std::filesystem::exists(path)) {
        Connection conn = must(Connection::open(path, storage::OpenMode::ReadWrite));
        if (must(storage::query::count_entities(conn)) == kEntities &&
            must(storage::query::count_edges(conn)) > 2900000)
            return;
        std::filesystem::remove(path);
    }
    fmt::print(stderr, "generating {} entities and about 3,000,000 edges into {}\n", kEntities, path.native());
    const auto started = std::chrono::steady_clock::now();
    Connection conn = must(Connection::open(path, storage::OpenMode::ReadWriteCreate));
    must(storage::pragma::open_storage_connection(conn));
    must(storage::schema::apply_migrations(conn));
    must(conn.execute_batch("PRAGMA foreign_keys = OFF; PRAGMA cache_size = -2000000; BEGIN;"));
    insert_entities(conn);
    insert_edges(conn);
    must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    fmt::print(stderr, "generated {} edges in {:.0f} s\n", must(storage::query::count_edges(conn)),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// One pooled reader connection on the generated index, as `serve` uses them.
Connection& reader() {
    static Connection conn = [] {
        ensure_index(index_path());
        Connection c = must(Connection::open(index_path(), storage::OpenMode::ReadWrite));
        must(storage::reader::configure_reader_connection(c));
        return c;
    }();
    return conn;
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Searches twice before timing: the first search after a change notes the index's state and
// the second, finding it unchanged, builds the search index later searches use. The first
// time, the two calls' times and the memory the index took are printed.
void warm_search(Connection& conn) {
    static bool reported = false;
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = resident_bytes();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(must(storage::query::search_entities(conn, "warm", 1, 0, std::nullopt)));
        if (reported) continue;
        fmt::print(stderr, "search {} before timing: {:.2f} s, resident memory {:+.0f} MiB\n", i + 1,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   (static_cast<double>(resident_bytes()) - static_cast<double>(before)) / (1 << 20));
    }
    reported = true;
}

// Times each call of `body(i)` and reports the median and 95th percentile in microseconds.
void timed(benchmark::State& state, const std::function<void(std::size_t)>& body) {
    std::vector<double> micros;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body(i++);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p95_us"] = at(0.95);
}

std::vector<std::string> sample_functions(std::size_t count) {
    Rng rng{7};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(function_id(rng.below(kFunctions)));
    return out;
}

void BM_EntityById(benchmark::State& state) {
    Connection& conn = reader();
    const auto ids = sample_functions(4096);
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(must(storage::query::entity_by_id(conn, ids[i % ids.size()]))); });
}

void BM_CallersOf(benchmark::State& state) {
    Connection& conn = reader();
    const auto tier = static_cast<storage::EdgeConfidence>(state.range(0));
    const auto ids = sample_functions(4096);
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(must(storage::query::callers_of(conn, ids[i % ids.size()], tier))); });
}

void BM_CalleesOf(benchmark::State& state) {
    Connection& conn = reader();
    const auto ids = sample_functions(4096);
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(must(storage::query::callees_of(conn, ids[i % ids.size()], storage::EdgeConfidence::Ambiguous)));
    });
}

// Names as an agent types them: a function's short name, a word of it, or a qualified name.
void BM_SearchByName(benchmark::State& state) {
    Connection& conn = reader();
    std::vector<std::string> patterns;
    Rng rng{11};
    for (int i = 0; i < 256; ++i) {
        const int m = rng.below(kModules);
        const int j = rng.below(kFunctionsPerModule);
        switch (state.range(0)) {
        case 0: patterns.push_back(verb_noun(m, j)); break;
        case 1: patterns.push_back(kNouns[rng.below(200)]); break;
        default: patterns.push_back(function_name(m, j)); break;
        }
    }
    warm_search(conn);
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(must(storage::query::search_entities(conn, patterns[i % patterns.size()], 20, 0, std::nullopt)));
    });
}

// Pattern shapes at their extremes, a page of 20 unless said otherwise: a common short word
// (every fiftieth function), a rare long word (about ninety rows), a dotted path that one row
// holds, a word no row holds, two letters found everywhere, two bytes found nowhere, one rare
// character, a common word filtered to a rare kind, a common word fifty pages deep, and one
// letter found everywhere.
enum class Shape { CommonWord, RareWord, DottedName, NoMatch, CommonPair, AbsentPair, RareByte, RareKind, DeepPage, CommonByte };

void BM_SearchShapes(benchmark::State& state) {
    Connection& conn = reader();
    const auto shape = static_cast<Shape>(state.range(0));
    std::vector<std::string> patterns;
    Rng rng{13};
    for (int i = 0; i < 64; ++i) {
        const int m = rng.below(kModules);
        const int j = rng.below(kFunctionsPerModule);
        switch (shape) {
        case Shape::CommonWord:
        case Shape::RareKind:
        case Shape::DeepPage: patterns.push_back(kVerbs[rng.below(50)]); break;
        case Shape::RareWord: patterns.push_back(verb_noun(m, j)); break;
        case Shape::DottedName: patterns.push_back(function_name(m, j)); break;
        case Shape::NoMatch: patterns.push_back(fmt::format("{}_quux{}", kVerbs[rng.below(50)], i)); break;
        case Shape::CommonPair: patterns.push_back(i % 2 ? "ar" : "Co"); break;
        case Shape::AbsentPair: patterns.push_back(i % 2 ? "qz" : "x%"); break;
        case Shape::RareByte: patterns.push_back(i % 2 ? "~" : "!"); break;
        case Shape::CommonByte: patterns.push_back(i % 2 ? "e" : "M"); break;
        }
    }
    const std::optional<std::string> kind = shape == Shape::RareKind ? std::optional<std::string>("file") : std::nullopt;
    const std::size_t cursor = shape == Shape::DeepPage ? 1000 : 0;
    warm_search(conn);
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(must(storage::query::search_entities(conn, patterns[i % patterns.size()], 20, cursor, kind)));
    });
}

void BM_ModuleGraph(benchmark::State& state) {
    Connection& conn = reader();
    timed(state, [&](std::size_t) {
        benchmark::DoNotOptimize(must(storage::query::module_dependency_edges(conn, {"imports", "calls"})));
    });
}

BENCHMARK(BM_EntityById)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallersOf)->ArgName("tier")->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalleesOf)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchByName)->ArgName("short_word_qualified")->Arg(0)->Arg(1)->Arg(2)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchShapes)
    ->ArgName("common_rare_dotted_none_pair_nopair_byte_kind_deep_letter")
    ->DenseRange(0, 9)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleGraph)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
