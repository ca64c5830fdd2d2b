// entity_summary_get as an agent calls it once summaries are cached: the built `quillmark
// serve` (write tools on) on pipes over the large index of generated_index.h, 10,000 cached
// summaries of hashed functions (default model, "guidance-empty"; the index's sheets replaced
// by a few that match nothing), one call in flight, after a warm-up. Two postures: no LLM state
// (a hit writes nothing) and the recording provider (each hit touches its row through the
// session's writer). Beside them the floor: the same reads as raw SQL on one connection (the
// entity, its guides edges, the sheets, the cache row, the direct caller and callee counts).
// Goal: p95 under 5 ms in both postures.
//
// The index is QUILLMARK_BENCH_INDEX, or query_bench.db in the working directory (generated
// when missing, a few minutes). This program rewrites its guidance sheets and summary cache,
// so give it a copy of its own.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json/json.h"
#include "bench_support.h"
#include "generated_index.h"
#include "serve_driver.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kCached = 10000;
constexpr int kCalls = 10000;
constexpr int kWarmUp = 500;
constexpr int kSheets = 3;
constexpr const char* kModel = "anthropic/claude-sonnet-4.6";

// Function f * 90 for the first 10,000: spread over every module.
int cached_function(int i) { return i * (index_gen::kFunctions / kCached); }

void prepare_index(const fs::path& path) {
    storage::Connection conn = must(storage::Connection::open(path, storage::OpenMode::ReadWrite));
    must(conn.execute_batch("BEGIN; DELETE FROM edges WHERE kind = 'guides'; DELETE FROM entities WHERE kind = "
                            "'guidance'; DELETE FROM summary_cache;"));
    auto sheet = must(conn.prepare(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) VALUES (?1, "
        "'quillmark', 'guidance', ?2, ?2, ?3, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    for (int i = 0; i < kSheets; ++i) {
        const std::string name = fmt::format("bench.unmatched{}", i);
        must(sheet.bind_all("quillmark:guidance:" + name, name,
                            fmt::format(R"({{"scope_level":"project","content":"Guidance {}.","match_rules":[{{"type":)"
                                        R"("kind","value":"no_such_kind_{}"}}]}})",
                                        i, i)));
        must(sheet.execute());
        sheet.reset();
    }
    auto row = must(conn.prepare(
        "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
        "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out, "
        "stale_semantic) SELECT id, content_hash, 'leaf-v1', ?2, 'guidance-empty', ?3, 0.01, 900, 300, ?4, ?4, 0, 0, 0 "
        "FROM entities WHERE id = ?1"));
    const std::string now = fmt::format("unix:{}", std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
    const std::string summary = R"({"behavior":"b","purpose":"p","risks":[],"side_effects":[]})";
    for (int i = 0; i < kCached; ++i) {
        must(row.bind_all(index_gen::function_id(cached_function(i)), kModel, summary, now));
        must(row.execute());
        row.reset();
    }
    must(conn.execute_batch("COMMIT;"));
}

using quillmark::bench::serve_driver::Series;

template <class Body>
Series timed(std::string name, Body&& body) {
    return quillmark::bench::serve_driver::timed_series(std::move(name), body, kCalls, kWarmUp);
}

// Call i asks for a cached function chosen at random (the same sequence in every series).
std::vector<std::string> call_ids() {
    index_gen::Rng rng{41};
    std::vector<std::string> ids;
    for (int i = 0; i < kWarmUp + kCalls; ++i) ids.push_back(index_gen::function_id(cached_function(rng.below(kCached))));
    return ids;
}

Series serve_series(const std::string& name, const fs::path& project, const std::vector<std::string>& ids) {
    quillmark::bench::serve_driver::ServeSession session(project);
    Series series = timed(name, [&](int i) {
        const std::string answer = session.call("entity_summary_get", {{"id", ids[static_cast<std::size_t>(i)]}});
        if (answer.find(R"(\"hit\":true)") == std::string::npos)
            throw std::runtime_error("not a cache hit: " + answer.substr(0, 400));
    });
    session.finish();
    return series;
}

Series raw_series(const fs::path& index, const std::vector<std::string>& ids) {
    storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadWrite));
    must(storage::reader::configure_reader_connection(conn));
    return timed("raw reads on one connection", [&](int i) {
        const std::string& id = ids[static_cast<std::size_t>(i)];
        auto entity = must(conn.prepare_cached("SELECT id, kind, name, content_hash, properties FROM entities WHERE id = ?1"));
        must(entity->bind_all(id));
        if (!must(entity->step())) throw std::runtime_error("no entity " + id);
        const std::string hash = must(entity->column_text(3));
        entity->reset();
        auto guides = must(conn.prepare_cached("SELECT from_id FROM edges WHERE kind = 'guides' AND to_id = ?1"));
        must(guides->bind_all(id));
        while (must(guides->step())) {
        }
        guides->reset();
        auto sheets = must(conn.prepare_cached("SELECT id, properties FROM entities WHERE kind = 'guidance'"));
        while (must(sheets->step())) (void)must(sheets->column_text(1));
        sheets->reset();
        auto row = must(conn.prepare_cached(
            "SELECT summary_json, created_at FROM summary_cache WHERE entity_id = ?1 AND content_hash = ?2 AND "
            "prompt_template_id = 'leaf-v1' AND model_tier = ?3 AND guidance_fingerprint = 'guidance-empty'"));
        must(row->bind_all(id, hash, kModel));
        if (!must(row->step())) throw std::runtime_error("no cache row for " + id);
        row->reset();
        for (const char* sql : {"SELECT COUNT(*) FROM edges INDEXED BY ix_edges_to_kind WHERE to_id = ?1 AND kind = "
                                "'calls' AND confidence IN ('resolved', 'ambiguous')",
                                "SELECT COUNT(*) FROM edges INDEXED BY ix_edges_from_kind WHERE from_id = ?1 AND kind = "
                                "'calls' AND confidence IN ('resolved', 'ambiguous')"}) {
            auto count = must(conn.prepare_cached(sql));
            must(count->bind_all(id));
            (void)must(count->step());
            count->reset();
        }
    });
}

} // namespace

