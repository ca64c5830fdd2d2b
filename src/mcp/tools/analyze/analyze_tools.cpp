// The three run tools of a session: analyze_start, analyze_status_get and analyze_cancel.
#include "mcp/tools/analyze/analyze_tools.h"

#include <system_error>

#include "base/errors/os_error.h"
#include "base/ids/uuid.h"
#include "base/text/path_display.h"
#include "config/store/store_paths.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/analyze/analyze_runs.h"
#include "mcp/tools/json_file.h"
#include "mcp/tools/shared/stored_time.h"

namespace quillmark::mcp::tools::analyze {
namespace {

using tools::analyze::AnalyzeRunHandle;
using tools::analyze::RunMap;
using base::Json;

constexpr const char* kProgressMembers[] = {"phase", "current_plugin", "processed_files", "total_files", "current_file"};

// What a registry look-up found, copied out so that nothing is read under the lock.
struct RunSighting {
    enum class State { Gone, Alive, Exited, KilledNow } state = State::Gone;
    std::string started_at;
    std::filesystem::path progress_path;
    bool killed = false;
};

// A configured executable wins; otherwise the link names the binary this process runs from, so the
// child is the same program. The error_code overload turns a failed read into a Result instead of
// an exception.
base::Result<std::filesystem::path> own_executable(const McpServer& server) {
    if (server.analyze_executable) return *server.analyze_executable;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Error(base::os_error_text(ec.value()));
    return path;
}

ArgumentError argument_error(const base::Error& error) { return ArgumentError{error.message()}; }

// A run unknown to the registry is answered from its row alone.
Json unregistered_run_envelope(const McpServer& server, const std::string& run_id, std::string_view now) {
    RunRowOutcome row = read_run_row(server, run_id);
    // Only a successful read without a row means the id is unknown; a failed read falls through
    // and becomes the storage-error envelope.
    if (row.ok() && !row.value()) {
        return tool_error_envelope(ToolErrorKind::RunNotFound, "no analyze run with id " + run_id, false);
    }
    // With no handle there is no kill flag or start time: a cancelled run is recognised by its
    // stats alone and `elapsed_seconds` is null.
    return analyze_status_envelope(run_id, false, std::nullopt, now, row);
}

// Absent progress, a value that is not an object and a missing member all give null, so callers
// need no checks of their own.
Json member_or_null(const std::optional<Json>& progress, const char* name) {
    if (!progress || !progress->is_object()) return nullptr;
    auto found = progress->find(name);
    return found == progress->end() ? Json(nullptr) : *found;
}

} // namespace

RunRowOutcome read_run_row(const McpServer& server, std::string_view run_id) {
    return server.pool.interact([&](storage::Connection& conn) -> RunRowOutcome {
        auto stmt = QM_TRY(conn.prepare_cached("SELECT status, stats FROM runs WHERE id = ?1"));
        QM_TRY(stmt->bind_text(1, run_id));
        // No row is a successful empty result, kept apart from an error so that callers can tell
        // an unknown run from a failed read.
        if (!QM_TRY(stmt->step())) return std::optional<RunRow>();
        return std::optional<RunRow>(RunRow{QM_TRY(stmt->column_text(0)), QM_TRY(stmt->column_text(1))});
    });
}

Json live_run_envelope(std::string_view run_id, std::string_view started_at, std::string_view now,
                       const std::optional<Json>& progress) {
    Json heartbeat = member_or_null(progress, "heartbeat_at");
    // Any other type is reported as null, and the is_string test below keeps get_ref from being
    // asked for a string that is not there.
    if (!heartbeat.is_string()) heartbeat = nullptr;
    const bool observed =
        heartbeat.is_string() && within_seconds(heartbeat.get_ref<const std::string&>(), now, kHeartbeatWindowSeconds);
    Json result{
        {"elapsed_seconds", base::optional_json(elapsed_seconds(started_at, now))},
        {"heartbeat_at", heartbeat},
        {"progress_observed", observed},
        {"run_id", std::string(run_id)},
        {"status", progress ? "running" : "queued"},
    };
    // Each listed member appears in the answer even while the run is queued, as null, so the
    // answer's shape does not depend on the progress file.
    for (const char* name : kProgressMembers) result[name] = member_or_null(progress, name);
    return ok_envelope_plain(std::move(result));
}

// Work that needs no registry lock comes first: finding the executable, making the id and the
// directory. The check for an active run, the spawn and the registration then share one locked
// section.
ToolOutcome analyze_start_tool(const ToolCall& call) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    const McpServer& server = call.server;
    auto executable = own_executable(server);
    if (!executable.ok()) {
        return tool_error_envelope(ToolErrorKind::SpawnFailed,
                                   "cannot resolve the quillmark executable to launch analyze: " + executable.error().message(),
                                   false);
    }
    auto run_id = base::new_uuid_v4_text();
    if (!run_id.ok()) return tool_error_envelope(ToolErrorKind::Internal, "generate run id: " + run_id.error().joined(), true);
    const std::filesystem::path runs_dir = config::store::resolve_store_dir(server.project_root) / "runs";
    std::error_code ec;
    std::filesystem::create_directories(runs_dir, ec);
    if (ec) {
        return tool_error_envelope(ToolErrorKind::IoError,
                                   "create runs directory " + base::display_path(runs_dir) + ": " +
                                       base::os_error_text(ec.value()),
                                   false);
    }
    // The file name comes from the run id, so each run has its own: id `abc` gives
    // `abc.progress.json`. Only the path is fixed here; the file itself is not created by this
    // call.
    tools::analyze::AnalyzeLaunch launch{*executable, server.project_root, *run_id,
                                       runs_dir / (*run_id + ".progress.json"), server.explicit_config_path};
    std::string started_at = server.clock->now_text();

