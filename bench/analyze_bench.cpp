// The whole analyze run against its floor: a synthetic project in the fixture plug-in's line
// language (20 functions and 30 calls per file, a third of them into other files) analysed by
// the built program as a child, then analysed again unchanged; beside it the same rows copied
// into a fresh index by a plain loop of the writer's own statements, in one transaction and in
// batches of 50 rows. Goals: the full run within 3x the floor, a time per file and a peak RSS
// that stay flat as the number of files grows, the unchanged rerun under 10% of the full run, and
// the plug-in phase (timed from the run's log lines) within 1.3x the floor in batches.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"
#include "storage/writer/cmd/writer_statements.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmark::storage;
using Clock = std::chrono::steady_clock;

constexpr int kFunctions = 20;
constexpr int kRemoteCalls = 10; // besides one local call per function: 30 calls a file
// One plug-in may hold 500,000 records over its life, and a file here makes 71 (a module, 20
// functions, their 20 contains edges and 30 calls), so the files are shared between two
// copies of the fixture, by parity; every call stays among files of the same copy.
const char* const kPlugins[] = {"fxa", "fxb"};

using quillmark::bench::must;

class Scratch {
public:
    Scratch() {
        m_dir = quillmark::bench::make_scratch_dir("quillmark-analyze-bench");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string module_of(int file) { return fmt::format("src.d{}.m{}", file / 100, file); }

void generate_project(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        std::string text;
        for (int j = 0; j < kFunctions; ++j) {
            text += fmt::format("def f{}\n  call f{}\n", j, (j + 1) % kFunctions);
            if (j < kRemoteCalls) text += fmt::format("  call {}.f{}\n", module_of((i + 2 * (j + 1)) % files), j);
        }
        write_text(root / fmt::format("src/d{}/m{}.{}", i / 100, i, kPlugins[i % 2]), text);
    }
    fs::create_directories(root / ".kest" / "quillmark");
}

void install_plugins(const fs::path& prefix) {
    for (const char* name : kPlugins) {
        fs::path executable = prefix / "bin" / fmt::format("quillmark-plugin-{}", name);
        fs::create_directories(executable.parent_path());
        fs::copy_file(QUILLMARK_PLUGIN_FIXTURE, executable, fs::copy_options::overwrite_existing);
        fs::path share = prefix / "share" / "quillmark" / "plugins" / name;
        write_text(share / "fixture-mode", "contains\n");
        write_text(share / "plugin.toml",
                   fmt::format("[plugin]\nname = \"{0}\"\nplugin_id = \"{0}\"\nversion = \"0.1.0\"\n"
                               "protocol_version = \"1.0\"\nexecutable = \"quillmark-plugin-{0}\"\n"
                               "language = \"fixture\"\nextensions = [\"{0}\"]\n\n[capabilities.runtime]\n"
                               "expected_max_rss_mb = 512\nexpected_entities_per_file = 100\n"
                               "tarnwick_aware = false\nreads_outside_project_root = false\n\n[ontology]\n"
                               "entity_kinds = [\"module\", \"function\"]\n"
                               "edge_kinds = [\"calls\", \"contains\", \"imports\"]\nrule_id_prefix = \"QKRN-FX-\"\n"
                               "ontology_version = \"1\"\n\n[ontology.roles]\nfile_scope = [\"module\"]\n"
                               "callable = [\"function\"]\nsyntax_degraded_module = [\"module\"]\n",
                               name));
    }
}

struct Measured {
    double seconds = 0;
    long peak_rss_kib = 0; // the largest process of the run: the program or a plug-in it reaped
    std::string out;
    double plugin_phase_seconds = 0; // first "processing plugin" to last "plugin complete"
};

// Seconds since midnight of a log line's leading timestamp ("2026-01-02T03:04:05.678901Z"),
// colour codes skipped; a negative value when the line has none.
double log_line_seconds(const std::string& line) {
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\x1b') {
            plain += line[i];
            continue;
        }
        while (i < line.size() && line[i] != 'm') ++i;
    }
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (plain.size() < 20 || plain[10] != 'T' ||
        std::sscanf(plain.c_str() + 11, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The plug-in phase of a run logged at info level: from its first "processing plugin" line to
// its last "plugin complete" line.
double plugin_phase_seconds(const fs::path& err_path) {
    std::ifstream err(err_path);
    double first = -1, last = -1;
    for (std::string line; std::getline(err, line);) {
        if (line.find("processing plugin") != std::string::npos && first < 0) first = log_line_seconds(line);
        if (line.find("plugin complete") != std::string::npos) last = log_line_seconds(line);
    }
    if (first < 0 || last < 0) return 0;
    return last >= first ? last - first : last + 86400.0 - first;
}

// The child's peak RSS as wait4 reports it starts from the high-water mark of the memory it was
// spawned from, which posix_spawn shares with this process until the exec: the rows the floors
// of an earlier size read would show as the program's peak. This process gives its free memory
// back and resets its own mark to what it holds now, a few MiB, before each spawn.
void reset_own_peak_rss() {
    ::malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// `quillmark analyze --run-id ID ROOT` with only the plug-ins on PATH; its rusage from wait4.
// Logged at info level, so that the plug-in phase can be timed from its log lines.
Measured run_analyze(const Scratch& scratch, const fs::path& root, const std::string& run_id) {
    reset_own_peak_rss();
    const fs::path out_path = scratch.dir() / (run_id + ".out"), err_path = scratch.dir() / (run_id + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{QUILLMARK_BINARY, "analyze", "--run-id", run_id, root.string()};
    std::vector<std::string> env{"PATH=" + (scratch.dir() / "prefix/bin").string() + ":/usr/bin:/bin",
                                 "HOME=" + scratch.dir().string(), "QUILLMARK_LOG=info"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, QUILLMARK_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}: error {}", QUILLMARK_BINARY, spawned));
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    Measured m{std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss, "",
               plugin_phase_seconds(err_path)};
    std::ifstream out(out_path);
    std::getline(out, m.out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream err(err_path);
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        throw std::runtime_error(fmt::format("analyze {} ended with status {}: {}", run_id, status, text));
    }
    return m;
}

// The rows of one statement's SELECT, each a list of column values.
using Rows = std::vector<std::vector<sqlite3_value*>>;

Rows read_rows(Connection& from, const std::string& select) {
    auto read = must(from.prepare(select));
    Rows rows;
    while (must(read.step())) {
        std::vector<sqlite3_value*> row;
        for (int c = 0; c < sqlite3_column_count(read.raw()); ++c)
            row.push_back(sqlite3_value_dup(sqlite3_column_value(read.raw(), c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

void free_rows(Rows& rows) {
    for (auto& row : rows)
        for (sqlite3_value* value : row) sqlite3_value_free(value);
    rows.clear();
}

void write_row(CachedStatement& write, const std::vector<sqlite3_value*>& row) {
    write->reset();
    for (std::size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(write->raw(), static_cast<int>(c) + 1, row[c]);
    must(write->execute());
}

// A fresh migrated index with the writer's connection settings.
Connection fresh_index(const fs::path& path) {
    fs::remove(path);
    Connection conn = must(Connection::open(path, OpenMode::ReadWriteCreate, Vfs::WalWriteBuffer));
    must(pragma::open_storage_connection(conn));
    must(schema::apply_migrations(conn));
    must(conn.execute_batch(writer::kWriterCachePragma));
    return conn;
}

struct Floors {
    double one_transaction = 0;
    double batches = 0;
};

// The floors: the entities and edges of the analysed index written into a fresh migrated index
// with the writer's statements and connection settings, without the run. Once in one
// transaction (entities in the order the run stored them, then edges in key order), and once in
// the order the run sends them, file by file (a file's entities, then the edges it anchors), with
// a COMMIT after every 50 rows as the run's batches have.
Floors raw_floors(const fs::path& analysed, const fs::path& scratch) {
    Connection source = must(Connection::open(analysed, OpenMode::ReadOnly));
    Rows entities = read_rows(source,
                              "SELECT id, plugin_id, kind, name, short_name, parent_id, source_file_id, "
                              "source_file_path, source_byte_start, source_byte_end, source_line_start, "
                              "source_line_end, properties, content_hash, summary, tarnwick, first_seen_commit, "
                              "last_seen_commit, created_at, updated_at FROM entities ORDER BY rowid");
    Rows edges = read_rows(source, "SELECT kind, from_id, to_id, properties, source_file_id, source_byte_start, "
                                   "source_byte_end, confidence FROM edges");
    Floors floors;
    {
        Connection conn = fresh_index(scratch / "floor.db");
        auto insert_entity = must(conn.prepare_cached(writer::kUpsertEntitySql));
        auto insert_edge = must(conn.prepare_cached(writer::kUpsertEdgeSql));
        const auto start = Clock::now();
        must(conn.execute_batch("BEGIN IMMEDIATE;"));
        for (const auto& row : entities) write_row(insert_entity, row);
        for (const auto& row : edges) write_row(insert_edge, row);
        must(conn.execute_batch("COMMIT;"));
        floors.one_transaction = std::chrono::duration<double>(Clock::now() - start).count();
    }
    {
        // A file's edges follow its entities, each once both its ends are stored, as the run
        // releases them; an edge anchored nowhere comes at the end.
        auto text = [](sqlite3_value* value) {
            const unsigned char* t = sqlite3_value_text(value);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        std::map<std::string, std::vector<std::size_t>> anchored;
        std::vector<std::size_t> unanchored;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (sqlite3_value_type(edges[i][4]) == SQLITE_NULL) {
                unanchored.push_back(i);
            } else {
                anchored[text(edges[i][4])].push_back(i);
            }
        }
        std::unordered_set<std::string> known;
        std::unordered_map<std::string, std::vector<std::size_t>> waiting_on;
        std::vector<int> missing(edges.size(), 0);
        std::vector<std::size_t> ready;
        auto wait_or_ready = [&](std::size_t i) {
            for (std::string end : {text(edges[i][1]), text(edges[i][2])}) {
                if (known.contains(end)) continue;
                waiting_on[end].push_back(i);
                ++missing[i];
            }
            if (missing[i] == 0) ready.push_back(i);
        };
        auto now_known = [&](const std::string& id) {
            if (!known.insert(id).second) return;
            auto it = waiting_on.find(id);
            if (it == waiting_on.end()) return;
            for (std::size_t i : it->second)
                if (--missing[i] == 0) ready.push_back(i);
            waiting_on.erase(it);
        };

        Connection conn = fresh_index(scratch / "floor-batches.db");
        auto insert_entity = must(conn.prepare_cached(writer::kUpsertEntitySql));
        auto insert_edge = must(conn.prepare_cached(writer::kUpsertEdgeSql));
        std::size_t pending = 0;
        auto step = [&] {
            if (++pending < 50) return;
            pending = 0;
            must(conn.execute_batch("COMMIT; BEGIN IMMEDIATE;"));
        };
        auto release = [&] {
            for (std::size_t i : ready) {
                write_row(insert_edge, edges[i]);
                step();
            }
            ready.clear();
        };
        std::string file;
        auto end_file = [&] {
            if (auto it = anchored.find(file); it != anchored.end())
                for (std::size_t i : it->second) wait_or_ready(i);
            release();
        };
        const auto start = Clock::now();
        must(conn.execute_batch("BEGIN IMMEDIATE;"));
        for (const auto& row : entities) {
            std::string row_file = sqlite3_value_type(row[6]) == SQLITE_NULL ? text(row[0]) : text(row[6]);
            if (row_file != file) {
                end_file();
                file = std::move(row_file);
            }
            write_row(insert_entity, row);
            step();
            now_known(text(row[0]));
        }
        end_file();
        for (std::size_t i : unanchored) wait_or_ready(i);
        release();
        must(conn.execute_batch("COMMIT;"));
        floors.batches = std::chrono::duration<double>(Clock::now() - start).count();
    }
    free_rows(entities);
    free_rows(edges);
    return floors;
}

void bench(int files) {
    Scratch scratch;
    const fs::path root = scratch.dir() / "proj";
    generate_project(root, files);
    install_plugins(scratch.dir() / "prefix");
    const fs::path index = root / ".kest" / "quillmark" / "quillmark.db";

    Measured full = run_analyze(scratch, root, "full");
    Connection conn = must(Connection::open(index, OpenMode::ReadOnly));
    const std::int64_t entities = must(conn.query_int64("SELECT COUNT(*) FROM entities"));
    const std::int64_t edges = must(conn.query_int64("SELECT COUNT(*) FROM edges"));
    Measured rerun = run_analyze(scratch, root, "rerun");
    const Floors floors = raw_floors(index, scratch.dir());
    const double floor = floors.one_transaction;

    std::printf("%d files: %lld entities, %lld edges\n", files, static_cast<long long>(entities),
                static_cast<long long>(edges));
    std::printf("  full run:        %8.2f s  %9.0f entities/s  %9.0f edges/s  peak RSS %6ld MiB\n", full.seconds,
                entities / full.seconds, edges / full.seconds, full.peak_rss_kib / 1024);
    std::printf("  unchanged rerun: %8.2f s  %9.0f entities/s  %9.0f edges/s  peak RSS %6ld MiB\n", rerun.seconds,
                entities / rerun.seconds, edges / rerun.seconds, rerun.peak_rss_kib / 1024);
    std::printf("  raw SQLite floor:%8.2f s  %9.0f entities/s  %9.0f edges/s\n", floor, entities / floor,
                edges / floor);
    std::printf("  floor in batches of 50, file by file: %.2f s (%.2fx the one-transaction floor)\n", floors.batches,
                floors.batches / floor);
    std::printf("  plug-in phase:   %8.2f s  (%.2fx the batches floor; goal for the writer: within 1.3x)\n",
                full.plugin_phase_seconds, full.plugin_phase_seconds / floors.batches);
    std::printf("  per file: full run %.2f ms, floor %.2f ms\n", 1000.0 * full.seconds / files,
                1000.0 * floor / files);
    std::printf("  full / floor %.1fx (goal: at most 3x); full / batches floor %.1fx; rerun / full %.1f%% (goal: "
                "under 10%%)\n",
                full.seconds / floor, full.seconds / floors.batches, 100.0 * rerun.seconds / full.seconds);
    std::printf("  %s\n  %s\n", full.out.c_str(), rerun.out.c_str());
    std::fflush(stdout);
}

} // namespace

// analyze_bench [FILES...]: one measurement per project size (even numbers; default 2500 10000).
// analyze_bench --project DIR FILES: only the project (DIR/proj) and its plug-ins (DIR/prefix),
// kept for profiling one run by hand.
// analyze_bench --floors INDEX: the two floors of the rows an index analysed elsewhere holds (the
// standard library's, say), written into fresh indexes in a scratch directory.
int main(int argc, char** argv) {
    try {
        if (argc > 1 && (std::string_view(argv[1]) == "--floors" || std::string_view(argv[1]) == "--project") &&
            argc != (std::string_view(argv[1]) == "--floors" ? 3 : 4))
            throw std::runtime_error("usage: analyze_bench [FILES...] | --project DIR FILES | --floors INDEX");
        if (argc == 3 && std::string_view(argv[1]) == "--floors") {
            const Scratch scratch;
            const Floors floors = raw_floors(argv[2], scratch.dir());
            std::printf("one transaction %.2f s; batches of 50, file by file, %.2f s (%.2fx)\n", floors.one_transaction,
                        floors.batches, floors.batches / floors.one_transaction);
            return 0;
        }
        if (argc == 4 && std::string_view(argv[1]) == "--project") {
            const fs::path dir = argv[2];
            generate_project(dir / "proj", std::atoi(argv[3]));
            install_plugins(dir / "prefix");
            std::printf("PATH=%s:/usr/bin:/bin %s analyze %s\n", (dir / "prefix/bin").c_str(), QUILLMARK_BINARY,
                        (dir / "proj").c_str());
            return 0;
        }
        std::vector<int> sizes;
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty()) sizes = {2500, 10000};
        for (int files : sizes) {
            if (files < 2 || files % 2 != 0) throw std::runtime_error(fmt::format("{}: not an even size", files));
            bench(files);
        }
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "analyze benchmark failed: %s\n", ex.what());
        return 1;
    }
}
