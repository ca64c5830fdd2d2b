// What an agent session pays before its first prompt: the built `quillmark hook session-start`
// and `quillmark doctor --format json` run as children, 50 times each after a warm-up, over a
// copy of the shared 1,000,000-entity index (generated_index.h) whose py:module rows are moved
// to files of their own, so 20,000 indexed paths name files of a committed, installed project
// that reads fresh. Beside them the floor: a bare `quillmark --version` spawn plus the project
// snapshot (its three counts, the git commands and a stat of every indexed path) taken
// in-process on a fresh read-only connection, as the hook takes it. The runs interleave, one of
// each per round, so a change in the machine's load falls on all of them alike. Goals: the
// hook's p95 within 1.5x the floor's p95, doctor's within 3x.
//
// The base index is QUILLMARK_BENCH_INDEX, or query_bench.db in the working directory (made
// when missing, a few minutes); the copy is hook_bench.db beside it (made when missing or not
// as expected), its project hook_bench.db.project/.
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process/process.h"
#include "bench_support.h"
#include "dated_repo.h"
#include "generated_index.h"
#include "mcp/tools/status/project_snapshot.h"
#include "serve_driver.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace status = quillmark::mcp::tools::status;
namespace index_gen = quillmark::bench::generated_index;
namespace dated_repo = quillmark::bench::dated_repo;
using quillmark::bench::must;
using quillmark::bench::serve_driver::Clock;
using quillmark::bench::serve_driver::Series;

constexpr int kRuns = 50;
constexpr int kWarmUp = 3;
constexpr int kIndexedPaths = 2 * index_gen::kModules;
// The hook waits this long on a git command; the floor is given the same.
constexpr std::chrono::seconds kGitDeadline{3};
constexpr std::chrono::seconds kChildDeadline{120};

// Module m's py:module row, moved off its file's path: "<root>/pkg<m/100>/mod<m%100>_impl.py".
fs::path module_row_path(const fs::path& root, int m) {
    return root / fmt::format("pkg{}", m / 100) / fmt::format("mod{}_impl.py", m % 100);
}

std::int64_t count_of(storage::Connection& conn, const char* sql) { return must(conn.query_int64(sql)); }

std::string stored_path_of(storage::Connection& conn, const std::string& id) {
    auto stmt = must(conn.prepare("SELECT source_file_path FROM entities WHERE id = ?1"));
    must(stmt.bind_all(id));
    if (!must(stmt.step())) return "";
    return must(stmt.column_text(0));
}

// The copy holds the base's entities with 20,000 distinct paths under `root`.
bool copy_ready(const fs::path& copy, const fs::path& root) {
    if (!fs::exists(copy)) return false;
    storage::Connection conn = must(storage::Connection::open(copy, storage::OpenMode::ReadOnly));
    const int last = index_gen::kModules - 1;
    return count_of(conn, "SELECT COUNT(*) FROM entities WHERE kind <> 'guidance'") == index_gen::kEntities &&
           count_of(conn, "SELECT COUNT(DISTINCT source_file_path) FROM entities") == kIndexedPaths &&
           stored_path_of(conn, fmt::format("py:module:pkg{}.mod{}", last / 100, last % 100)) ==
               module_row_path(root, last).string() &&
           stored_path_of(conn, fmt::format("core:file:pkg{}/mod{}.py", last / 100, last % 100)) ==
               index_gen::module_source_path(root, last).string();
}

void remove_database(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(path.string() + suffix));
}

