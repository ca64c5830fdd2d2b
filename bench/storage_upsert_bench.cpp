// Writing entities into a fresh index, then writing the same entities again the way a re-run
// does. Each upsert also keeps the full-text row in step, so a second pass should cost about as
// much as the first: about twice the first insert at the very most.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"

namespace {

using quillmark::storage::Connection;
using quillmark::storage::OpenMode;

constexpr int kEntities = 20000;

constexpr const char* kUpsertEntity =
    "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
    "source_byte_start, source_byte_end, source_line_start, source_line_end, properties, content_hash, summary, "
    "tarnwick, first_seen_commit, last_seen_commit, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
    "ON CONFLICT(id) DO UPDATE SET plugin_id = excluded.plugin_id, kind = excluded.kind, name = excluded.name, "
    "short_name = excluded.short_name, parent_id = excluded.parent_id, source_file_id = excluded.source_file_id, "
    "source_file_path = excluded.source_file_path, source_byte_start = excluded.source_byte_start, "
    "source_byte_end = excluded.source_byte_end, source_line_start = excluded.source_line_start, "
    "source_line_end = excluded.source_line_end, properties = excluded.properties, "
    "content_hash = excluded.content_hash, summary = excluded.summary, tarnwick = excluded.tarnwick, "
    "last_seen_commit = excluded.last_seen_commit, updated_at = excluded.updated_at";

using quillmark::bench::must;

// A migrated index in a directory of its own, removed with the object.
class ScratchIndex {
public:
    ScratchIndex() {
        m_dir = quillmark::bench::make_scratch_dir("quillmark-bench");
        m_conn.emplace(must(Connection::open(m_dir / "quillmark.db", OpenMode::ReadWriteCreate)));
        must(quillmark::storage::pragma::open_storage_connection(*m_conn));
        must(quillmark::storage::schema::apply_migrations(*m_conn));
    }
    ~ScratchIndex() {
        m_conn.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ScratchIndex(const ScratchIndex&) = delete;
    ScratchIndex& operator=(const ScratchIndex&) = delete;

    Connection& conn() { return *m_conn; }

private:
    std::filesystem::path m_dir;
    std::optional<Connection> m_conn;
};

// One pass over all entities in one transaction, as the writer's batches would; `pass` changes
// the timestamps and the summary so the second pass really rewrites every row.
void upsert_all(Connection& conn, int pass) {
    must(conn.execute_batch("BEGIN IMMEDIATE;"));
    auto stmt = must(conn.prepare_cached(kUpsertEntity));
    const std::string stamp = fmt::format("2026-01-0{}T00:00:00.000Z", pass + 1);
    for (int i = 0; i < kEntities; ++i) {
        const std::string id = fmt::format("py:pkg/module_{}.py::function_{}", i / 50, i);
        const std::string summary =
            fmt::format(R"({{"briefing":{{"purpose":"handles request kind {} in pass {}"}}}})", i % 97, pass);
        must(stmt->bind_all(id, "python", "function", fmt::format("pkg.module_{}.function_{}", i / 50, i),
                            fmt::format("function_{}", i), std::nullopt, std::nullopt,
                            fmt::format("pkg/module_{}.py", i / 50), i * 10, i * 10 + 9, i, i + 3,
                            R"({"scope_level":"function"})", fmt::format("hash{}", i), summary, std::nullopt,
                            "abc123", "abc123", stamp, stamp));
        must(stmt->execute());
        stmt->reset();
    }
    must(conn.execute_batch("COMMIT;"));
}

// Set-up and removal of each scratch index stay outside the measured time.
void BM_FirstInsert(benchmark::State& state) {
    std::unique_ptr<ScratchIndex> index;
    for (auto _ : state) {
        state.PauseTiming();
        index.reset();
        index = std::make_unique<ScratchIndex>();
        state.ResumeTiming();
        upsert_all(index->conn(), 0);
    }

    state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_Reupsert(benchmark::State& state) {
    std::unique_ptr<ScratchIndex> index;
    for (auto _ : state) {
        state.PauseTiming();
        index.reset();
        index = std::make_unique<ScratchIndex>();
        upsert_all(index->conn(), 0);
        state.ResumeTiming();
        upsert_all(index->conn(), 1);
    }

    state.SetItemsProcessed(state.iterations() * kEntities);
}

BENCHMARK(BM_FirstInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Reupsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
