// Driving the built `quillmark serve` from a benchmark: a child on line pipes, the initialize
// handshake, one tools/call at a time checked for success, and each call's latency kept for its
// percentiles.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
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

#include "base/json/json.h"
#include "base/process/process.h"
#include "bench_support.h"

namespace quillmark::bench::serve_driver {

namespace fs = std::filesystem;
namespace base = quillmark::base;
using quillmark::bench::must;
using Clock = std::chrono::steady_clock;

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

    pid_t pid() const { return m_child.pid(); }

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

// The built `quillmark` (or the one QUILLMARK_BENCH_PROGRAM names, to time another build with
// the same driver) with `args`, its environment PATH, HOME (this process's unless `home` names
// another) and NO_COLOR alone.
inline base::ProcessSpec quillmark_spec(std::vector<std::string> args, const fs::path& home = {}) {
    const char* program = std::getenv("QUILLMARK_BENCH_PROGRAM");
    base::ProcessSpec spec(program != nullptr && *program != '\0' ? program : QUILLMARK_BINARY);
    for (auto& a : args) spec.arg(std::move(a));
    const char* path = std::getenv("PATH");
    const char* inherited_home = std::getenv("HOME");
    const std::string home_text = !home.empty() ? home.string() : inherited_home != nullptr ? inherited_home : "/root";
    spec.clear_env()
        .set_env("PATH", path != nullptr ? path : "/usr/bin:/bin")
        .set_env("HOME", home_text)
        .set_env("NO_COLOR", "1");
    return spec;
}

inline base::ProcessSpec serve_spec(const fs::path& project) { return quillmark_spec({"serve", "--path", project.string()}); }

inline std::string initialize_line() {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("capabilities":{},"clientInfo":{"name":"quillmark-bench","version":"0"}}})"
           "\n";
}

inline std::string tool_call_line(int id, std::string_view tool, const base::Json& arguments) {
    const base::Json request = {{"jsonrpc", "2.0"},
                                {"id", id},
                                {"method", "tools/call"},
                                {"params", {{"name", tool}, {"arguments", arguments}}}};
    return base::dump_compact(request) + "\n";
}

// What a successful tools/call answer says, in one line: the start of the handler's text.
inline std::string describe_answer(const std::string& answer) {
    const base::Json parsed = must(base::parse_json(answer));
    const std::string text = parsed.at("result").at("content").at(0).at("text").get<std::string>();
    return "an answer: " + (text.size() > 160 ? text.substr(0, 160) + "..." : text);
}

// The answer to request `id` names it; anything else means the lines fell out of step.
inline void expect_answer_to(const std::string& answer, int id) {
    if (answer.find(fmt::format("\"id\":{},", id)) == std::string::npos)
        throw std::runtime_error(fmt::format("request {} was answered by {}", id, answer));
}

// A `quillmark serve` session past its initialize handshake. Every call takes the next id and
// must come back as that request's successful answer: a JSON-RPC error, a tool error or the
// not-available envelope ends the benchmark, since its time would say nothing about the tool.
class ServeSession {
public:
    explicit ServeSession(const fs::path& root) : ServeSession(serve_spec(root)) {}
    // A session of a serve child started as `spec` says (for an environment of its own).
    explicit ServeSession(base::ProcessSpec spec) : m_child(std::move(spec)) {
        expect_answer_to(m_child.round_trip(initialize_line()), 0);
        m_child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n");
    }

    std::string call(std::string_view tool, const base::Json& arguments) {
        const int id = m_next_id++;
        std::string answer = m_child.round_trip(tool_call_line(id, tool, arguments));
        expect_answer_to(answer, id);
        if (answer.find("\"result\":") == std::string::npos || answer.find("\"isError\":true") != std::string::npos ||
            answer.find("is not available in this build") != std::string::npos)
            throw std::runtime_error(fmt::format("{} did not succeed: {}", tool, answer));
        return answer;
    }

    // Every call written at once, then every answer read (in whatever order serve gives them),
    // each checked as `call` checks one.
    std::vector<std::string> call_all(std::string_view tool, const std::vector<base::Json>& arguments) {
        const int first = m_next_id;
        std::string lines;
        for (const auto& a : arguments) lines += tool_call_line(m_next_id++, tool, a);
        m_child.send(lines);
        std::vector<std::string> answers(arguments.size());
        for (std::size_t n = 0; n < arguments.size(); ++n) {
            std::string answer = m_child.read_line();
            const auto parsed = must(base::parse_json(answer));
            const int id = parsed.at("id").get<int>();
            if (id < first || id >= m_next_id || !answers[static_cast<std::size_t>(id - first)].empty())
                throw std::runtime_error(fmt::format("an answer out of step: {}", answer.substr(0, 200)));
            if (answer.find("\"result\":") == std::string::npos || answer.find("\"isError\":true") != std::string::npos)
                throw std::runtime_error(fmt::format("{} did not succeed: {}", tool, answer.substr(0, 400)));
            answers[static_cast<std::size_t>(id - first)] = std::move(answer);
        }
        return answers;
    }

    // The most memory the session has held resident so far (VmHWM), in KiB; 0 when unreadable.
    std::uint64_t peak_rss_kib() const {
        std::FILE* status = std::fopen(fmt::format("/proc/{}/status", m_child.pid()).c_str(), "re");
        if (status == nullptr) return 0;
        char line[256];
        std::uint64_t kib = 0;
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1) break;
        std::fclose(status);
        return kib;
    }

    // Ends the session; one that does not exit cleanly ends the benchmark.
    void finish() {
        const base::ExitStatus status = m_child.finish();
        if (!status.success()) throw std::runtime_error("quillmark serve ended with " + status.to_string());
    }

private:
    LineChild m_child;
    int m_next_id = 1;
};

struct Series {
    std::string name;
    std::vector<std::uint64_t> nanos;
    double p50_ms() const { return quillmark::bench::percentile_in(nanos, 50, 1e6); }
    double p95_ms() const { return quillmark::bench::percentile_in(nanos, 95, 1e6); }
};

// One line per series: its name, then p50, p95 and p99 in milliseconds.
inline void print_series(const Series& s, int name_width = 52) {
    fmt::print("{:<{}} p50 {:7.3f} ms  p95 {:7.3f} ms  p99 {:7.3f} ms\n", s.name, name_width,
               quillmark::bench::percentile_in(s.nanos, 50, 1e6), quillmark::bench::percentile_in(s.nanos, 95, 1e6),
               quillmark::bench::percentile_in(s.nanos, 99, 1e6));
}

// Runs `body(i)` `warm_up` times untimed, then `rounds` times, each timed on its own.
inline Series timed_series(std::string name, const std::function<void(int)>& body, int rounds, int warm_up) {
    for (int i = 0; i < warm_up; ++i) body(i);
    Series series{std::move(name), {}};
    series.nanos.reserve(static_cast<std::size_t>(rounds));
    for (int i = warm_up; i < warm_up + rounds; ++i) {
        const auto start = Clock::now();
        body(i);
        series.nanos.push_back(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
    return series;
}

} // namespace quillmark::bench::serve_driver
