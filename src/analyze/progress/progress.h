// Progress snapshots of an analyze run: the small JSON file a background run keeps current
// (phase, counters, the plug-in and file being worked on) and the heartbeat that rewrites it
// every five seconds while a file is analysed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/errors/result.h"

namespace quillmark::analyze::progress {

inline constexpr std::chrono::seconds kHeartbeatInterval{5};

class ProgressReporter;

// Rewrites the snapshot every `interval` while a file is analysed. One thread serves every
// file of the run: a run of many small files would otherwise start and join a thread per file.
// The reporter it writes through owns it and outlives it.
class ProgressHeartbeat {
public:
    ProgressHeartbeat(ProgressReporter& reporter, std::chrono::milliseconds interval);
    ProgressHeartbeat(const ProgressHeartbeat&) = delete;
    ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;
    ~ProgressHeartbeat(); // stops the thread and joins it

    // `file` of `plugin` is now analysed; the first beat comes one interval from now.
    void beat_for(std::string plugin, std::filesystem::path file);
    // No file is analysed: no beat until the next `beat_for`.
    void pause();
    // True once the thread waits for a file with no beat under way, so that a caller can tell
    // that nothing is written until the next `beat_for` without waiting out an interval.
    bool parked();

private:
    void loop();

    ProgressReporter& m_reporter;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::optional<std::pair<std::string, std::filesystem::path>> m_current;
    std::uint64_t m_generation = 0; // changes at every beat_for and pause
    bool m_parked = false;
    std::chrono::steady_clock::time_point m_due;
    std::thread m_thread;
};

// The shared progress state of one run. Snapshot writes are serialised by the reporter, so
// the driver, the per-file loop and a heartbeat may all write through it.
class ProgressReporter {
public:
    ProgressReporter(std::filesystem::path path, std::string run_id,
                     std::chrono::milliseconds heartbeat_interval = kHeartbeatInterval);

    const std::filesystem::path& path() const { return m_path; }
    const std::string& run_id() const { return m_run_id; }
    std::uint32_t pid() const { return m_pid; }

    void set_total_files(std::uint64_t total) { m_total_files.store(total); }
    std::uint64_t total_files() const { return m_total_files.load(); }
    void add_processed_file() { m_processed_files.fetch_add(1); }
    std::uint64_t processed_files() const { return m_processed_files.load(); }

    // One snapshot with the current counters and time; `event` only for a skip snapshot.
    void write(std::string_view phase, const std::optional<std::string>& plugin,
               const std::optional<std::string>& file, const std::optional<std::string>& event = std::nullopt);

    // Starts the heartbeat's thread at the first file; fails with "failed to spawn thread"
    // when it cannot be started.
    base::Result<void> heartbeat_for(std::string_view plugin, const std::filesystem::path& file);
    void pause_heartbeat();
    // The heartbeat waits for the next file (ProgressHeartbeat::parked); false when it never ran.
    bool heartbeat_parked();

private:
    std::filesystem::path m_path;
    std::string m_run_id;
    std::uint32_t m_pid;
    std::atomic<std::uint64_t> m_total_files{0};
    std::atomic<std::uint64_t> m_processed_files{0};
    std::mutex m_write_mutex;
    std::chrono::milliseconds m_heartbeat_interval;
    std::mutex m_heartbeat_mutex;
    // Last, so that it is stopped before the members it writes through go.
    std::unique_ptr<ProgressHeartbeat> m_heartbeat;
};

// Absent when the run has no progress file; every operation below is then a no-op.
using SharedProgress = std::shared_ptr<ProgressReporter>;

SharedProgress make_progress_reporter(const std::optional<std::filesystem::path>& path, std::string_view run_id,
                                      std::chrono::milliseconds heartbeat_interval = kHeartbeatInterval);

// A snapshot without `event`; `file` is a path as the walk gave it (shown lossily as UTF-8).
void write_progress_snapshot(const SharedProgress& reporter, std::string_view phase,
                             const std::optional<std::string>& plugin = std::nullopt,
                             const std::optional<std::filesystem::path>& file = std::nullopt);

// Phase "analyzing", event "skipped_unchanged", then one more processed file.
void write_skip_progress_snapshot(const SharedProgress& reporter, std::string_view plugin,
                                  const std::filesystem::path& file);

// The snapshot object as compact JSON text, keys in byte order.
std::string progress_snapshot_json(std::string_view phase, const std::optional<std::string>& plugin,
                                   const std::optional<std::string>& file, const std::optional<std::string>& event,
                                   std::string_view heartbeat_at, std::uint32_t pid, std::uint64_t processed,
                                   std::string_view run_id, std::uint64_t total);

// The temporary name of a progress path: its extension replaced by "json.tmp".
std::filesystem::path progress_temp_path(const std::filesystem::path& path);

// Writes `text` to the temporary name and renames it over `path`; a failure is logged at
// DEBUG and otherwise ignored.
void write_snapshot_file(const std::filesystem::path& path, std::string_view text);

} // namespace quillmark::analyze::progress
