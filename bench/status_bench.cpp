// The freshness verdict as agents pay for it: project_status_get, index_diff_get and entity_at
// through the built `quillmark serve`, 200 calls each, on two projects that read fresh: the
// Python standard library (/usr/lib/python3.11, or QUILLMARK_BENCH_STDLIB) copied into a
// committed git repository and analysed with the Python plug-in, and the shared
// 1,000,000-entity index (generated_index.h) whose 10,000 source paths name files of a
// committed repository dated before the index's completed run. Beside them the floors:
// the verdict's statements raw on a plain connection plus the same git commands and stats
// (the freshness floor), that floor's git commands and stats alone (the share no cache can
// remove, which entity_at now pays on every call), and BLAKE3 of every indexed file once (the
// hashing floor). Goals: status p95 under 50 ms; index_diff_get p95 within 2x the hashing
// floor.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/ids/hash.h"
#include "base/process/process.h"
#include "bench_support.h"
#include "config/git/git_runner.h"
#include "dated_repo.h"
#include "generated_index.h"
#include "serve_driver.h"
#include "storage/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
using namespace quillmark::bench::serve_driver;
using quillmark::bench::must;
namespace dated_repo = quillmark::bench::dated_repo;
using dated_repo::run_git;

constexpr int kCalls = 200;
constexpr int kWarmUp = 10;

// The index's project directory as a committed repository: every module file present (a short
// one where none was written yet), dated before the run, the store left out of git.
std::vector<fs::path> prepare_project(const fs::path& index, const fs::path& root) {
    dated_repo::link_store(root, index);
    std::vector<fs::path> files;
    for (int m = 0; m < index_gen::kModules; ++m) {
        fs::path path = index_gen::module_source_path(root, m);
        if (!fs::exists(path)) dated_repo::write_text(path, fmt::format("# module {}\n", m));
        dated_repo::set_mtime(path);
        files.push_back(std::move(path));
    }
    dated_repo::commit_all(root);
    return files;
}

void step_all(storage::Connection& conn, const char* sql) {
    auto stmt = must(conn.prepare_cached(sql));
    while (must(stmt->step())) {
    }
}

void git_and_stats(const fs::path& root, const std::vector<fs::path>& files) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"rev-parse", "--is-inside-work-tree"},
             {"log", "-1", "--format=%H%n%cI", "HEAD"},
             {"diff", "--cached", "--name-status", "-M", "HEAD"},
             {"ls-files", "--others", "--exclude-standard", "-z"}}) {
        base::ProcessSpec spec = quillmark::config::git::hardened_git_command(root);
        for (auto& a : args) spec.arg(std::move(a));
        (void)must(base::run_capture(spec, ""));
    }
    struct stat st {};
    for (const auto& f : files)
        if (::stat(f.c_str(), &st) != 0) throw std::runtime_error("stat " + f.string());
}

void freshness_statements(storage::Connection& conn) {
    step_all(conn, "SELECT id, started_at, completed_at, status, stats, analyzed_at_commit FROM runs WHERE status = "
                   "'completed' AND completed_at IS NOT NULL ORDER BY completed_at DESC LIMIT 1");
    step_all(conn, "SELECT source_file_path, COUNT(*) FROM entities WHERE source_file_path IS NOT NULL GROUP BY "
                   "source_file_path ORDER BY source_file_path");
    step_all(conn, "SELECT DISTINCT source_file_path FROM entities WHERE source_file_path IS NOT NULL");
}

void snapshot_counts(storage::Connection& conn) {
    for (const char* sql : {"SELECT COUNT(*) FROM entities", "SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'",
                            "SELECT COUNT(*) FROM findings"})
        step_all(conn, sql);
}

void print_row(const Series& s) { fmt::print("{:<64} {:>10.2f} {:>10.2f}\n", s.name, s.p50_ms(), s.p95_ms()); }