int main() {
    try {
        const fs::path index = index_gen::cached_index_path();
        index_gen::ensure_index(index);
        fmt::print(stderr, "caching {} summaries and replacing the guidance sheets\n", kCached);
        prepare_index(index);
        const fs::path project = index_gen::link_project_store(index);
        const std::vector<std::string> ids = call_ids();
        const fs::path config = project / "quillmark.yaml";
        const auto write_config = [&](const std::string& text) {
            std::FILE* out = std::fopen(config.c_str(), "we");
            if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0)
                throw std::runtime_error("cannot write " + config.string());
        };
        const std::string write_tools = "serve:\n  mcp:\n    enable_write_tools: true\n";
        write_config(write_tools);
        const Series none = serve_series("entity_summary_get hit, no LLM state", project, ids);
        {
            std::FILE* fixture = std::fopen((project / "fx.json").c_str(), "we");
            if (fixture == nullptr || std::fputs("[]", fixture) < 0 || std::fclose(fixture) != 0)
                throw std::runtime_error("cannot write the recording fixture");
        }
        write_config(write_tools + "llm:\n  enabled: true\n  provider: recording\n  recording_fixture_path: fx.json\n");
        const Series recording = serve_series("entity_summary_get hit, recording (touch per hit)", project, ids);
        const Series raw = raw_series(index, ids);
        quillmark::bench::serve_driver::print_series(none);
        quillmark::bench::serve_driver::print_series(recording);
        quillmark::bench::serve_driver::print_series(raw);
        return 0;
    } catch (const std::exception& ex) {
        fmt::print(stderr, "summary_bench: {}\n", ex.what());
        return 1;
    }
}
