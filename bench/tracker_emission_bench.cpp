// The tracker emission's two halves beside their floors.
// `sarif import`'s translation of a 100,000-result log (read as it goes, straight into the body)
// beside parse_json plus dump_compact of the same text. Goal: within 2x the floor. The peak
// resident memory of the built `quillmark sarif import` on that log, posting to the loopback
// sink, is printed beside the file size (goal: under 4x the file).
// The run-findings emission of 200,000 findings on 20,000 files to a loopback sink in a child
// process, beside the emission query plus dump_compact of its rows. Goals: within 2.5x the floor;
// every source file read once (the bytes this process reads beyond the floor's, over the bytes
// of the source files, near 1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analyze/run/tracker_exchange.h"
#include "base/json/json.h"
#include "bench_support.h"
#include "cli/sarif/sarif_import.h"
#include "federation/brindlet/scan_results.h"
#include "loopback_server.h"
#include "storage/query/findings/findings_query.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"
#include "storage/writer/cmd/writer_commands.h"

namespace {

using quillmark::base::Json;
namespace base = quillmark::base;

constexpr int kResults = 100000;

// A log shaped like a linter's: one driver with rules, results spread over 2,000 files.
const std::string& sarif_text() {
    static const std::string text = [] {
        std::string out = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint","rules":[{"id":"r0"}]}},"results":[)";
        for (int i = 0; i < kResults; ++i) {
            if (i > 0) out += ',';
            out += fmt::format(R"({{"ruleId":"r{}","level":"warning","message":{{"text":"finding {} of the run"}},)"
                               R"("locations":[{{"physicalLocation":{{"artifactLocation":{{"uri":"file:///proj/src/f{}.js"}},)"
                               R"("region":{{"startLine":{},"endLine":{}}}}}}}],"partialFingerprints":{{"h/v1":"{:016x}"}},)"
                               R"("properties":{{"tags":["style"]}}}})",
                               i % 40, i, i % 2000, i % 300 + 1, i % 300 + 3, i * 2654435761u);
        }
        out += "]}]}";
        return out;
    }();
    return text;
}

void BM_SarifFloor(benchmark::State& state) {
    const std::string& text = sarif_text();
    for (auto _ : state) {
        Json parsed = quillmark::bench::must(base::parse_json(text));
        benchmark::DoNotOptimize(base::dump_compact(parsed));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SarifImportBody(benchmark::State& state) {
    const std::string& text = sarif_text();
    for (auto _ : state) {
        auto batch = quillmark::bench::must(
            quillmark::cli::sarif::sarif_batch(text, std::nullopt, "/proj", "bench.sarif"));
        benchmark::DoNotOptimize(batch.body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_mib"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}

namespace fs = std::filesystem;
namespace storage = quillmark::storage;
using quillmark::bench::must;

constexpr int kFiles = 20000;
constexpr int kFindingsPerFile = 10;
constexpr int kLinesPerFile = 40;
constexpr const char* kRunId = "bench-run";

// The tracker's scan-results intake on 127.0.0.1, in a child forked before any thread exists so
// that its reads of the request bodies stay out of this process's read counters. Each request is
// read whole (headers, then content-length bytes) and answered with a small intake reply.
class LoopbackSink {
public:
    LoopbackSink() {
        int listener = quillmark::bench::listen_on_loopback(16, m_port);
        const pid_t parent = ::getpid();
        m_child = ::fork();
        if (m_child < 0) {
            ::close(listener);
            throw std::runtime_error("fork failed");
        }
        if (m_child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            serve(listener);
            ::_exit(0);
        }
        ::close(listener);
    }
    ~LoopbackSink() {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    std::string base_url() const { return fmt::format("http://127.0.0.1:{}", m_port); }

private:
    static void serve(int listener) {
        static const std::string body = R"({"files_created":20000,"findings_created":200000,"warnings":[]})";
        const std::string reply = fmt::format(
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: {}\r\n\r\n{}", body.size(), body);
        std::string buffer;
        std::vector<char> chunk(1 << 16);
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            buffer.clear();
            for (;;) {
                ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
                if (n <= 0) break;
                buffer.append(chunk.data(), static_cast<std::size_t>(n));
                const std::size_t end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                std::string headers = buffer.substr(0, end);
                for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::size_t at = headers.find("content-length:");
                const std::size_t want = at == std::string::npos ? 0 : std::stoull(headers.substr(at + 15));
                if (buffer.size() - end - 4 < want) continue;
                buffer.erase(0, end + 4 + want);
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
            }
            ::close(fd);
        }
    }

    std::uint16_t m_port = 0;
    pid_t m_child = -1;
};

LoopbackSink* g_sink = nullptr;

// The peak resident memory, in KiB, of `quillmark sarif import FILE --path ROOT` posting to the
// sink. Read from VmHWM while the program is held at its exit under ptrace: the wait4 figure would
// also count this process's own memory, which a child started from it carries up to its exec.
long run_sarif_import(const fs::path& root, const fs::path& log) {
    std::vector<std::string> args{QUILLMARK_BINARY, "sarif", "import", log.string(), "--path", root.string()};
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + root.string(), "QUILLMARK_LOG=off"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string err_path = (root / "import.err").string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || err_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    long peak_kib = -1;
    int status = 0;
    bool options_set = false;
    for (;;) {
        if (::waitpid(pid, &status, 0) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("waitpid failed");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int forward = 0;
        if (!options_set) { // the stop after exec
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            options_set = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream proc(fmt::format("/proc/{}/status", pid));
            for (std::string line; std::getline(proc, line);)
                if (line.starts_with("VmHWM:")) peak_kib = std::stol(line.substr(6));
        } else {
            forward = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, forward);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak_kib < 0) {
        std::ifstream err(root / "import.err");
        throw std::runtime_error("sarif import failed: " + std::string(std::istreambuf_iterator<char>(err), {}));
    }
    return peak_kib;
}

// The whole command on the log written to disk, posting to the loopback sink: its peak resident
// memory beside the file's size (goal: under 4x), and beside the same command on an empty log
// (what the program needs whatever the log).
void BM_SarifImportCommand(benchmark::State& state) {
    const std::string& text = sarif_text();
    const fs::path root = fs::canonical(quillmark::bench::make_scratch_dir("sarif-import-bench"));
    std::ofstream(root / "quillmark.yaml") << "integrations:\n  brindlet:\n    enabled: true\n    timeout_seconds: 60\n"
                                           << "    base_url: " << g_sink->base_url() << "\n";
    std::ofstream(root / "log.sarif", std::ios::binary) << text;
    std::ofstream(root / "empty.sarif") << "{}";
    long peak = 0;
    for (auto _ : state) peak = std::max(peak, run_sarif_import(root, root / "log.sarif"));
    const long empty = run_sarif_import(root, root / "empty.sarif");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const double file_mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["file_mib"] = file_mib;
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    state.counters["empty_log_rss_mib"] = static_cast<double>(empty) / 1024.0;
    state.counters["peak_over_file"] = static_cast<double>(peak) / 1024.0 / file_mib;
}

// The bytes this process has read so far, by any read call.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    throw std::runtime_error("no rchar in /proc/self/io");
}

// A project of 20,000 files of 40 lines on disk and an index with one module entity per file and
// 10 findings of one run on each; a third of the findings start past the file's end.
struct EmissionProject {
    fs::path root;
    fs::path index;
    std::uint64_t source_bytes = 0;
    quillmark::config::BrindletConfig settings;

    explicit EmissionProject(const std::string& base_url)
        : root(fs::canonical(quillmark::bench::make_scratch_dir("tracker-emission-bench"))),
          index(root / ".kest" / "quillmark" / "quillmark.db") {
        fs::create_directories(index.parent_path());
        std::string text;
        for (int line = 0; line < kLinesPerFile; ++line)
            text += fmt::format("    value_{:02} = compute(value_{:02}, {})  # line\n", line, line, line);
        storage::Connection conn = must(storage::Connection::open(index, storage::OpenMode::ReadWriteCreate));
        must(storage::pragma::open_storage_connection(conn));
        must(storage::schema::apply_migrations(conn));
        must(conn.execute_batch("BEGIN; INSERT INTO runs (id, started_at, config, stats, status) VALUES ('bench-run', "
                                "'2026-01-01T00:00:00.000Z', '{}', '{}', 'completed');"));
        auto entity = must(conn.prepare(
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, source_line_start, "
            "source_line_end, properties, content_hash, created_at, updated_at) VALUES (?1, 'py', 'module', ?2, ?2, "
            "?3, 1, ?4, '{}', ?5, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
        auto finding = must(conn.prepare(
            "INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, confidence, entity_id, "
            "related_entities, message, evidence, properties, supports, supported_by, status, created_at, updated_at) "
            "VALUES (?1, 'quillmark', '1', 'bench-run', ?2, 'defect', 'WARN', 0.8, ?3, '[]', ?4, '{}', '{}', '[]', "
            "'[]', 'open', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
        for (int file = 0; file < kFiles; ++file) {
            const fs::path relative = fmt::format("src/d{:03}/f{:05}.py", file % 200, file);
            fs::create_directories((root / relative).parent_path());
            std::ofstream(root / relative, std::ios::binary) << text;
            source_bytes += text.size();
            const std::string name = fmt::format("src.d{:03}.f{:05}", file % 200, file);
            const std::string id = "py:module:" + name;
            must(entity.bind_all(id, name, (root / relative).string(), std::int64_t{kLinesPerFile}, fmt::format("h{}", file)));
            must(entity.execute());
            entity.reset();
            for (int k = 0; k < kFindingsPerFile; ++k) {
                const int n = file * kFindingsPerFile + k;
                must(finding.bind_all(fmt::format("f{:07}", n), fmt::format("QKRN-BENCH-RULE-{}", n % 40), id,
                                      fmt::format("finding {} of the run in {}", n, name)));
                must(finding.execute());
                finding.reset();
            }
        }
        // Lines past the end for a third of the findings, so the clamp has work.
        must(conn.execute_batch("UPDATE entities SET source_line_start = 45, source_line_end = 60 WHERE "
                                "CAST(substr(id, -5) AS INTEGER) % 3 = 0; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
        settings.enabled = true;
        settings.emit_findings = true;
        settings.base_url = base_url;
        settings.timeout_seconds = 60;
    }
    ~EmissionProject() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

EmissionProject& project() {
    static EmissionProject p(g_sink->base_url());
    return p;
}

Json row_json(const storage::query::EmissionFinding& f) {
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    return Json{{"id", f.id},
                {"rule_id", f.rule_id},
                {"kind", f.kind},
                {"severity", f.severity},
                {"confidence", opt(f.confidence)},
                {"confidence_basis", opt(f.confidence_basis)},
                {"message", f.message},
                {"entity_id", f.entity_id},
                {"related_entities", f.related_entities},
                {"supports", f.supports},
                {"supported_by", f.supported_by},
                {"source_file_path", opt(f.source_file_path)},
                {"source_line_start", opt(f.source_line_start)},
                {"source_line_end", opt(f.source_line_end)}};
}

// The floor's bytes read per round, once it has run: what the emission reads beyond it is the
// source files' share.
double g_floor_read_per_round = 0;

double read_counters(benchmark::State& state, std::uint64_t read, std::uint64_t source_bytes) {
    const double per_round = static_cast<double>(read) / static_cast<double>(state.iterations());
    state.counters["read_mib"] = per_round / (1024.0 * 1024.0);
    state.counters["source_mib"] = static_cast<double>(source_bytes) / (1024.0 * 1024.0);
    return per_round;
}

// The emission's own query on a fresh connection, the rows as JSON objects, one compact text.
void BM_EmissionFloor(benchmark::State& state) {
    EmissionProject& p = project();
    std::uint64_t read = 0;
    for (auto _ : state) {
        const std::uint64_t before = bytes_read();
        auto conn = must(storage::Connection::open(p.index, storage::OpenMode::ReadWrite));
        must(conn.execute_batch("PRAGMA busy_timeout = 5000;"));
        auto rows = must(storage::query::findings_of_run_for_emission(conn, kRunId));
        Json array = Json::array();
        for (const auto& row : rows) array.push_back(row_json(row));
        benchmark::DoNotOptimize(base::dump_compact(array));
        read += bytes_read() - before;
    }
    g_floor_read_per_round = read_counters(state, read, p.source_bytes);
}

// The whole run-findings emission: flush, query, placement with the line clamp, body, POST.
void BM_RunFindingsEmission(benchmark::State& state) {
    EmissionProject& p = project();
    // The writer holds the run open as during an analyze run, so the emission's flush has a batch.
    auto writer = must(storage::writer::spawn_writer(p.index, 50, 256));
    must(writer.sender.request(storage::writer::cmd::ResumeRun{kRunId}));
    // The emission reads through the run's read connection, opened read-only after the writer.
    storage::Result<storage::Connection> reader = storage::Connection::open(p.index, storage::OpenMode::ReadOnly);
    const quillmark::analyze::run::EmissionInputs inputs{kRunId, p.root, &reader, true, true};
    std::uint64_t read = 0;
    for (auto _ : state) {
        const std::uint64_t before = bytes_read();
        Json outcome = quillmark::analyze::run::emit_run_findings_to_tracker(inputs, p.settings, writer.sender);
        read += bytes_read() - before;
        if (outcome["status"] != "emitted" || outcome["emitted"] != kFiles * kFindingsPerFile)
            throw std::runtime_error("unexpected outcome: " + outcome.dump());
    }
    const double per_round = read_counters(state, read, p.source_bytes);
    if (g_floor_read_per_round > 0)
        state.counters["source_reads"] = (per_round - g_floor_read_per_round) / static_cast<double>(p.source_bytes);
}

} // namespace

BENCHMARK(BM_SarifFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SarifImportBody)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SarifImportCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK(BM_EmissionFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RunFindingsEmission)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The sink is forked first, while this process has no other thread.
int main(int argc, char** argv) {
    return quillmark::bench::run_program("tracker_emission_bench", [&] {
        LoopbackSink sink;
        g_sink = &sink;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_sink = nullptr;
    });
}
