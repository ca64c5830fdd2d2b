// Semantic search over the shared large index (1,000,000 entities) with 200,000 stored vectors
// of 384 floats for functions given content hashes, 5% of them stale. Cases: the search body
// over the whole project; the same with an entity-id scope (one module's subtree); and the
// floor, one loop over the sidecar's rows with a prepared hash lookup and a plain cosine. Each
// reports p50/p95 per call and the peak resident memory of its own run (the peak is reset
// before each case). Goals: the whole-project search within 1.5x the floor, its peak RSS at
// most 64 MB above the floor's.
//
// The shared index (QUILLMARK_BENCH_INDEX, or query_bench.db in the working directory) is
// never changed: it is copied once to semantic_search_bench.db in the working directory, which
// gets the content hashes, with the vectors in semantic_search_bench.embeddings.db; both are
// reused.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "generated_index.h"
#include "mcp/tools/semantic/semantic_rank.h"
#include "mcp/tools/semantic/semantic_search.h"
#include "storage/embeddings/embeddings.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace storage = quillmark::storage;
namespace catalogue = quillmark::mcp::catalogue;
using storage::Connection;
using namespace quillmark::bench::generated_index;
using quillmark::bench::must;

constexpr int kVectors = 200000;
constexpr int kDimensions = 384;
constexpr const char* kModel = "bench-embed";

// Function i*4 carries a vector: spread over the index, not one corner of it.
int vector_function(int i) { return i * 4; }
bool stale(int i) { return i % 20 == 0; }

std::vector<float> random_vector(Rng& rng) {
    std::vector<float> v(kDimensions);
    for (auto& x : v) x = static_cast<float>(static_cast<double>(rng.next() >> 11) / 9007199254740992.0 - 0.5);
    return v;
}

std::filesystem::path index_copy() { return "semantic_search_bench.db"; }
std::filesystem::path sidecar_path() { return "semantic_search_bench.embeddings.db"; }

bool prepared() {
    if (!std::filesystem::exists(index_copy()) || !std::filesystem::exists(sidecar_path())) return false;
    Connection index = must(Connection::open(index_copy(), storage::OpenMode::ReadWrite));
    auto stmt = must(index.prepare("SELECT content_hash FROM entities WHERE id = ?1"));
    must(stmt.bind_all(function_id(vector_function(kVectors - 1))));
    if (!must(stmt.step()) || must(stmt.column_opt_text(0)) != fmt::format("h{}", kVectors - 1)) return false;
    Connection sidecar = must(storage::embeddings::open_embeddings_db_at(sidecar_path()));
    return must(storage::embeddings::count_embeddings(sidecar)) == kVectors;
}

void prepare() {
    if (prepared()) return;
    ensure_index(cached_index_path());
    fmt::print(stderr, "copying the shared index and storing {} vectors...\n", kVectors);
    std::filesystem::remove(index_copy());
    std::filesystem::remove(sidecar_path());
    std::filesystem::copy_file(cached_index_path(), index_copy());
    Connection index = must(Connection::open(index_copy(), storage::OpenMode::ReadWrite));
    must(index.execute_batch("BEGIN"));
    {
        auto stmt = must(index.prepare("UPDATE entities SET content_hash = ?1 WHERE id = ?2"));
        for (int i = 0; i < kVectors; ++i) {
            stmt.reset();
            must(stmt.bind_all(fmt::format("h{}", i), function_id(vector_function(i))));
            must(stmt.execute());
        }
    }
    must(index.execute_batch("COMMIT"));
    Connection sidecar = must(storage::embeddings::open_embeddings_db_at(sidecar_path()));
    must(sidecar.execute_batch("BEGIN"));
    {
        auto stmt = must(sidecar.prepare(
            "INSERT INTO entity_embeddings (entity_id, content_hash, model_id, dim, vec, cost_usd, tokens_input, "
            "created_at, last_accessed_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 1, 't', 't')"));
        Rng rng{23};
        for (int i = 0; i < kVectors; ++i) {
            const std::string blob = storage::embeddings::encode_vector(random_vector(rng));
            stmt.reset();
            must(stmt.bind_all(function_id(vector_function(i)), stale(i) ? fmt::format("old{}", i) : fmt::format("h{}", i), kModel,
                               kDimensions));
            must(stmt.bind_blob(5, blob));
            must(stmt.execute());
        }
    }
    must(sidecar.execute_batch("COMMIT"));
}