// A copy of the base index at `copy` whose paths lie under `root` (the copy's own project), every
// py:module row moved to a path of its own. Made under another name and renamed when complete,
// so a copy cut short is never taken for a ready one.
void make_copy(const fs::path& base_index, const fs::path& copy, const fs::path& root) {
    const fs::path base_root = index_gen::project_root_for(base_index);
    {
        storage::Connection conn = must(storage::Connection::open(base_index, storage::OpenMode::ReadWrite));
        must(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const fs::path partial = copy.string() + ".partial";
    remove_database(partial);
    fmt::print(stderr, "copying {} to {} and moving 10,000 module rows to paths of their own\n",
               base_index.native(), copy.native());
    fs::copy_file(base_index, partial);
    {
        storage::Connection conn = must(storage::Connection::open(partial, storage::OpenMode::ReadWrite));
        must(conn.execute_batch("PRAGMA cache_size = -1000000; BEGIN;"));
        auto rehome = must(conn.prepare("UPDATE entities SET source_file_path = ?1 || substr(source_file_path, ?2) "
                                        "WHERE source_file_path IS NOT NULL"));
        must(rehome.bind_all(root.string(), static_cast<std::int64_t>(base_root.string().size()) + 1));
        must(rehome.execute());
        // "py:module:pkgP.modN" -> "<root>/pkgP/modN_impl.py".
        auto move = must(conn.prepare("UPDATE entities SET source_file_path = ?1 || '/' || replace(substr(id, 11), "
                                      "'.', '/') || '_impl.py' WHERE kind = 'module' AND id LIKE 'py:module:%'"));
        must(move.bind_all(root.string()));
        must(move.execute());
        must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    remove_database(copy);
    fs::rename(partial, copy);
}

base::ProcessSpec quillmark_spec(const fs::path& home, std::vector<std::string> args) {
    return quillmark::bench::serve_driver::quillmark_spec(std::move(args), home);
}

// Runs the child to its end; its standard output. A run that fails, or (with `must_succeed`)
// exits non-zero, ends the benchmark.
std::string run_child(const base::ProcessSpec& spec, bool must_succeed = true) {
    auto out = must(base::run_capture(spec, "", Clock::now() + kChildDeadline));
    if (out.timed_out) throw std::runtime_error("quillmark ran past its deadline");
    if (must_succeed && !out.status.success())
        throw std::runtime_error(fmt::format("quillmark ended with {}: {}{}", out.status.to_string(), out.stdout_bytes,
                                             out.stderr_bytes));
    return out.stdout_bytes;
}

// The project: both files of every module present and dated before the run, the store linked
// to the copy, everything `quillmark install` lays out (its HOME a directory of the benchmark's
// own) and what doctor repairs in place, all committed, and the run recorded at that commit.
void prepare_project(const fs::path& copy, const fs::path& root, const fs::path& home) {
    dated_repo::link_store(root, copy);
    for (int m = 0; m < index_gen::kModules; ++m)
        for (const fs::path& path : {index_gen::module_source_path(root, m), module_row_path(root, m)}) {
            if (!fs::exists(path)) dated_repo::write_text(path, fmt::format("# module {}\n", m));
            dated_repo::set_mtime(path);
        }
    fs::create_directories(home);
    run_child(quillmark_spec(home, {"install", "--path", root.string()}));
    run_child(quillmark_spec(home, {"doctor", "--fix", "--path", root.string()}), false);
    dated_repo::commit_all(root);
    const std::string head = dated_repo::run_git(root, {"rev-parse", "HEAD"});
    storage::Connection conn = must(storage::Connection::open(copy, storage::OpenMode::ReadWrite));
    auto stmt = must(conn.prepare("UPDATE runs SET analyzed_at_commit = ?1 WHERE id = ?2"));
    must(stmt.bind_all(head.substr(0, head.find('\n')), index_gen::kRunId));
    must(stmt.execute());
}

// The snapshot as the hook takes it: a read-only connection of its own, a busy timeout, the
// schema read, then the counts, the index state, git and the stats.
storage::Connection probe_connection(const fs::path& copy) {
    storage::Connection conn = must(storage::Connection::open(copy, storage::OpenMode::ReadOnly));
    must(conn.execute_batch("PRAGMA busy_timeout = 1000"));
    (void)must(conn.query_int64("PRAGMA schema_version"));
    return conn;
}

status::ProjectSnapshot snapshot_on_fresh_connection(const fs::path& copy, const fs::path& root) {
    storage::Connection conn = probe_connection(copy);
    return status::project_snapshot(conn, root, kGitDeadline);
}

// The index's share of the snapshot alone: the three counts and the 20,000 distinct paths.
void inputs_on_fresh_connection(const fs::path& copy) {
    storage::Connection conn = probe_connection(copy);
    const status::SnapshotInputs inputs = status::snapshot_inputs(conn, true);
    if (!inputs.state || inputs.state->files.size() != kIndexedPaths || inputs.counts_degraded)
        throw std::runtime_error("the index reads did not yield 20,000 paths and the counts");
}

void expect_fresh(const status::ProjectSnapshot& s) {
    if (s.staleness != "fresh" || s.degraded || s.scan_truncated)
        throw std::runtime_error("the snapshot does not read fresh: " + base::dump_compact(status::serialize_snapshot(s)));
}

void expect_in(const std::string& text, const std::string& needle, const char* what) {
    if (text.find(needle) == std::string::npos)
        throw std::runtime_error(fmt::format("{} lacks \"{}\": {}", what, needle, text.substr(0, 2000)));
}

std::uint64_t nanos_of(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

void print_row(const Series& s) { fmt::print("{:<60} {:>10.2f} {:>10.2f}\n", s.name, s.p50_ms(), s.p95_ms()); }

void run() {
    const fs::path base_index = index_gen::cached_index_path();
    index_gen::ensure_index(base_index);
    const fs::path copy = fs::absolute(base_index).parent_path() / "hook_bench.db";
    const fs::path root = index_gen::project_root_for(copy);
    const fs::path home = copy.string() + ".home";
    if (!copy_ready(copy, root)) {
        make_copy(base_index, copy, root);
        // The copy's page cache, freed but kept by the allocator, would make every fork of this
        // process (each git command of the in-process floor) pay for copying its mappings.
        ::malloc_trim(0);
    }
    prepare_project(copy, root, home);

    const auto hook = quillmark_spec(home, {"hook", "session-start", "--path", root.string()});
    const auto doctor = quillmark_spec(home, {"doctor", "--format", "json", "--path", root.string()});
    const auto version = quillmark_spec(home, {"--version"});
    const std::string hook_text = run_child(hook);
    expect_in(hook_text, fmt::format("Quillmark index: {} entities", index_gen::kEntities + index_gen::kGuidanceSheets),
              "the hook's lines");
    expect_in(hook_text, "Index is fresh", "the hook's lines");
    const std::string doctor_text = run_child(doctor);
    expect_in(doctor_text, "\"ok\": true", "doctor's report");
    expect_in(doctor_text, "Index is fresh", "doctor's report");
    expect_fresh(snapshot_on_fresh_connection(copy, root));
    fmt::print("hook session-start printed:\n{}\n", hook_text);

    Series version_series{"`quillmark --version`", {}};
    Series snapshot_series{"project_snapshot in-process, fresh connection", {}};
    Series floor{"floor: --version + project_snapshot (fresh connection)", {}};
    Series inputs{"  of which the index reads (snapshot_inputs)", {}};
    Series kept{"  of which git + stats (project_snapshot, kept connection)", {}};
    Series hook_series{"`quillmark hook session-start`", {}};
    Series doctor_series{"`quillmark doctor --format json`", {}};
    storage::Connection kept_conn = must(storage::Connection::open(copy, storage::OpenMode::ReadOnly));
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const bool timed = i >= kWarmUp;
        const std::uint64_t v = nanos_of([&] { expect_in(run_child(version), "quillmark", "--version"); });
        const std::uint64_t s = nanos_of([&] { expect_fresh(snapshot_on_fresh_connection(copy, root)); });
        const std::uint64_t r = nanos_of([&] { inputs_on_fresh_connection(copy); });
        const std::uint64_t k = nanos_of([&] { expect_fresh(status::project_snapshot(kept_conn, root, kGitDeadline)); });
        const std::uint64_t h = nanos_of([&] { expect_in(run_child(hook), "Index is fresh", "the hook's lines"); });
        const std::uint64_t d = nanos_of([&] { expect_in(run_child(doctor), "\"ok\": true", "doctor's report"); });
        if (!timed) continue;
        version_series.nanos.push_back(v);
        snapshot_series.nanos.push_back(s);
        floor.nanos.push_back(v + s);
        inputs.nanos.push_back(r);
        kept.nanos.push_back(k);
        hook_series.nanos.push_back(h);
        doctor_series.nanos.push_back(d);
    }

    fmt::print("{:<60} {:>10} {:>10}\n", fmt::format("case ({} indexed paths, {} runs)", kIndexedPaths, kRuns), "p50 ms",
               "p95 ms");
    for (const Series* s : {&version_series, &snapshot_series, &inputs, &kept, &floor, &hook_series, &doctor_series})
        print_row(*s);
    fmt::print("hook session-start p95 / floor p95: {:.2f} (goal: at most 1.5)\n", hook_series.p95_ms() / floor.p95_ms());
    fmt::print("doctor --format json p95 / floor p95: {:.2f} (goal: at most 3)\n", doctor_series.p95_ms() / floor.p95_ms());
}

} // namespace

int main() { return quillmark::bench::run_program("hook_bench", run); }
