// entity_callers_list at confidence "inferred" through the built `quillmark serve` (write tools
// on, a live provider pointed at a loopback chat endpoint) over the large index of
// generated_index.h, to which it adds a target with 50 hashed callers whose sites name it, each
// with a cached answer: every call is served from the cache and the endpoint gets no request.
// Beside it the floor: the same reads on one plain connection, 50 insert_inferred_edges there and
// callers_of. Goal: p95 within 1.5x of the floor.
// Then 32 identical cold calls for a caller without a cached answer, sent at once while the
// endpoint holds its answer 200 ms: one request and 32 answers per round. Goal: under 300 ms.
//
// The index is QUILLMARK_BENCH_INDEX, or query_bench.db in the working directory (generated when
// missing, a few minutes). This program adds rows to it and rewrites them, so give it a copy of
// its own.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/json.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "generated_index.h"
#include "serve_driver.h"
#include "storage/writer/inferred_edges.h"
#include "storage/cache/inferred_edges_cache.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/query/search/entity_search.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
namespace driver = quillmark::bench::serve_driver;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;
using base::Json;

constexpr int kCallers = 50;
// Few calls: on this index every candidate lookup of a caller scans the entity table (see README).
constexpr int kCalls = 20;
constexpr int kWarmUp = 2;
constexpr int kBurst = 32;
constexpr int kBurstRounds = 5;
constexpr auto kHold = std::chrono::milliseconds(200);
constexpr const char* kModel = "anthropic/claude-sonnet-4.6";
constexpr const char* kTarget = "bench:function:inferred.bench_inferred_target";
constexpr const char* kColdTarget = "bench:function:inferred.bench_cold_target";
constexpr const char* kColdCaller = "bench:function:inferred.cold_caller";

std::string caller_id(int i) { return fmt::format("bench:function:inferred.caller{:02}", i); }

// A chat-completions endpoint on 127.0.0.1 that counts requests, holds each answer `kHold` and
// answers every one with an edge from the cold caller to the cold target.
class LoopbackChat {
public:
    std::string url() const { return m_server.base_url() + "/v1"; }
    std::uint64_t requests() const { return m_requests.load(); }

private:
    // One request per connection: the head, then as many body bytes as it announces.
    void serve(int fd, const std::atomic<bool>& stopping) {
        std::string buffer;
        char chunk[8192];
        std::size_t want = std::string::npos;
        while (!stopping) {
            if (want == std::string::npos)
                if (auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
                    auto at = buffer.find("content-length:");
                    if (at == std::string::npos) at = buffer.find("Content-Length:");
                    want = end + 4 + (at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 15)));
                }
            if (want != std::string::npos && buffer.size() >= want) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ++m_requests;
        std::this_thread::sleep_for(kHold);
        const std::string content = std::string(R"({"edges":[{"target_id":")") + kColdTarget + R"("}]})";
        const std::string body = base::dump_compact(
            Json{{"id", "gen"},
                 {"model", kModel},
                 {"choices", Json::array({{{"message", {{"content", content}}}}})},
                 {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 10}, {"total_tokens", 30}, {"cost", 0.0}}}});
        const std::string reply = fmt::format("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: "
                                              "{}\r\nconnection: close\r\n\r\n{}",
                                              body.size(), body);
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::atomic<std::uint64_t> m_requests{0};
    quillmark::bench::LoopbackServer m_server{[this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }};
};

