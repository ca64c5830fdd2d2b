// MCP tool calls as an agent makes them: the built `quillmark serve` on pipes over the shared
// large index (generated_index.h), one request line and its answer at a time, for a call that
// reads nothing (`entity_recent_change_list`) and a point lookup (`entity_subsystem_get` of a
// method). Beside them: the lookup's raw storage reads on a pooled connection in-process, the
// same request bytes echoed by `cat`, and the catalogue lookup every call makes.
// Goals: protocol overhead (trivial call - cat) under 0.5 ms at p95; the point lookup under
// 5 ms at p95; the pipeline adds under 0.2 ms to the raw reads ((lookup - trivial) - raw, p50).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/percentile.h"
#include "base/process.h"
#include "bench_support.h"
#include "generated_index.h"
#include "mcp/catalogue/tool_catalogue.h"
#include "storage/queries/containment.h"
#include "storage/queries/entity_lookups.h"
#include "storage/sqlite/reader_pool.h"

namespace {

namespace fs = std::filesystem;
namespace base = quillmark::base;
namespace storage = quillmark::storage;
namespace index_gen = quillmark::bench::generated_index;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 5000;
// Untimed calls before each series, so that none of them pays for a cold cache or a first
// checkout.
constexpr int kWarmUp = 100;

// The project the index's source paths name (beside the cached index), whose store is the
// index itself, linked rather than copied. The source files the timed calls read are written
// on first use and kept with the cache.
class BenchProject {
public:
    explicit BenchProject(const fs::path& index) : m_root(index_gen::project_root_for(index)) {
        const fs::path store = m_root / ".kest" / "quillmark";
        fs::create_directories(store);
        std::error_code ignored;
        fs::remove(store / "quillmark.db", ignored);
        fs::create_symlink(fs::absolute(index), store / "quillmark.db");
    }
    const fs::path& root() const { return m_root; }
    // Module m's source file, written unless it is there with the expected text.
    fs::path source_file(int m) const {
        const fs::path path = index_gen::module_source_path(m_root, m);
        const std::string text = index_gen::module_source_text(m);
        std::error_code size_error;
        if (fs::file_size(path, size_error) != text.size() || size_error) {
            fs::create_directories(path.parent_path());
            std::FILE* out = std::fopen(path.c_str(), "wbe");
            if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
        }
        return path;
    }

private:
    fs::path m_root;
};

// A child that answers every line written to its standard input with one line on its standard
// output; its standard error stays the benchmark's own.
class LineChild {
public:
    // A child still running when the handle goes is killed with its group and reaped.
    explicit LineChild(base::ProcessSpec spec)
        : m_child(start(std::move(spec))), m_in(m_child.take_stdin()), m_out(m_child.take_stdout()) {}