// The series of one project: `entity_file(i)` names the file of the i-th entity_at call.
void measure(const std::string& title, const fs::path& root, const fs::path& index, const std::vector<fs::path>& files,
             const std::function<std::string(int)>& entity_file) {
    std::vector<Series> table;
    ServeSession serve(root);
    const std::string verdict = serve.call("index_diff_get", {{"limit", 1}});
    fmt::print("\n== {}\nindex_diff_get answered: {}\n", title, describe_answer(verdict));
    table.push_back(timed_series("index_diff_get {} via serve",
                                 [&](int) { serve.call("index_diff_get", base::Json::object()); }, kCalls, kWarmUp));
    table.push_back(timed_series("entity_at {file, line} via serve", [&](int i) {
        serve.call("entity_at", {{"file", entity_file(i)}, {"line", 12}});
    }, kCalls, kWarmUp));
    bool status_available = true;
    try {
        serve.call("project_status_get", base::Json::object());
    } catch (const std::exception& ex) {
        status_available = false;
        fmt::print("project_status_get not timed: {}\n", std::string(ex.what()).substr(0, 200));
    }
    if (status_available)
        table.push_back(timed_series("project_status_get {} via serve",
                                     [&](int) { serve.call("project_status_get", base::Json::object()); }, kCalls,
                                     kWarmUp));
    serve.finish();

    storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadOnly));
    table.push_back(timed_series("freshness floor: statements raw + git + stats", [&](int) {
        freshness_statements(conn);
        git_and_stats(root, files);
    }, kCalls / 4, 2));
    table.push_back(timed_series("snapshot floor: freshness floor + three counts", [&](int) {
        freshness_statements(conn);
        snapshot_counts(conn);
        git_and_stats(root, files);
    }, kCalls / 4, 2));
    const Series& share = table.emplace_back(
        timed_series("git commands + stats alone", [&](int) { git_and_stats(root, files); }, kCalls, kWarmUp));
    const double share_p50 = share.p50_ms();
    table.push_back(timed_series("hashing floor: BLAKE3 of every indexed file", [&](int) {
        for (const auto& f : files) (void)must(base::blake3_file_hex(f));
    }, 10, 1));

    fmt::print("{:<64} {:>10} {:>10}\n", fmt::format("case ({} indexed files)", files.size()), "p50 ms", "p95 ms");
    for (const auto& s : table) print_row(s);
    fmt::print("index_diff_get p95 / hashing floor p95: {:.2f} (goal: at most 2)\n",
               table[0].p95_ms() / table.back().p95_ms());
    if (status_available) fmt::print("project_status_get p95: {:.2f} ms (goal: under 50 ms)\n", table[2].p95_ms());
    fmt::print("entity_at p50 {:.2f} ms, of which git commands + stats p50 {:.2f} ms\n", table[1].p50_ms(), share_p50);
}

// The standard library copied (hard links where possible) into a scratch repository, committed,
// and analysed with the Python plug-in laid out as an install does.
fs::path prepare_stdlib(const fs::path& scratch) {
    const char* configured = std::getenv("QUILLMARK_BENCH_STDLIB");
    const fs::path corpus = configured != nullptr ? fs::path(configured) : fs::path("/usr/lib/python3.11");
    const fs::path root = scratch / "stdlib";
    fs::copy(corpus, root, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    dated_repo::write_text(root / ".gitignore", ".kest/\n");
    run_git(root, {"init", "-q"});
    run_git(root, {"add", "-A"});
    run_git(root, {"commit", "-q", "-m", "stdlib"});
    const fs::path prefix = scratch / "prefix";
    const fs::path plugins = fs::path(QUILLMARK_SOURCE_DIR) / "plugins" / "python";
    fs::create_directories(prefix / "bin");
    fs::create_symlink(plugins / "quillmark-plugin-python", prefix / "bin" / "quillmark-plugin-python");
    const fs::path share = prefix / "share" / "quillmark" / "plugins" / "python";
    fs::create_directories(share);
    fs::copy_file(plugins / "plugin.toml", share / "plugin.toml");
    fs::create_directories(root / ".kest" / "quillmark");
    fs::create_directories(scratch / "home");
    base::ProcessSpec analyze(QUILLMARK_BINARY);
    analyze.arg("analyze").arg(root.string());
    analyze.clear_env()
        .set_env("PATH", (prefix / "bin").string() + ":/usr/bin:/bin")
        .set_env("HOME", (scratch / "home").string())
        .set_env("NO_COLOR", "1")
        .set_env("QUILLMARK_LOG", "error");
    fmt::print(stderr, "analysing {} ...\n", root.native());
    auto out = must(base::run_capture(analyze, ""));
    if (!out.status.success()) throw std::runtime_error("analyze failed: " + out.stderr_bytes);
    return root;
}

std::vector<fs::path> indexed_files(const fs::path& index) {
    storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadOnly));
    auto stmt = must(conn.prepare("SELECT DISTINCT source_file_path FROM entities WHERE source_file_path IS NOT NULL"));
    std::vector<fs::path> out;
    while (must(stmt.step())) {
        fs::path path = must(stmt.column_text(0));
        if (fs::is_regular_file(path)) out.push_back(std::move(path));
    }
    return out;
}

void run() {
    const fs::path scratch = quillmark::bench::make_scratch_dir("status-bench");
    try {
        const fs::path stdlib = prepare_stdlib(scratch);
        const fs::path stdlib_index = stdlib / ".kest" / "quillmark" / "quillmark.db";
        const auto stdlib_files = indexed_files(stdlib_index);
        measure("Python standard library", stdlib, stdlib_index, stdlib_files,
                [&](int i) { return stdlib_files[static_cast<std::size_t>(i * 37) % stdlib_files.size()].string(); });
    } catch (...) {
        fs::remove_all(scratch);
        throw;
    }
    fs::remove_all(scratch);

    const fs::path index = index_gen::cached_index_path();
    index_gen::ensure_index(index);
    const fs::path root = index_gen::project_root_for(index);
    const std::vector<fs::path> files = prepare_project(index, root);
    measure("generated index, 1,000,000 entities", root, index, files, [&](int i) {
        return index_gen::module_source_path(root, (i * 37) % index_gen::kModules).string();
    });
}

} // namespace

int main() { return quillmark::bench::run_program("status_bench", run); }
