// entity_issue_list on a module of 1,000 functions (one association request per entity, so
// 1,001 GETs a call) against an in-process loopback tracker that answers {"associations":[]}
// on kept-alive connections, beside its floor: the same index read plus 1,001 plain libcurl
// GETs on one kept-alive connection to the same tracker.
// Goals: p95 of the tool within 1.3x the floor's p95; one TCP connection per call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "loopback_server.h"
#include "federation/brindlet/brindlet_client.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/session/server.h"
#include "mcp/tools/graph/entity_issues.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/reader/reader_pool.h"

namespace {

namespace fs = std::filesystem;
namespace storage = quillmark::storage;
namespace federation = quillmark::federation;
namespace mcp = quillmark::mcp;
using quillmark::bench::must;
using quillmark::base::Json;

// Compares the latency of one entity_issue_list call with a hand-written equivalent, both over the
// same index and loopback tracker. Setup fills a scratch index, then builds a server with a reader
// pool and a client aimed at the tracker; setup() keeps that one instance for both benchmarks.
// BM_EntityIssueList goes through the server's client, while BM_Floor borrows only its pool and
// brings its own curl handle. Each notes the tracker's connection count before its loop and
// divides the growth by the calls made, which report publishes beside the percentiles.
constexpr int kFunctions = 1000;
constexpr const char* kModule = "py:module:bench";

// A loopback server that answers every request with the same small JSON body and keeps the
// connection open.
class LoopbackTracker {
public:
    std::string base_url() const { return m_server.base_url(); }
    std::uint64_t connections() const { return m_server.connections(); }

private:
    // Serves one connection until the peer closes, recv fails or stopping is set. The 100 ms poll
    // timeout bounds how long an idle connection takes to notice stopping; a plain blocking recv
    // would hold on until the client sent something or closed.
    static void serve(int fd, const std::atomic<bool>& stopping) {
        static const std::string body = R"({"associations":[]})";
        // Built once per connection, since the bytes never change. The content-length, 19 for this
        // body, tells the client where the answer ends without the connection having to close.
        const std::string reply = fmt::format(
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: {}\r\n\r\n{}", body.size(), body);
        std::string buffer;
        char chunk[8192];
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // One recv may bring part of a request or several. Two complete requests in the buffer
            // get two replies, and a half-received header stays there until a later recv completes
            // it.
            for (std::size_t end; (end = buffer.find("\r\n\r\n")) != std::string::npos;) {
                buffer.erase(0, end + 4); // GETs carry no body
                // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise the
                // default action of SIGPIPE would end the whole benchmark process.
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
            }
        }
    }

    quillmark::bench::LoopbackServer m_server{serve};
};

// Members are built in this order and destroyed in reverse, so the tracker is there when the
// client needs its address and outlives the server that talks to it.
struct Setup {
    fs::path root;
    LoopbackTracker tracker;
    std::unique_ptr<mcp::McpServer> server;

    Setup() : root(quillmark::bench::make_scratch_dir("tracker-issues-bench")) {
        const fs::path store = root / ".kest" / "quillmark";
        fs::create_directories(store);
        const fs::path index = store / "quillmark.db";
        {
            // The inner scope closes this writing connection before the reader pool opens the same
            // file.
            storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadWriteCreate));
            must(storage::pragma::open_storage_connection(conn));
            must(storage::schema::apply_migrations(conn));
            // One transaction covers all 2,001 inserts (1,001 entities and 1,000 edges); in
            // autocommit mode each would pay for a commit of its own.
            must(conn.execute_batch("BEGIN;"));
            // ?3 fills both name and short_name, so each bind_all passes five values: id, kind,
            // name, parent and hash.
            auto entity = must(conn.prepare(
                "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, properties, content_hash, "
                "created_at, updated_at) VALUES (?1, 'py', ?2, ?3, ?3, ?4, '{}', ?5, '2026-01-01T00:00:00.000Z', "
                "'2026-01-01T00:00:00.000Z')"));
            auto edge = must(conn.prepare(
                "INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('contains', ?1, ?2, 'resolved')"));
            must(entity.bind_all(kModule, "module", "bench", std::optional<std::string>(), std::string("hm")));
            must(entity.execute());
            entity.reset();
            // i = 7 gives py:function:bench.f0007. Each function is tied to the module twice, by
            // parent_id and by a contains edge.
            for (int i = 0; i < kFunctions; ++i) {
                const std::string id = fmt::format("py:function:bench.f{:04}", i);
                must(entity.bind_all(id, "function", fmt::format("bench.f{:04}", i), std::optional<std::string>(kModule),
                                     fmt::format("h{}", i)));
                must(entity.execute());
                // SQLite refuses new bindings on a statement that has run and not been reset.
                entity.reset();
                must(edge.bind_all(kModule, id));
                must(edge.execute());
                edge.reset();
            }
            // The checkpoint comes after COMMIT because it cannot run inside an open write
            // transaction. It moves the pages from the write-ahead log into the database file and
            // empties the log.
            must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        server = std::make_unique<mcp::McpServer>(root, must(storage::reader::open_reader_pool(index, 4)));
        auto client = must(federation::brindlet::BrindletClient::create(
            {.base_url = tracker.base_url(), .actor = "quillmark-mcp", .token = "bench-token", .root = root}));
        server->brindlet = std::shared_ptr<federation::brindlet::BrindletClient>(std::move(client));
    }
    ~Setup() { fs::remove_all(root); }
};