Connection& reader() {
    static Connection conn = [] {
        prepare();
        Connection c = must(Connection::open(index_copy(), storage::OpenMode::ReadWrite));
        must(storage::reader::configure_reader_connection(c));
        return c;
    }();
    return conn;
}

const std::vector<float>& query_vector() {
    static const std::vector<float> q = [] {
        Rng rng{99};
        return random_vector(rng);
    }();
    return q;
}

// The peak resident memory since the last reset_peak, in bytes.
std::size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void timed(benchmark::State& state, const std::function<void()>& body) {
    body(); // untimed: warms the page cache and the statement caches
    reset_peak();
    const auto nanos = quillmark::bench::time_each(state, body);
    state.counters["p50_ms"] = quillmark::bench::percentile_in(nanos, 50, 1e6);
    state.counters["p95_ms"] = quillmark::bench::percentile_in(nanos, 95, 1e6);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_resident_bytes()) / (1 << 20);
}

void search(benchmark::State& state, const tools::CatalogueScope& scope) {
    Connection& conn = reader();
    timed(state, [&] {
        auto envelope = must(tools::semantic::semantic_search(conn, scope, index_copy().parent_path(), sidecar_path(),
                                                                  kModel, query_vector(), 20, 0));
        if (envelope["ok"] != true) throw std::runtime_error(envelope.dump());
        benchmark::DoNotOptimize(envelope);
    });
}

void BM_SemanticSearchProject(benchmark::State& state) { search(state, tools::CatalogueScope{}); }

void BM_SemanticSearchIdScope(benchmark::State& state) {
    // The first module and its subtree (ids as generated_index.cpp writes them).
    search(state, tools::CatalogueScope{tools::CatalogueScope::Entity{"py:module:pkg0.mod0"}});
}

// One pass over the sidecar's rows: the prepared hash lookup, a plain cosine, (id, score) kept.
void BM_Floor(benchmark::State& state) {
    Connection& conn = reader();
    Connection sidecar = must(storage::embeddings::open_embeddings_db_at(sidecar_path()));
    const auto& q = query_vector();
    timed(state, [&] {
        auto rows = must(sidecar.prepare(
            "SELECT entity_id, content_hash, vec FROM entity_embeddings WHERE model_id = ?1 ORDER BY entity_id LIMIT 200001"));
        auto lookup = must(conn.prepare("SELECT content_hash FROM entities WHERE id = ?1"));
        must(rows.bind_all(kModel));
        std::vector<std::pair<std::string, float>> hits;
        while (must(rows.step())) {
            std::string id = must(rows.column_text(0));
            const std::string hash = must(rows.column_text(1));
            const std::string blob = must(rows.column_blob(2));
            lookup.reset();
            must(lookup.bind_all(id));
            if (!must(lookup.step()) || must(lookup.column_opt_text(0)) != hash) continue;
            std::vector<float> v(blob.size() / 4);
            std::memcpy(v.data(), blob.data(), blob.size());
            float dot = 0, qq = 0, vv = 0;
            for (std::size_t i = 0; i < v.size() && i < q.size(); ++i) {
                dot += q[i] * v[i];
                qq += q[i] * q[i];
                vv += v[i] * v[i];
            }
            hits.emplace_back(std::move(id), dot / (std::sqrt(qq) * std::sqrt(vv)));
        }
        benchmark::DoNotOptimize(hits);
    });
}

BENCHMARK(BM_Floor)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticSearchProject)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticSearchIdScope)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