void insert_entity(storage::Connection& conn, const std::string& id, const std::string& short_name,
                   const std::string& hash) {
    auto stmt = must(conn.prepare_cached(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, content_hash, created_at, updated_at) "
        "VALUES (?1, 'bench', 'function', ?2, ?3, '{}', ?4, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    must(stmt->bind_all(id, "inferred." + short_name, short_name, hash));
    must(stmt->execute());
    stmt->reset();
}

void insert_site(storage::Connection& conn, const std::string& caller, const std::string& hash, const std::string& callee) {
    auto stmt = must(conn.prepare_cached(
        "INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_byte_start, source_byte_end, callee_expr, created_at) VALUES (?1, ?2, 'k0', 0, 10, 20, ?3, "
        "'2026-01-01T00:00:00.000Z')"));
    must(stmt->bind_all(caller, hash, callee));
    must(stmt->execute());
    stmt->reset();
}

// What an earlier run added goes first, so that the shared index is recognised as it was made.
void remove_bench_rows(const fs::path& path) {
    if (!fs::exists(path)) return;
    storage::Connection conn = must(storage::Connection::open(path, storage::OpenMode::ReadWrite));
    must(conn.execute_batch("PRAGMA foreign_keys = ON; DELETE FROM entities WHERE plugin_id = 'bench';"));
}

// The target, its 50 callers with one site and one cached answer each, and the cold pair.
void prepare_index(const fs::path& path) {
    storage::Connection conn = must(storage::Connection::open(path, storage::OpenMode::ReadWrite));
    must(conn.execute_batch("BEGIN; DELETE FROM entities WHERE plugin_id = 'bench';"));
    insert_entity(conn, kTarget, "bench_inferred_target", "ht");
    insert_entity(conn, kColdTarget, "bench_cold_target", "hct");
    insert_entity(conn, kColdCaller, "cold_caller", "hcc");
    insert_site(conn, kColdCaller, "hcc", "obj.bench_cold_target");
    auto row = must(conn.prepare(
        "INSERT INTO inferred_edge_cache VALUES (?1, ?2, ?3, 'inferred-calls-v1', ?4, 0.0, 30, 'unix:1', 'unix:1')"));
    const std::string answer = std::string(R"({"edges":[{"target_id":")") + kTarget + R"("}]})";
    for (int i = 0; i < kCallers; ++i) {
        const std::string hash = fmt::format("hc{}", i);
        insert_entity(conn, caller_id(i), fmt::format("caller{:02}", i), hash);
        insert_site(conn, caller_id(i), hash, "obj.bench_inferred_target");
        must(row.bind_all(caller_id(i), hash, kModel, answer));
        must(row.execute());
        row.reset();
    }
    must(conn.execute_batch("COMMIT;"));
}

fs::path bench_project(const fs::path& index, const std::string& endpoint) {
    const fs::path root = index_gen::link_project_store(index);
    const std::string config = "serve:\n  mcp:\n    enable_write_tools: true\nllm:\n  enabled: true\n  provider: "
                               "openrouter\n  allow_live_provider: true\n  openrouter:\n    endpoint_url: " +
                               endpoint + "\n";
    std::FILE* out = std::fopen((root / "quillmark.yaml").c_str(), "we");
    if (out == nullptr || std::fputs(config.c_str(), out) < 0 || std::fclose(out) != 0)
        throw std::runtime_error("cannot write quillmark.yaml");
    return root;
}

base::ProcessSpec serve_with_key(const fs::path& root) {
    base::ProcessSpec spec = driver::serve_spec(root);
    spec.set_env("OPENROUTER_API_KEY", "sk-bench");
    return spec;
}

driver::Series serve_series(const fs::path& root, const LoopbackChat& chat) {
    driver::ServeSession session(serve_with_key(root));
    const Json arguments{{"id", kTarget}, {"confidence", "inferred"}};
    driver::Series series = driver::timed_series(
        "entity_callers_list inferred, 50 cached callers",
        [&](int) {
            const std::string answer = session.call("entity_callers_list", arguments);
            if (answer.find(R"(\"inferred_dispatch_cache_hits_total\":50)") == std::string::npos)
                throw std::runtime_error("not 50 cache hits: " + answer.substr(0, 600));
        },
        kCalls, kWarmUp);
    session.finish();
    if (chat.requests() != 0) throw std::runtime_error("the cached calls reached the endpoint");
    return series;
}

// The reads one call makes, the 50 writes its hits send and the callers read, on one connection.
driver::Series floor_series(const fs::path& index) {
    storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadWrite));
    must(storage::reader::configure_reader_connection(conn));
    return driver::timed_series(
        "floor: reads, 50 insert_inferred_edges, callers_of",
        [&](int) {
            auto target = must(storage::query::entity_by_id(conn, kTarget));
            if (!target) throw std::runtime_error("no target");
            const auto sites = must(storage::query::unresolved_sites_matching_callee(conn, *target, 50));
            if (sites.size() != kCallers) throw std::runtime_error("the sites do not name the target");
            for (const auto& site : sites) {
                auto caller = must(storage::query::entity_by_id(conn, site.caller_entity_id));
                const auto own = must(storage::query::unresolved_sites_of_caller(conn, caller->id, 100));
                (void)must(storage::query::entities_by_name(conn, own, 100));
                const storage::cache::InferredEdgeCacheKey key{caller->id, *caller->content_hash, kModel,
                                                               "inferred-calls-v1"};
                auto cached = must(storage::cache::get_inferred_edge_cache(conn, key));
                (void)must(storage::query::existing_entity_ids(conn, {kTarget}));
                const std::string properties =
                    base::dump_compact(Json{{"inference_cache_key", storage::cache::inference_cache_key(key)}});
                const storage::writer::InferredEdge edge{caller->id, kTarget, properties, std::nullopt, 10, 20};
                (void)must(storage::writer::insert_inferred_edges(conn, *cached, {&edge, 1}));
            }
            (void)must(storage::query::callers_of(conn, kTarget, storage::EdgeConfidence::Inferred));
        },
        kCalls, kWarmUp);
}

