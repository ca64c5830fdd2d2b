// The writer actor against the floor: 200,000 entities and 400,000 edges sent through the actor
// one awaited command at a time, as the analyze run sends them, and the same rows written by a
// plain loop of prepared statements in one transaction on the same schema. The goal is a ratio
// under 2.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"
#include "storage/writer/cmd/writer_statements.h"

namespace {

using namespace quillmark::storage;
using Clock = std::chrono::steady_clock;

// Times the storing of the same generated rows through the writer actor and through a bare
// transaction. entity() and edge() derive each row from its index alone, so both runs write
// identical data in the same order, with all entities before the edges that name them. Each run
// has its own Scratch database, whose creation and opening fall outside the timing; row generation
// falls inside it on both sides. main prints the two times and their ratio.
constexpr int kFiles = 1000;
constexpr int kEntities = 200000; // files included
constexpr int kEdgesPerEntity = 2;
constexpr const char* kStamp = "2026-01-01T00:00:00.000Z";

using quillmark::bench::must;

// Entities come file by file, as a plug-in reports them: the first kFiles are the files, then
// each file's functions in a row.
int file_of(int i) { return i < kFiles ? i : (i - kFiles) * kFiles / (kEntities - kFiles); }
// file_of spreads the functions evenly, 199 to a file: indexes 1000 to 1198 belong to file 0, 1199
// starts file 1, and 199999 falls in file 999.
std::string file_id(int i) { return fmt::format("core:file:src/f{}.py", file_of(i)); }
std::string entity_id(int i) { return i < kFiles ? file_id(i) : fmt::format("p:function:m.f{}", i); }

writer::cmd::InsertEntity entity(int i) {
    writer::cmd::InsertEntity c;
    EntityRecord& e = c.entity;
    e.id = entity_id(i);
    e.plugin_id = i < kFiles ? "core" : "p";
    e.kind = i < kFiles ? "file" : "function";
    e.name = e.id.substr(e.id.rfind(':') + 1);
    e.short_name = e.name;
    // A file entity names itself here. A function names one of the first kFiles entities, which
    // was sent before it.
    e.source_file_id = file_id(i);
    e.source_file_path = fmt::format("src/f{}.py", file_of(i));
    e.source_byte_start = i;
    e.source_byte_end = i + 100;
    e.source_line_start = 1;
    e.source_line_end = 10;
    e.properties = R"({"scope_level":"function"})";
    e.content_hash = fmt::format("{:064x}", i);
    c.created_at = kStamp;
    c.updated_at = kStamp;
    return c;
}

// Two edges leave every entity towards functions just after it, anchored in its own file.
writer::cmd::InsertEdge edge(int from, int k) {
    const int span = kEntities - kFiles;
    // For from = 1000 the targets are 1001 (k = 0) and 1008 (k = 1). The modulo wraps at the end,
    // so 199999 with k = 0 points to 1000, the first function. Files are clamped to the first
    // function's position, so each of them points to 1001 and 1008.
    const int to = kFiles + (std::max(from - kFiles, 0) + 1 + k * 7) % span;
    writer::cmd::InsertEdge c;
    c.edge.kind = k == 0 ? "calls" : "references";
    c.edge.from_id = entity_id(from);
    c.edge.to_id = entity_id(to);
    c.edge.properties = R"({"line":3})";
    c.edge.source_file_id = file_id(from);
    c.edge.source_byte_start = from;
    c.edge.source_byte_end = from + 10;
    return c;
}

class Scratch {
public:
    // The connection ends with the constructor, so each run starts from a migrated, empty database
    // and opens it in its own way.
    Scratch() {
        m_dir = quillmark::bench::make_scratch_dir("quillmark-writer-bench");
        Connection conn = must(Connection::open(index(), OpenMode::ReadWriteCreate));
        must(pragma::open_storage_connection(conn));
        must(schema::apply_migrations(conn));
    }
    // The error_code overload is used because an exception leaving a destructor would end the
    // program.
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::filesystem::path index() const { return m_dir / "quillmark.db"; }

private:
    std::filesystem::path m_dir;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double through_writer() {
    Scratch scratch;
    auto handle = must(writer::spawn_writer(scratch.index(), 50, 256));
    const auto start = Clock::now();
    must(handle.sender.request(writer::cmd::BeginRun{"bench", kStamp, "{}", std::nullopt}));
    // Every row is a request of its own: 200,000 entities, 400,000 edges and the two run commands
    // make 600,002 round trips, which is the cost being measured.
    for (int i = 0; i < kEntities; ++i) must(handle.sender.request(entity(i)));
    for (int i = 0; i < kEntities; ++i)
        for (int k = 0; k < kEdgesPerEntity; ++k) must(handle.sender.request(edge(i, k)));
    must(handle.sender.request(writer::cmd::CommitRun{"bench", writer::RunStatus::Completed, kStamp, "{}"}));
    const double elapsed = seconds_since(start);
    // The time is already taken, so shutdown is not counted. The sender is given up before the
    // join, so the writer is not waited for while this side could still send.
    handle.sender = writer::WriterSender(nullptr);
    must(handle.join_handle.join());
    return elapsed;
}

// The floor: the rows the writer stores, written by the same statements without the actor,
// its checks or its batches.
double plain_loop() {
    Scratch scratch;
    Connection conn = must(Connection::open(scratch.index(), OpenMode::ReadWriteCreate, Vfs::WalWriteBuffer));
    must(pragma::open_storage_connection(conn));
    must(conn.execute_batch(writer::kWriterCachePragma)); // the writer's own connection settings
    const auto start = Clock::now();
    // IMMEDIATE takes the write lock at once rather than at the first insert.
    must(conn.execute_batch("BEGIN IMMEDIATE;"));
    {
        // Each statement is prepared once and bound again for every row, so SQL parsing adds next
        // to nothing to the floor.
        auto upsert = must(conn.prepare_cached(writer::kUpsertEntitySql));
        auto tags = must(conn.prepare_cached(writer::kDeleteEntityTagsSql));
        for (int i = 0; i < kEntities; ++i) {
            const auto c = entity(i);
            const EntityRecord& e = c.entity;
            // The reset must come before the binding, as SQLite rejects bindings on a statement
            // that has run. On the first pass it has nothing to undo.
            upsert->reset();
            must(upsert->bind_all(e.id, e.plugin_id, e.kind, e.name, e.short_name, e.parent_id, e.source_file_id,
                                  e.source_file_path, e.source_byte_start, e.source_byte_end, e.source_line_start,
                                  e.source_line_end, e.properties, e.content_hash, e.summary, c.tarnwick,
                                  c.first_seen_commit, c.last_seen_commit, c.created_at, c.updated_at));
            must(upsert->execute());
            // No entity here has tags, yet the delete runs for each one to keep the floor's
            // statements the same as the writer's.
            tags->reset();
            must(tags->bind_all(e.id, e.plugin_id));
            must(tags->execute());
        }
        auto insert = must(conn.prepare_cached(writer::kUpsertEdgeSql));
        for (int i = 0; i < kEntities; ++i)
            for (int k = 0; k < kEdgesPerEntity; ++k) {
                const auto c = edge(i, k);
                const EdgeRecord& e = c.edge;
                insert->reset();
                must(insert->bind_all(e.kind, e.from_id, e.to_id, e.properties, e.source_file_id, e.source_byte_start,
                                      e.source_byte_end, edge_confidence_text(e.confidence)));
                must(insert->execute());
                }
    }
    must(conn.execute_batch("COMMIT;"));
    return seconds_since(start);
}

} // namespace

int main() {
    // The goal is only printed: a ratio of 3 still exits with 0, and only an exception gives 1.
    try {
        const double floor = plain_loop();
        const double actor = through_writer();
        std::printf("plain loop of prepared statements: %.3f s\n", floor);
        std::printf("through the writer actor:          %.3f s\n", actor);
        std::printf("ratio writer / plain:              %.2f (goal: under 2)\n", actor / floor);
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "writer benchmark failed: %s\n", ex.what());
        return 1;
    }
}