// The static is built on the first call. Both benchmarks call this before their timed loop, so
// filling the index is not part of any sample.
Setup& setup() {
    static Setup s;
    return s;
}

// The samples are in nanoseconds, and 1e6 is the number of those in a millisecond, to match the
// _ms counter names.
void report(benchmark::State& state, const std::vector<std::uint64_t>& nanos, double connections_per_call) {
    state.counters["p50_ms"] = quillmark::bench::percentile_in(nanos, 50, 1e6);
    state.counters["p95_ms"] = quillmark::bench::percentile_in(nanos, 95, 1e6);
    state.counters["connections_per_call"] = connections_per_call;
}

void BM_EntityIssueList(benchmark::State& state) {
    Setup& s = setup();
    const Json arguments{{"id", kModule}};
    // The tracker is shared, so without this starting count the connections of an earlier
    // benchmark would be charged to this one.
    const auto before = s.tracker.connections();
    std::uint64_t calls = 0;
    auto nanos = quillmark::bench::time_each(state, [&] {
        auto outcome = mcp::tools::graph::entity_issue_list_tool(mcp::ToolCall{*s.server, arguments, {}});
        const Json& envelope = std::get<Json>(outcome);
        // 1,001 requests are the module plus its functions. An answer reached with fewer would be
        // fast for the wrong reason, so it stops the run instead of being counted.
        if (envelope["stats_delta"]["brindlet_requests_total"] != kFunctions + 1)
            throw std::runtime_error("unexpected answer: " + envelope.dump());
        ++calls;
    });
    report(state, nanos, static_cast<double>(s.tracker.connections() - before) / static_cast<double>(calls));
}

// The same index read the tool makes, then 1,001 GETs on one handle.
void BM_Floor(benchmark::State& state) {
    Setup& s = setup();
    // The handle lives across all calls because libcurl keeps the open connection in it; a new
    // handle per call would connect again.
    struct Easy {
        CURL* h = curl_easy_init();
        ~Easy() { curl_easy_cleanup(h); }
    } easy;
    // Append returns the head of the list, and libcurl keeps a pointer to the list without copying
    // it, so it may be freed only after the last transfer.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "accept: application/json");
    headers = curl_slist_append(headers, "x-brindlet-actor: quillmark-mcp");
    headers = curl_slist_append(headers, "authorization: Bearer bench-token");
    std::string body;
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_PROXY, "");
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. A return value other than sz * n would make libcurl abort the
    // transfer.
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t sz, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, sz * n);
        return sz * n;
    });
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &body);
    const auto before = s.tracker.connections();
    std::uint64_t calls = 0;
    auto nanos = quillmark::bench::time_each(state, [&] {
        std::vector<std::string> ids = must(s.server->pool.interact([](storage::Connection& conn) -> quillmark::base::Result<std::vector<std::string>> {
            auto subject = QM_TRY(storage::query::resolve_entity_or_sei(conn, kModule));
            auto walk = QM_TRY(storage::query::contained_subtree(conn, subject->id, 1000));
            auto loaded = QM_TRY(storage::query::entities_by_ids(conn, walk.items));
            std::vector<storage::EntityRecord> records{*subject};
            for (const auto& id : walk.items) records.push_back(loaded.at(id));
            // Pointers are taken only once records has stopped growing, since a push_back may move
            // its elements. The JSON rows made from them are dropped; only their cost matters
            // here.
            std::vector<const storage::EntityRecord*> pointers;
            for (const auto& r : records) pointers.push_back(&r);
            (void)mcp::entity_rows_json(conn, pointers);
            std::vector<std::string> out;
            for (const auto& r : records) out.push_back(r.id);
            return out;
        }));
        for (const auto& id : ids) {
            // Percent-encodes the colons, so py:module:bench becomes py%3Amodule%3Abench. The
            // buffer belongs to libcurl and goes back through curl_free.
            char* escaped = curl_easy_escape(easy.h, id.c_str(), static_cast<int>(id.size()));
            const std::string url = s.tracker.base_url() + "/api/entity-associations?entity_id=" + escaped;
            curl_free(escaped);
            // The write callback appends, so without this the second answer would follow the first
            // and the parse would fail.
            body.clear();
            curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
            if (curl_easy_perform(easy.h) != CURLE_OK) throw std::runtime_error("floor GET failed");
            // DoNotOptimize keeps the compiler from dropping a parse whose result nobody uses, so
            // its cost stays in the floor.
            benchmark::DoNotOptimize(Json::parse(body));
        }
        ++calls;
    });
    curl_slist_free_all(headers);
    report(state, nanos, static_cast<double>(s.tracker.connections() - before) / static_cast<double>(calls));
}

// A fixed 100 iterations gives both benchmarks the same number of samples. Real time is used
// because much of the work is waiting on sockets, which this thread's CPU time would leave out.
BENCHMARK(BM_EntityIssueList)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
