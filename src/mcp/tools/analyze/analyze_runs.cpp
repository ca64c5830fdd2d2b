// Starting an analyze run as a child, reaping and killing runs, and recording a killed run as
// cancelled in the index.
#include "mcp/tools/analyze/analyze_runs.h"

#include <csignal>
#include <system_error>
#include <vector>

#include "base/errors/os_error.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::analyze {

base::ProcessSpec analyze_run_spec(const AnalyzeLaunch& launch) {
    base::ProcessSpec spec(launch.executable.native());
    spec.arg("analyze")
        .arg(launch.project_root.native())
        .arg("--run-id")
        .arg(launch.run_id)
        .arg("--progress-file")
        .arg(launch.progress_path.native());
    if (launch.config_path) spec.arg("--config").arg(launch.config_path->native());
    spec.stdin_mode = base::Stdio::Null;
    spec.stdout_mode = base::Stdio::Null;
    spec.stderr_mode = base::Stdio::Null;
    // kill_run_process_group signals this group. Sharing the server's group instead would put the
    // server itself in reach of that SIGKILL.
    spec.own_process_group = true;
    // Covers a session that dies without running end_session. The signal goes to the child alone,
    // not to processes the child started.
    spec.parent_death_signal = SIGKILL;
    return spec;
}

base::Result<AnalyzeRunHandle> spawn_analyze_run(const AnalyzeLaunch& launch, std::string started_at) {
    base::Child child = QM_TRY(base::spawn(analyze_run_spec(launch)));
    // Read while `child` still owns the process: the braced initialisers below run left to right,
    // so asking after the move would query a moved-from object.
    const auto pid = static_cast<std::uint32_t>(child.pid());
    return AnalyzeRunHandle{std::move(started_at), launch.progress_path, std::move(child), pid, false};
}

bool run_is_alive(AnalyzeRunHandle& handle) {
    auto status = handle.child.try_wait();
    // Counting an unreadable status as ended lets reap_progress_files drop the entry instead of
    // keeping it for good.
    return status.ok() && !status->has_value();
}

void reap_progress_files(RunMap& runs) {
    for (auto it = runs.begin(); it != runs.end();) {
        if (run_is_alive(it->second)) {
            ++it;
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(it->second.progress_path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            base::log::debug(kTarget, "reap analyze progress file failed (left on disk)",
                             {{"error", base::os_error_text(ec.value())},
                              {"path", base::display_path(it->second.progress_path)}});
        }
        // The path is last used above, since erasing destroys the handle. The entry goes even when
        // the file could not be deleted, so no later reap tries that file again.
        it = runs.erase(it);
    }
}

// Waiting after the kill lets the child finish dying before persist_cancelled_run looks at the
// row, which relies on the child no longer changing it.
void kill_run_process_group(AnalyzeRunHandle& handle) {
    (void)handle.child.kill_group(SIGKILL);
    (void)handle.child.wait();
    handle.killed = true;
}

std::string cancelled_run_stats(std::string_view failure_reason) {
    // is_cancelled_run_stats looks for this `terminal_reason`. The row's status is only 'failed',
    // so the two functions must change together.
    return base::dump_compact(base::Json{{"failure_reason", std::string(failure_reason)}, {"terminal_reason", "cancelled"}});
}

CancelWrite persist_cancelled_run(const std::filesystem::path& database_path, std::string_view run_id,
                                  std::string_view completed_at, std::string_view failure_reason) {
    const std::string id(run_id);
    // An index that is gone stays gone: the write never creates one.
    auto conn = storage::Connection::open(database_path, storage::OpenMode::ReadWrite);
    if (!conn.ok()) {
        base::log::warn(kTarget, "cancel: open db for terminal write failed", {{"error", conn.error().message()}, {"run_id", id}});
        return CancelWrite::Failed;
    }
    if (auto set_up = storage::pragma::open_storage_connection(*conn); !set_up.ok()) {
        base::log::warn(kTarget, "cancel: write pragmas failed", {{"error", set_up.error().message()}, {"run_id", id}});
        return CancelWrite::Failed;
    }
    // The lambda gives every QM_TRY one place to return to, so a failing prepare, bind or step is
    // logged once below.
    auto written = [&]() -> base::Result<CancelWrite> {
        // The status test in WHERE protects an end the run wrote itself: with a row at 'completed'
        // the update changes 0 rows and the SELECT below yields AlreadyEnded.
        auto stmt = QM_TRY(conn->prepare(
            "UPDATE runs SET status = 'failed', completed_at = ?1, stats = ?2 WHERE id = ?3 AND status = 'running'"));
        QM_TRY(stmt.bind_all(completed_at, cancelled_run_stats(failure_reason), run_id));
        if (QM_TRY(stmt.execute()) > 0) return CancelWrite::Written;
        // The child is gone, so nothing changes the row any more: what it says is how the run ended.
        auto row = QM_TRY(conn->prepare("SELECT 1 FROM runs WHERE id = ?1"));
        QM_TRY(row.bind_text(1, run_id));
        return QM_TRY(row.step()) ? CancelWrite::AlreadyEnded : CancelWrite::NoRow;
    }();
    if (!written.ok()) {
        base::log::warn(kTarget, "failed to persist cancelled run terminal state (registry still reports cancelled)",
                        {{"error", written.error().message()}, {"run_id", id}});
        return CancelWrite::Failed;
    }
    return *written;
}

bool cancel_run(AnalyzeRunHandle& handle, const std::filesystem::path& database_path, std::string_view run_id,
                std::string_view completed_at, std::string_view failure_reason) {
    kill_run_process_group(handle);
    // Written, NoRow and Failed all leave `killed` set, so the registry reports the run as
    // cancelled even when the index could not be told.
    if (persist_cancelled_run(database_path, run_id, completed_at, failure_reason) != CancelWrite::AlreadyEnded)
        return true;
    handle.killed = false;
    return false;
}

} // namespace quillmark::mcp::tools::analyze
