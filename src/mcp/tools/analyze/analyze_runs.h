// The background analyze runs of one MCP session: starting `quillmark analyze` as a child,
// forgetting the runs that ended, killing a run with everything it started, recording a killed
// run as cancelled, and the registry that keeps them. The registry forks on a thread of its own
// that lives as long as the session, so each child's parent-death signal fires only when the
// session is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/process/process.h"

namespace quillmark::mcp::tools::analyze {

inline constexpr std::string_view kTarget = "quillmark_mcp::analyze_runs";
// The `failure_reason` of a run cancelled by the tool, and of one still running when the
// session ended.
inline constexpr std::string_view kCancelledByTool = "cancelled via MCP analyze_cancel";
inline constexpr std::string_view kCancelledBySessionEnd = "cancelled: MCP session ended";

// One run the session started.
struct AnalyzeRunHandle {
    std::string started_at; // the session clock's text at the start
    std::filesystem::path progress_path;
    base::Child child; // leads its own process group
    std::uint32_t pid = 0;
    // Set by kill_run_process_group; cleared again by cancel_run when the run had already
    // reached an end of its own, which is then what the run ended as.
    bool killed = false;
};

// Run id -> handle.
using RunMap = std::map<std::string, AnalyzeRunHandle>;

// What the child is started with.
struct AnalyzeLaunch {
    std::filesystem::path executable;
    std::filesystem::path project_root;
    std::string run_id;
    std::filesystem::path progress_path;
    std::optional<std::filesystem::path> config_path; // only a path the session was given explicitly
};

// `analyze <root> --run-id <id> --progress-file <path> [--config <path>]`, all three streams on
// /dev/null (the session's standard streams carry its protocol), its own process group, and
// SIGKILL when the starting thread ends. Environment and working directory are the server's.
base::ProcessSpec analyze_run_spec(const AnalyzeLaunch& launch);

// Starts the child on the calling thread, which must outlive it. Waits for nothing.
base::Result<AnalyzeRunHandle> spawn_analyze_run(const AnalyzeLaunch& launch, std::string started_at);

// True when the child has not exited. An exit, or a status that cannot be read, is not alive.
bool run_is_alive(AnalyzeRunHandle& handle);

// Removes every entry that is not alive and deletes its progress file: a missing file is fine,
// any other failure is logged at debug level and leaves the file.
void reap_progress_files(RunMap& runs);

// SIGKILL to the child's group, then waits for the child (failures of both ignored), then
// sets `killed`.
void kill_run_process_group(AnalyzeRunHandle& handle);

// {"failure_reason":…,"terminal_reason":"cancelled"}, compact.
std::string cancelled_run_stats(std::string_view failure_reason);

// What the terminal write of a killed run found.
enum class CancelWrite {
    Written,      // the row said running and now says cancelled
    AlreadyEnded, // the row had reached a terminal status of its own before the kill
    NoRow,        // the run had not written its row
    Failed,       // the write could not be made (logged)
};

// Marks a run that still says 'running' as failed with the cancelled stats, on a connection of
// its own to the existing index (never created). Failures are logged with the run id.
CancelWrite persist_cancelled_run(const std::filesystem::path& database_path, std::string_view run_id,
                                  std::string_view completed_at, std::string_view failure_reason = kCancelledByTool);

// Kills a live run and writes its terminal state; true when the cancel decided how the run ended.
// A run that committed its own end while the cancel was under way keeps that end: its handle is
// then no longer `killed`, so every later status reads the run's row.
bool cancel_run(AnalyzeRunHandle& handle, const std::filesystem::path& database_path, std::string_view run_id,
                std::string_view completed_at, std::string_view failure_reason = kCancelledByTool);

// The runs of one session behind one lock. Every child is started on the registry's own
// thread; at the end of the session every child still alive is killed and recorded as
// cancelled, and every run's progress file is deleted.
class AnalyzeRunRegistry {
public:
    // The project's index receives the cancel writes of the session's end.
    explicit AnalyzeRunRegistry(std::filesystem::path project_root);
    AnalyzeRunRegistry(const AnalyzeRunRegistry&) = delete;
    AnalyzeRunRegistry& operator=(const AnalyzeRunRegistry&) = delete;
    // Ends the session's runs (end_session).
    ~AnalyzeRunRegistry();

    // Runs `fn` on the map under the registry lock; `fn` must not suspend.
    template <class F>
    auto with_runs(F&& fn) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(m_runs);
    }

    // spawn_analyze_run on the registry's thread (started on first use); the caller waits.
    base::Result<AnalyzeRunHandle> spawn(const AnalyzeLaunch& launch, std::string started_at);

    // Kills and reaps every child still alive, forgets every run and deletes its progress file
    // (reap_progress_files), records each killed run as cancelled ("cancelled: MCP session
    // ended"), and stops the registry's thread. Safe to call more than once.
    void end_session();

private:
    class ForkThread;

    const std::filesystem::path m_project_root;
    std::mutex m_mutex;
    RunMap m_runs;
    std::mutex m_fork_mutex;
    std::unique_ptr<ForkThread> m_fork_thread;
};

} // namespace quillmark::mcp::tools::analyze
