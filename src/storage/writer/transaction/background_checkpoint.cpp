// The background checkpoint thread and the write-ahead-log hook that wakes it.
#include "storage/writer/transaction/background_checkpoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>

#include "base/log/log.h"
#include "base/runtime/thread_name.h"

namespace quillmark::storage::writer {

namespace {

constexpr const char* kTarget = "quillmark_storage::writer";
constexpr std::string_view kCheckpointerPragmas = "PRAGMA synchronous = NORMAL;PRAGMA busy_timeout = 5000;";

} // namespace

std::int64_t log_restart_frames(std::uintmax_t index_bytes, std::int64_t page_size, int threshold) {
    if (threshold <= 0) return 0; // no automatic checkpoints to bound
    const std::int64_t fewest = kFewestRestartThresholds * threshold;
    const std::int64_t most = kMostRestartThresholds * threshold;
    if (page_size <= 0) return fewest;
    const auto pages = static_cast<std::int64_t>(std::min<std::uintmax_t>(
        index_bytes / static_cast<std::uintmax_t>(page_size), static_cast<std::uintmax_t>(most)));
    return std::clamp(pages, fewest, most);
}

std::unique_ptr<BackgroundCheckpoint> BackgroundCheckpoint::start(const std::filesystem::path& index_path,
                                                                  Connection& writer) {
    auto threshold = writer.query_int64("PRAGMA wal_autocheckpoint");
    if (!threshold.ok() || *threshold <= 0) return nullptr; // none to take over
    // A page size that cannot be read leaves the log at its smallest bound.
    const std::int64_t page_size = writer.query_int64("PRAGMA page_size").value_or(0);
    auto opened = Connection::open(index_path, OpenMode::ReadWrite);
    if (opened.ok()) {
        if (auto set = opened->execute_batch(kCheckpointerPragmas); !set.ok()) opened = std::move(set).take_error();
    }
    if (!opened.ok()) {
        base::log::debug(kTarget, "background checkpoints not started; the writer checkpoints by itself",
                         {{"error", opened.error().joined()}});
        return nullptr;
    }
    // The name SQLite opened is absolute, so the index's size is read from the same file whatever
    // the working directory later is.
    const char* opened_name = sqlite3_db_filename(writer.raw(), "main");
    std::filesystem::path measured = opened_name != nullptr && *opened_name != '\0' ? opened_name : index_path;
    std::unique_ptr<BackgroundCheckpoint> self(new BackgroundCheckpoint(
        std::move(opened).value(), writer.raw(), static_cast<int>(*threshold), std::move(measured), page_size));
    auto thread = base::spawn_named_thread("quillmark-checkpoint", [raw = self.get()] { raw->run(); });
    if (!thread.ok()) {
        base::log::debug(kTarget, "background checkpoints not started; the writer checkpoints by itself",
                         {{"error", thread.error().joined()}});
        return nullptr;
    }
    self->m_thread = std::move(thread).value();
    sqlite3_wal_hook(writer.raw(), &BackgroundCheckpoint::on_wal_commit, self.get());
    return self;
}

BackgroundCheckpoint::BackgroundCheckpoint(Connection checkpointer, sqlite3* writer, int threshold,
                                           std::filesystem::path index_path, std::int64_t page_size)
    : m_checkpointer(std::move(checkpointer)),
      m_writer(writer),
      m_threshold(threshold),
      m_index_path(std::move(index_path)),
      m_page_size(page_size) {}

BackgroundCheckpoint::~BackgroundCheckpoint() {
    if (m_thread.joinable()) {
        // The writer's own automatic checkpoints come back first, so no commit signals a thread
        // that is ending.
        sqlite3_wal_autocheckpoint(m_writer, m_threshold);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
}

// An index whose size cannot be read counts as empty, which keeps the log at its smallest bound.
std::int64_t BackgroundCheckpoint::restart_frames() const {
    std::error_code unknown;
    std::uintmax_t index_bytes = std::filesystem::file_size(m_index_path, unknown);
    if (unknown) index_bytes = 0;
    return log_restart_frames(index_bytes, m_page_size, m_threshold);
}

std::unique_lock<std::recursive_mutex> BackgroundCheckpoint::hold() { return std::unique_lock(m_run_lock); }

void BackgroundCheckpoint::copy_rest(sqlite3* db, const char* schema) {
    std::lock_guard running(m_run_lock);
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// As the commit would have; a lock that cannot be taken leaves the log to a later commit.
void BackgroundCheckpoint::copy_deferred_restart() {
    if (!m_restart_due) return;
    m_restart_due = false;
    try {
        copy_rest(m_writer, nullptr);
    } catch (...) {
    }
}

std::uint64_t BackgroundCheckpoint::completed() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

// Called by SQLite on the writer's thread after each commit, with the frames now in the log.
// Nothing may unwind through SQLite's C frames: a lock that cannot be taken only leaves the log
// to the next commit's signal.
//
// SQLite starts the log over only at a write transaction whose snapshot found every frame
// copied, and the writer opens its next batch right after each commit, before the thread has
// copied the last frames: left to the thread alone the log would never start over and would
// grow for the whole run. So once it holds log_restart_frames(), the commit itself copies what
// the thread has not yet, as the automatic checkpoint would, and the next transaction starts the
// log over; the thread has done most of that copying by then.
//
// The thread is woken once per threshold's worth of new frames, not at every commit past the
// threshold: a checkpoint copies each page once however many of its frames the log holds, so
// waking it at every commit copied the pages every batch touches (the indexes' upper pages, the
// tables' last leaves) once per batch.
int BackgroundCheckpoint::on_wal_commit(void* self, sqlite3* db, const char* schema, int frames) noexcept {
    auto* checkpoint = static_cast<BackgroundCheckpoint*>(self);
    if (frames < checkpoint->m_signalled_frames) checkpoint->m_signalled_frames = 0; // the log started over
    if (frames < checkpoint->m_threshold) return SQLITE_OK;
    try {
        const std::int64_t bound = frames >= kFewestRestartThresholds * checkpoint->m_threshold
                                       ? checkpoint->restart_frames()
                                       : std::numeric_limits<std::int64_t>::max();
        if (frames >= bound) {
            if (checkpoint->m_restart_deferred) {
                checkpoint->m_restart_due = true;
                return SQLITE_OK;
            }
            // A checkpoint of the thread's in progress is copying most of the log already, and
            // waiting for it (its copy and both syncs) stalled the writer for 100 to 270 ms at
            // each start over of a large index's log. The commits go on past the bound while it
            // runs; the first one to find the thread done copies the little left, and a commit
            // past the slack waits as before, so the log stays within it.
            if (frames < bound + bound / kRestartSlackParts) {
                std::unique_lock running(checkpoint->m_run_lock, std::try_to_lock);
                if (running.owns_lock()) checkpoint->copy_rest(db, schema);
                return SQLITE_OK;
            }
            checkpoint->copy_rest(db, schema);
            return SQLITE_OK;
        }
        if (frames - checkpoint->m_signalled_frames < checkpoint->m_threshold) return SQLITE_OK;
        {
            std::lock_guard lock(checkpoint->m_mutex);
            if (checkpoint->m_requested) return SQLITE_OK;
            checkpoint->m_requested = true;
        }
        checkpoint->m_signalled_frames = frames;
        checkpoint->m_wake.notify_one();
    } catch (...) {
    }
    return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
    try {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_requested || m_stopping; });
            if (m_stopping) return;
            m_requested = false;
            lock.unlock();
            int rc = SQLITE_OK;
            {
                std::lock_guard running(m_run_lock);
                rc = sqlite3_wal_checkpoint_v2(m_checkpointer.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                               nullptr);
            }
            // A passive checkpoint that could not run (another one was running) or copy everything is
            // taken up again at a later commit; what is in the log stays durable either way.
            if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                base::log::debug(kTarget, "background checkpoint failed", {{"error", sqlite3_errstr(rc)}});
            lock.lock();
            ++m_completed;
        }
    } catch (...) {
        // Only logging can throw here; the writer's commits go on, and past the bound they copy
        // the log themselves.
    }
}

} // namespace quillmark::storage::writer
