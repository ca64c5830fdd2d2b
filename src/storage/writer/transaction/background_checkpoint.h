// Checkpoints of the index's write-ahead log on a thread of their own. The writer connection's
// automatic checkpoint copies the log into the index and syncs both files inside the commit that
// crosses the threshold, so every such commit waits for disk; here the commit only signals, and
// a second connection runs a passive checkpoint at the same threshold while the writer goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// How many frames the log may hold before a commit copies the rest of it itself, so that the next
// transaction starts it over: as many as the index has pages, within 16 and 64 times the
// checkpoint threshold, so that above the smallest bound the log takes about as much room as the
// index. That copy waits for the syncs of the log and the index, 10 to 20 ms each time, and past
// a slack (kRestartSlackParts) for the thread's checkpoint in progress; the writer stalls
// meanwhile; a large index fills its log fast, and at a smallest bound of 4 thresholds a first
// run over Django stopped its writer so 10 times, at 16 twice. 0 for a threshold of none.
inline constexpr std::int64_t kFewestRestartThresholds = 16;
inline constexpr std::int64_t kMostRestartThresholds = 64;
// While a checkpoint of the thread's runs, the log may pass its bound by this part of it before a
// commit waits for that checkpoint to copy the rest.
inline constexpr std::int64_t kRestartSlackParts = 16;
std::int64_t log_restart_frames(std::uintmax_t index_bytes, std::int64_t page_size, int threshold);

class BackgroundCheckpoint {
public:
    // Takes over the automatic checkpoints of `writer` (an open connection to `index_path`) at
    // the threshold it has. Nothing when the second connection or its thread cannot be had: the
    // writer's automatic checkpoints then stay as they were.
    static std::unique_ptr<BackgroundCheckpoint> start(const std::filesystem::path& index_path, Connection& writer);

    // Stops and joins the thread, and gives the writer connection its automatic checkpoints back.
    ~BackgroundCheckpoint();
    BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
    BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

    // While the returned lock is held no background checkpoint runs, so a checkpoint of the
    // writer's own (which cannot run beside another) does not fail as busy. The lock is
    // recursive: a commit of the holding thread may still copy the log itself.
    std::unique_lock<std::recursive_mutex> hold();

    // While deferred, a commit that would copy the rest of the log itself leaves that copy to
    // copy_deferred_restart(), so that its writer can answer first and readers start beside the
    // copy. Both run on the writer's thread, with no transaction open for the copy; the
    // transaction begun after it is the one that starts the log over.
    void defer_restart(bool deferred) { m_restart_deferred = deferred; }
    bool restart_due() const { return m_restart_due; }
    void copy_deferred_restart();

    // Checkpoints the thread has completed; for tests.
    std::uint64_t completed() const;

private:
    BackgroundCheckpoint(Connection checkpointer, sqlite3* writer, int threshold, std::filesystem::path index_path,
                         std::int64_t page_size);
    static int on_wal_commit(void* self, sqlite3* db, const char* schema, int frames) noexcept;
    // The writer's own copy of what the log still holds, once a checkpoint of the thread's that
    // is running has ended; may throw if the lock cannot be taken.
    void copy_rest(sqlite3* db, const char* schema);
    std::int64_t restart_frames() const;
    void run();

    Connection m_checkpointer;
    sqlite3* m_writer; // the handle, which stays the same when its Connection is moved
    const int m_threshold;
    const std::filesystem::path m_index_path; // as SQLite opened it; its size bounds the log
    const std::int64_t m_page_size;
    std::recursive_mutex m_run_lock; // held by each checkpoint and by hold()
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // The log's frames at the commit that last woke the thread, and the deferred restart copy;
    // read and written on the writer's thread alone.
    int m_signalled_frames = 0;
    bool m_restart_deferred = false;
    bool m_restart_due = false;
    bool m_requested = false;
    bool m_stopping = false;
    std::uint64_t m_completed = 0;
    std::thread m_thread;
};

} // namespace quillmark::storage::writer
