// Typed reads on the shared large index of generated_index.h: 1,000,000 entities and 3,000,000
// edges. Goals: entity by id and callers under 1 ms at p95, entity search by name under 20 ms at
// p95. Each benchmark reports its p50 and p95 per call. Searches are timed once the search index is built (the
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
#include "generated_index.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/module_graph.h"
#include "storage/query/search/entity_search.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace storage = quillmark::storage;
using storage::Connection;

using namespace quillmark::bench::generated_index;
using quillmark::bench::must;

// One pooled reader connection on the generated index, as `serve` uses them.
Connection& reader() {
    static Connection conn = [] {
        ensure_index(cached_index_path());
        Connection c = must(Connection::open(cached_index_path(), storage::OpenMode::ReadWrite));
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
    std::size_t i = 0;
    const auto nanos = quillmark::bench::time_each(state, [&] { body(i++); });
    state.counters["p50_us"] = quillmark::bench::percentile_in(nanos, 50, 1e3);
    state.counters["p95_us"] = quillmark::bench::percentile_in(nanos, 95, 1e3);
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
