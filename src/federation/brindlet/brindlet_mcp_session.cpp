// The tracker's MCP conversation over a child's piped standard streams. A watchdog thread keeps
// the deadline: killing the child's group frees a read or write blocked on its pipes.
#include "federation/brindlet/brindlet_mcp_session.h"

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/process/process.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "federation/brindlet/brindlet_error.h"
#include "plugin/wire/byte_reader.h"
#include "plugin/wire/byte_writer.h"
#include "plugin/wire/frame.h"

namespace quillmark::federation::brindlet {
namespace {

namespace wire = plugin::wire;
using base::Json;

// A cap on each captured stream of the status command; a stdout that reaches past it is refused,
// since JSON cut short cannot be relied on.
constexpr std::size_t kStatusOutputBytes = 1024 * 1024;
constexpr std::chrono::seconds kExitGrace{1};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, as an empty pattern matches at each position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Asks the installed tracker which Python it runs under. A failed start, timeout, bad exit, cut
// output or unexpected JSON shape gives nothing, and the caller falls back to the plain command.
std::optional<std::string> status_interpreter(const std::optional<std::filesystem::path>& root,
                                              std::chrono::seconds timeout) {
    base::ProcessSpec spec("brindlet");
    spec.arg("mcp-status").arg("--json");
    if (root) spec.cwd = *root;
    auto out = base::run_capture(spec, {}, std::chrono::steady_clock::now() + timeout,
                                 base::CaptureLimits{kStatusOutputBytes, kStatusOutputBytes});
    if (!out.ok() || out->timed_out || !out->status.success() || out->stdout_truncated) return std::nullopt;
    auto parsed = base::parse_json(out->stdout_bytes);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    auto runtime = parsed->find("runtime");
    if (runtime == parsed->end() || !runtime->is_object()) return std::nullopt;
    auto python = runtime->find("python_executable");
    if (python == runtime->end() || !python->is_string()) return std::nullopt;
    return python->get<std::string>();
}

// Kills the child's group once the deadline passes, unless the conversation ended first.
class Watchdog {
public:
    // The thread holds references to this object and to the child, so both must outlive it; the
    // destructor sees to that by joining.
    Watchdog(base::Child& child, std::chrono::steady_clock::time_point deadline)
        : m_thread([this, &child, deadline] {
              std::unique_lock lock(m_mutex);
              // The predicate form ignores spurious wake-ups and yields false only when the
              // deadline has passed with `m_done` still unset.
              if (m_cv.wait_until(lock, deadline, [this] { return m_done; })) return;
              m_fired = true;
              (void)child.kill_group(SIGKILL);
          }) {}
    ~Watchdog() { stop(); }
    // May be called again, as the destructor does after an explicit stop; the second call finds
    // nothing to join.
    void stop() {
        {
            // The lock must be released before the join: the thread needs the mutex to leave its
            // wait, and holding it here would deadlock.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    bool fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    // Declared last because members are initialised in declaration order, and the thread uses the
    // mutex, the condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

// Exchanges framed JSON messages over two borrowed streams that must outlive their use here.
// Failures are reported as McpTool errors under the tool's name.
class Conversation {
public:
    Conversation(std::string tool, wire::FdSink& in, wire::BufferedReader& out)
        : m_tool(std::move(tool)), m_in(in), m_out(out) {}

    base::Result<void> send(const Json& message) {
        std::string body;
        // Serialising may throw; catching it here keeps the failure inside the Result that callers
        // check.
        try {
            body = base::dump_compact(message);
        } catch (const std::exception& ex) {
            return fail(fmt::format("serialize MCP request: {}", ex.what()));
        }
        auto written = wire::write_frame(m_in, body);
        if (!written.ok()) return fail(fmt::format("write MCP frame: {}", written.error().message()));
        return base::ok();
    }

    // Frames until the answer with this string id; everything else is skipped.
    base::Result<Json> answer(std::string_view id) {
        // The loop has no limit of its own: a server that stays silent or sends other messages is
        // stopped by the watchdog, whose kill makes the read fail. A frame that is not JSON ends
        // the conversation instead of being skipped.
        for (;;) {
            auto frame = wire::read_frame(m_out, wire::kFrameCeiling);
            if (!frame.ok()) return fail(fmt::format("read MCP frame: {}", frame.error().message()));
            auto parsed = base::parse_json(*frame);
            if (!parsed.ok()) return fail(fmt::format("parse MCP response: {}", parsed.error().message()));
            auto found = parsed->find("id");
            if (parsed->is_object() && found != parsed->end() && found->is_string() && found->get<std::string>() == id)
                return std::move(parsed).value();
        }
    }

    base::Error fail(std::string message) const { return brindlet_tool_error(m_tool, std::move(message)); }

private:
    std::string m_tool;
    wire::FdSink& m_in;
    wire::BufferedReader& m_out;
};

// The id is a string because answer() compares string ids alone; a numeric id would never match.
Json initialize_request() {
    return Json{{"jsonrpc", "2.0"},
                {"id", "quillmark-init"},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", "2025-11-25"},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "quillmark"}, {"version", "1.2.0"}}}}}};
}

// The tool's own JSON out of the answer to the call.
base::Result<Json> tool_result(const Conversation& talk, const Json& answer) {
    // A protocol-level error is looked for first, because such an answer has no result to unpack.
    if (auto error = answer.find("error"); error != answer.end()) return talk.fail(base::dump_compact(*error));
    const Json* text = nullptr;
    if (auto result = answer.find("result"); result != answer.end() && result->is_object())
        if (auto content = result->find("content"); content != result->end() && content->is_array() && !content->empty())
            if (const Json& first = (*content)[0]; first.is_object())
                if (auto t = first.find("text"); t != first.end() && t->is_string()) text = &*t;
    if (text == nullptr)
        return talk.fail(fmt::format("missing result.content[0].text in response {}", base::dump_compact(answer)));
    // The tool's answer is JSON inside a JSON string: the text {"observation_id":"o1"} has to be
    // parsed a second time to become an object.
    auto parsed = base::parse_json(text->get_ref<const std::string&>());
    if (!parsed.ok())
        return brindlet_error(BrindletClientError::Kind::InvalidObservationResponse, parsed.error().message());
    // A tool can also report failure inside an otherwise successful answer: the text {"error":"not
    // found"} becomes an McpTool error here.
    if (parsed->is_object())
        if (auto error = parsed->find("error"); error != parsed->end()) return talk.fail(base::dump_compact(*error));
    return std::move(parsed).value();
}

// The order is the protocol's handshake: initialize, wait for its answer, announce readiness, then
// call the tool. The notification has no id, so no answer to it is awaited.
base::Result<Json> converse(Conversation& talk, std::unique_ptr<wire::FdSink>& in, const std::string& tool,
                            const Json& arguments) {
    QM_TRY(talk.send(initialize_request()));
    // An error answer to initialize does not stop the call.
    QM_TRY(talk.answer("quillmark-init"));
    QM_TRY(talk.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}}));
    QM_TRY(talk.send(Json{{"jsonrpc", "2.0"},
                          {"id", "quillmark-call"},
                          {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", arguments}}}}));
    // This destroys the sink that `talk` still refers to, so nothing may be sent afterwards; from
    // here on the conversation only reads.
    in.reset(); // the server sees the end of its input
    return talk.answer("quillmark-call");
}

} // namespace

// Tries the environment variable, then the interpreter the tracker reports, then the bare
// `brindlet mcp`. It has no failure of its own: a program that does not exist shows up when the
// caller spawns it.
McpServerCommand resolve_mcp_server_command(const std::optional<std::filesystem::path>& root,
                                            std::chrono::seconds status_timeout) {
    if (const char* raw = std::getenv("QUILLMARK_BRINDLET_MCP_COMMAND"); raw != nullptr && base::utf8::is_valid(raw)) {
        const std::string project = root ? base::utf8::lossy(root->string()) : std::string();
        std::vector<std::string> words;
        // Splitting comes before substitution, so a project path with spaces stays one argument:
        // "run --root {project}" with /my dir gives the three words run, --root and /my dir.
        // Without a root the placeholder is left as written.
        for (std::string_view word : base::split_unicode_whitespace(raw))
            words.push_back(root ? replace_all(std::string(word), "{project}", project) : std::string(word));
        // A variable that is set but blank yields no words and falls through to the next source.
        if (!words.empty()) {
            McpServerCommand command{words.front(), {}};
            command.args.assign(words.begin() + 1, words.end());
            return command;
        }
    }
    if (auto python = status_interpreter(root, status_timeout)) {
        McpServerCommand command{*python, {"-m", "brindlet.mcp_server"}};
        if (root) {
            command.args.push_back("--project");
            command.args.push_back(base::utf8::lossy(root->string()));
        }
        return command;
    }
    return McpServerCommand{"brindlet", {"mcp"}};
}

// Starts a server for this one call, holds the conversation under a deadline, and reaps the child
// before returning. The outcome is the tool's JSON or a typed error.
base::Result<Json> call_mcp_tool(const std::optional<std::filesystem::path>& root, std::string_view tool_name,
                                 const Json& arguments, std::chrono::seconds timeout) {
    const std::string tool(tool_name);
    const auto per_step = std::max(timeout, std::chrono::seconds(1));
    // Runs before the watchdog exists and, when it has to query the tracker, spends its own time
    // limit. With a timeout of 5 s the query may take 5 s and the conversation after it another 10
    // s.
    const McpServerCommand command = resolve_mcp_server_command(root, per_step);
    base::ProcessSpec spec(command.program);
    spec.args = command.args;
    if (root) spec.cwd = *root;
    spec.stdin_mode = base::Stdio::Pipe;
    spec.stdout_mode = base::Stdio::Pipe;
    spec.stderr_mode = base::Stdio::Null;
    auto spawned = base::spawn(spec);
    if (!spawned.ok()) {
        const auto* why = spawned.error().find<base::SpawnError>();
        return brindlet_tool_error(tool, why != nullptr ? why->message() : spawned.error().message());
    }
    base::Child child = std::move(spawned).value();
    // Dropping the child kills its group and reaps it.
    if (!child.stdin_pipe()) return brindlet_tool_error(tool, "child stdin unavailable");
    if (!child.stdout_pipe()) return brindlet_tool_error(tool, "child stdout unavailable");

    const auto limit = 2 * per_step;
    // A placeholder that both branches below overwrite.
    base::Result<Json> outcome = base::Error("unset");
    {
        // Started before the first write, so a server that never reads its input is covered by the
        // deadline as well.
        Watchdog watchdog(child, std::chrono::steady_clock::now() + limit);
        auto in = std::make_unique<wire::FdSink>(child.take_stdin());
        wire::BufferedReader out = wire::BufferedReader::over_fd(child.take_stdout());
        Conversation talk(tool, *in, out);
        auto answer = converse(talk, in, tool, arguments);
        // Closes the child's input when converse() left early on an error; after a full
        // conversation the pointer is already empty and this does nothing.
        in.reset();
        if (answer.ok()) {
            // Only a conversation that got its answer gives the child time to leave by itself.
            auto ended = child.wait_for(std::chrono::steady_clock::now() + kExitGrace);
            // A server still running after the grace period is killed; the answer is already in
            // hand, so the result does not suffer.
            if (!ended.ok() || !ended->has_value()) (void)child.kill_and_reap();
            outcome = tool_result(talk, *answer);
        } else {
            outcome = std::move(answer).take_error();
        }
        // Joining first makes the flag read below final and rules out a later kill from the
        // thread.
        watchdog.stop();
        // A kill by the watchdog surfaces as a failed read or write, so that error is replaced by
        // the timeout. An answer that arrived in time is kept even if the deadline passed during
        // the grace period.
        if (watchdog.fired() && !answer.ok())
            outcome = brindlet_tool_error(
                tool, fmt::format("timed out after {} s waiting for the Brindlet MCP server", limit.count()));
    }
    // Reached with a live child mainly after a failed conversation, which gets no grace period; by
    // now the pipes are closed and the watchdog has ended.
    if (!child.reaped()) (void)child.kill_and_reap();
    return outcome;
}

} // namespace quillmark::federation::brindlet