    auto& registry = *server.run_registry;
    // The lock is held from the check to the insert, so two concurrent starts cannot both find no
    // active run. registry.spawn takes only the fork mutex; calling with_runs from in here would
    // deadlock, as the registry mutex is not recursive.
    return registry.with_runs([&](RunMap& runs) -> Json {
        // Forgets ended runs first; a later status call for one of them is answered from its row
        // alone.
        tools::analyze::reap_progress_files(runs);
        for (auto& [id, handle] : runs) {
            // Asked again although the reap has just run, because a child may have exited since.
            if (!handle.killed && tools::analyze::run_is_alive(handle)) {
                return tool_error_envelope(ToolErrorKind::AnalyzeAlreadyRunning,
                                           "an analyze run is already active for this project; cancel it or wait for it "
                                           "to finish",
                                           true);
            }
        }
        auto handle = registry.spawn(launch, std::move(started_at));
        if (!handle.ok()) {
            const base::SpawnError* spawn = handle.error().find<base::SpawnError>();
            const std::string reason = spawn != nullptr ? spawn->reason : handle.error().joined();
            return tool_error_envelope(ToolErrorKind::SpawnFailed, "failed to spawn `quillmark analyze`: " + reason, false);
        }
        const std::uint32_t pid = handle->pid;
        runs.insert_or_assign(launch.run_id, std::move(handle).value());
        return ok_envelope_plain(Json{{"pid", pid},
                                      {"progress_file", base::display_path(launch.progress_path)},
                                      {"run_id", launch.run_id},
                                      {"status", "started"}});
    });
}

ToolOutcome analyze_status_get_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "run_id");
    if (!id.ok()) return argument_error(id.error());
    const std::string run_id(id.value());
    const std::string now = call.server.clock->now_text();
    RunSighting seen = call.server.run_registry->with_runs([&](RunMap& runs) {
        RunSighting out;
        auto found = runs.find(run_id);
        if (found == runs.end()) return out;
        AnalyzeRunHandle& handle = found->second;
        // Liveness is settled before the row is read, so for an exited child the row read
        // afterwards already holds whatever the child wrote.
        out.state = tools::analyze::run_is_alive(handle) ? RunSighting::State::Alive : RunSighting::State::Exited;
        out.started_at = handle.started_at;
        out.progress_path = handle.progress_path;
        out.killed = handle.killed;
        return out;
    });
    if (call.stop.stop_requested()) return cancelled_envelope();
    switch (seen.state) {
    case RunSighting::State::Alive:
        return live_run_envelope(run_id, seen.started_at, now, parse_json_value(seen.progress_path));
    case RunSighting::State::Exited:
        return analyze_status_envelope(run_id, seen.killed, seen.started_at, now, read_run_row(call.server, run_id));
    default: return unregistered_run_envelope(call.server, run_id, now);
    }
}

ToolOutcome analyze_cancel_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "run_id");
    if (!id.ok()) return argument_error(id.error());
    const std::string run_id(id.value());
    const std::string now = call.server.clock->now_text();
    // The last point at which a stop is honoured; once the locked section begins, the kill and its
    // write are carried through.
    if (call.stop.stop_requested()) return cancelled_envelope();
    // The kill and the terminal write happen under the lock, so that no status of the run is
    // answered between them: a run that committed its end before the kill landed keeps that end,
    // and the answer and every later status say so.
    RunSighting seen = call.server.run_registry->with_runs([&](RunMap& runs) {
        RunSighting out;
        auto found = runs.find(run_id);
        if (found == runs.end()) return out;
        AnalyzeRunHandle& handle = found->second;
        // cancel_run is reached only for a live child. An ended run and one that committed its own
        // end first both take the else branch: a row at 'completed' makes cancel_run return false
        // with `killed` cleared, and the answer is then "completed", unless its stats say
        // cancelled.
        if (tools::analyze::run_is_alive(handle) &&
            tools::analyze::cancel_run(handle, config::store::database_path(call.server.project_root), run_id, now)) {
            out.state = RunSighting::State::KilledNow;
        } else {
            out.state = RunSighting::State::Exited;
            out.killed = handle.killed;
        }
        return out;
    });
    switch (seen.state) {
    // Answered without reading the row, so the result is the same when the terminal write failed
    // or found no row.
    case RunSighting::State::KilledNow: return ok_envelope_plain(Json{{"run_id", run_id}, {"status", "cancelled"}});
    case RunSighting::State::Exited:
        return analyze_status_envelope(run_id, seen.killed, std::nullopt, now, read_run_row(call.server, run_id));
    default: return unregistered_run_envelope(call.server, run_id, now);
    }
}

} // namespace quillmark::mcp::tools::analyze