// Rounds of 32 identical calls sent at once for the cold caller, its answer removed before each.
// `requests` gets the number of provider requests of each round.
driver::Series burst_series(const fs::path& root, const fs::path& index, const LoopbackChat& chat,
                            std::vector<std::uint64_t>& requests) {
    storage::Connection side = must(storage::Connection::open(index, storage::OpenMode::ReadWrite));
    driver::LineChild child(serve_with_key(root));
    driver::expect_answer_to(child.round_trip(driver::initialize_line()), 0);
    child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    std::string lines;
    const Json arguments{{"id", kColdTarget}, {"confidence", "inferred"}};
    int next_id = 1;
    driver::Series series{"32 identical cold calls at once, endpoint holding 200 ms", {}};
    for (int round = 0; round < kBurstRounds; ++round) {
        must(side.execute_batch(std::string("DELETE FROM inferred_edge_cache WHERE caller_entity_id = '") + kColdCaller +
                                "'; DELETE FROM edges WHERE from_id = '" + kColdCaller + "';"));
        const std::uint64_t before = chat.requests();
        lines.clear();
        for (int i = 0; i < kBurst; ++i) lines += driver::tool_call_line(next_id++, "entity_callers_list", arguments);
        const auto start = Clock::now();
        child.send(lines);
        for (int i = 0; i < kBurst; ++i) {
            const std::string answer = child.read_line();
            if (answer.find(R"(\"ok\":true)") == std::string::npos)
                throw std::runtime_error("a burst call failed: " + answer.substr(0, 600));
        }
        series.nanos.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
        requests.push_back(chat.requests() - before);
    }
    const base::ExitStatus status = child.finish();
    if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
    return series;
}

} // namespace

int main() {
    try {
        const fs::path index = index_gen::cached_index_path();
        remove_bench_rows(index);
        index_gen::ensure_index(index);
        fmt::print(stderr, "adding the inferred-tier target, its {} cached callers and the cold pair\n", kCallers);
        prepare_index(index);
        LoopbackChat chat;
        const fs::path root = bench_project(index, chat.url());
        const driver::Series served = serve_series(root, chat);
        driver::print_series(served, 58);
        const driver::Series floor = floor_series(index);
        driver::print_series(floor, 58);
        fmt::print("p95 ratio to the floor: {:.2f}\n", served.p95_ms() / floor.p95_ms());
        std::vector<std::uint64_t> requests;
        const driver::Series burst = burst_series(root, index, chat, requests);
        driver::print_series(burst, 58);
        fmt::print("provider requests per burst round: {}\n", fmt::join(requests, " "));
        return 0;
    } catch (const std::exception& ex) {
        fmt::print(stderr, "inferred_bench: {}\n", ex.what());
        return 1;
    }
}