    void send(std::string_view line) {
        while (!line.empty()) {
            const ssize_t n = ::write(m_in.get(), line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the child stopped reading");
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string read_line() {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_out.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the child closed its output before a whole line");
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string round_trip(std::string_view line) {
        send(line);
        return read_line();
    }

    // Closes standard input, which ends a session that reads to its end, and reaps the child.
    base::ExitStatus finish() {
        m_in.reset();
        auto status = m_child.wait_for(Clock::now() + std::chrono::seconds(30));
        if (status.ok() && status.value()) return *status.value();
        return must(m_child.kill_and_reap());
    }

private:
    static base::Child start(base::ProcessSpec spec) {
        spec.stdin_mode = spec.stdout_mode = base::Stdio::Pipe;
        return must(base::spawn(spec));
    }

    base::Child m_child;
    base::UniqueFd m_in;
    base::UniqueFd m_out;
    std::string m_buffer;
};

base::ProcessSpec serve_spec(const fs::path& project) {
    base::ProcessSpec spec(QUILLMARK_BINARY);
    spec.arg("serve").arg("--path").arg(project.string());
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    spec.clear_env()
        .set_env("PATH", path != nullptr ? path : "/usr/bin:/bin")
        .set_env("HOME", home != nullptr ? home : "/root")
        .set_env("NO_COLOR", "1");
    return spec;
}

std::string tool_call_line(int id, std::string_view tool, const base::Json& arguments) {
    const base::Json request = {{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "tools/call"},
                                {"params", {{"name", tool}, {"arguments", arguments}}}};
    return base::dump_compact(request) + "\n";
}

bool is_not_available(const std::string& answer) {
    return answer.find("is not available in this build") != std::string::npos;
}

// What a tools/call answer says, in one line: the not-available envelope or the handler's text.
std::string describe_answer(const std::string& answer) {
    const base::Json parsed = must(base::parse_json(answer));
    const auto result = parsed.find("result");
    if (result == parsed.end()) return "a JSON-RPC error: " + answer;
    const std::string text = result->at("content").at(0).at("text").get<std::string>();
    const bool is_error = result->value("isError", false);
    if (is_not_available(text)) return "the not-available envelope: " + text;
    const std::string shown = text.size() > 160 ? text.substr(0, 160) + "..." : text;
    return fmt::format("{}: {}", is_error ? "a tool error" : "an answer", shown);
}

struct Series {
    std::string name;
    std::vector<std::uint64_t> nanos;
    double p50_ms() const { return static_cast<double>(base::percentile(nanos, 50)) / 1e6; }
    double p95_ms() const { return static_cast<double>(base::percentile(nanos, 95)) / 1e6; }
};

// Runs `body(i)` kWarmUp times untimed, then kRoundTrips times, each timed on its own.
Series timed(std::string name, const std::function<void(int)>& body) {
    for (int i = 0; i < kWarmUp; ++i) body(i);
    Series series{std::move(name), {}};
    series.nanos.reserve(kRoundTrips);
    for (int i = kWarmUp; i < kWarmUp + kRoundTrips; ++i) {
        const auto start = Clock::now();
        body(i);
        series.nanos.push_back(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
    return series;
}

// The answer to request `id` names it; anything else means the lines fell out of step.
void expect_answer_to(const std::string& answer, int id) {
    if (answer.find(fmt::format("\"id\":{},", id)) == std::string::npos)
        throw std::runtime_error(fmt::format("request {} was answered by {}", id, answer));
}

std::string sample_method_id() {
    index_gen::Rng rng{17};
    for (;;) {
        const int f = rng.below(index_gen::kFunctions);
        if (index_gen::is_method(f)) return index_gen::function_id(f);
    }
}

const base::Json kNoArguments = base::Json::object();

void run() {
    // A write to a child that has gone must come back as an error, not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const fs::path index = index_gen::cached_index_path();
    index_gen::ensure_index(index);
    const BenchProject project(index);
    const std::string method = sample_method_id();
    const base::Json lookup_arguments = {{"id", method}};
    fmt::print("index {} linked into {}; lookup of {}\n", fs::absolute(index).native(), project.root().native(), method);

    std::vector<Series> table;
    std::string trivial_answer;
    std::string lookup_answer;
    {
        LineChild serve(serve_spec(project.root()));
        const std::string initialize =
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
            R"("capabilities":{},"clientInfo":{"name":"mcp_call_bench","version":"0"}}})"
            "\n";
        expect_answer_to(serve.round_trip(initialize), 0);
        serve.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                   "\n");
        // Ids keep counting across both series, so every answer is checked against its request.
        int next_id = 1;
        table.push_back(timed("(a) entity_recent_change_list {} via serve", [&](int) {
            const int id = next_id++;
            trivial_answer = serve.round_trip(tool_call_line(id, "entity_recent_change_list", kNoArguments));
            expect_answer_to(trivial_answer, id);
        }));
        table.push_back(timed("(b) entity_subsystem_get {id} via serve", [&](int) {
            const int id = next_id++;
            lookup_answer = serve.round_trip(tool_call_line(id, "entity_subsystem_get", lookup_arguments));
            expect_answer_to(lookup_answer, id);
        }));
        const base::ExitStatus status = serve.finish();
        if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
    }

    {
        const storage::ReaderPool pool = must(storage::reader::open_reader_pool(index, 16));
        bool found_entity = false;
        bool found_subsystem = false;
        table.push_back(timed("(c) resolve_entity_or_sei + nearest_subsystem, pooled", [&](int) {
            must(pool.interact([&](storage::Connection& conn) -> base::Result<void> {
                auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, method));
                found_entity = entity.has_value();
                if (!entity) return base::ok();
                found_subsystem = QM_TRY(storage::query::nearest_subsystem(conn, entity->id)).has_value();
                return base::ok();
            }));
        }));
        fmt::print("raw reads: entity {}, subsystem {}\n", found_entity ? "found" : "NOT FOUND",
                   found_subsystem ? "found" : "none (the generated index assigns no subsystems)");
    }

    {
        LineChild cat(base::ProcessSpec("cat"));
        int next_id = 1;
        table.push_back(timed("(d) the (a) request line through cat", [&](int) {
            const std::string line = tool_call_line(next_id++, "entity_recent_change_list", kNoArguments);
            if (cat.round_trip(line).size() + 1 != line.size()) throw std::runtime_error("cat changed the line");
        }));
        (void)cat.finish();
    }

    table.push_back(timed("(e) build_tool_list + find entity_subsystem_get", [&](int) {
        const auto tools = quillmark::mcp::build_tool_list();
        const auto* found = static_cast<const quillmark::mcp::ToolDescriptor*>(nullptr);
        for (const auto& tool : tools)
            if (tool.name == "entity_subsystem_get") {
                found = &tool;
                break;
            }
        if (found == nullptr) throw std::runtime_error("entity_subsystem_get is not in the catalogue");
    }));

    fmt::print("(a) answered with {}\n", describe_answer(trivial_answer));
    fmt::print("(b) answered with {}\n\n", describe_answer(lookup_answer));
    fmt::print("{:<56} {:>10} {:>10}\n", fmt::format("case ({} round trips each)", kRoundTrips), "p50 ms", "p95 ms");
    for (const auto& series : table) fmt::print("{:<56} {:>10.3f} {:>10.3f}\n", series.name, series.p50_ms(), series.p95_ms());

    const Series& a = table[0];
    const Series& b = table[1];
    const Series& c = table[2];
    const Series& d = table[3];
    const double overhead = a.p95_ms() - d.p95_ms();
    const double pipeline = (b.p50_ms() - a.p50_ms()) - c.p50_ms();
    // While the lookup answers the not-available envelope it reads nothing, so the two goals
    // that depend on it hold without saying anything about the lookup.
    const bool lookup_stub = is_not_available(lookup_answer);
    auto verdict = [](bool pass) { return pass ? "pass" : "FAIL"; };
    auto lookup_verdict = [&](bool pass) {
        return lookup_stub ? fmt::format("{} (not yet meaningful: (b) got the not-available envelope)", verdict(pass))
                           : std::string(verdict(pass));
    };
    fmt::print("\nprotocol overhead (a - d) at p95: {:.3f} ms, goal < 0.5 ms: {}\n", overhead, verdict(overhead < 0.5));
    fmt::print("point lookup (b) at p95: {:.3f} ms, goal < 5 ms: {}\n", b.p95_ms(), lookup_verdict(b.p95_ms() < 5.0));
    fmt::print("pipeline over the raw reads ((b - a) - c) at p50: {:.3f} ms, goal < 0.2 ms: {}\n", pipeline,
               lookup_verdict(pipeline < 0.2));
}

} // namespace

int main() {
    try {
        run();
        return 0;
    } catch (const std::exception& e) {
        fmt::print(stderr, "mcp_call_bench: {}\n", e.what());
        return 1;
    }
}
