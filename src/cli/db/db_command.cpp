// `db checkpoint` and `db backup`, on plain connections of their own, safe beside a running
// `serve` or analyze.
#include "cli/db/db_command.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/text/path_display.h"
#include "cli/report/stdout_text.h"
#include "config/store/store_paths.h"
#include "storage/sqlite/errors.h"
#include "storage/sqlite/inspection_open.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::cli::db {
namespace {

using base::display_path;
using std::filesystem::path;
using storage::Connection;
using storage::OpenMode;

// How often the one-step copy is tried again after the source was busy or locked, and the
// pause between tries: long enough for a writer's commit, bounded so the command ends.
constexpr int kBusyRetries = 50;
constexpr int kBusyPauseMs = 100;

bool stat_succeeds(const path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0;
}

base::Result<path> existing_database(const path& project) {
    path database = ::quillmark::config::store::database_path(project);
    if (!stat_succeeds(database))
        return base::Error(fmt::format("Quillmark database not found at {}; run `quillmark analyze` first",
                                       display_path(database)));
    return database;
}

base::Result<Connection> open_with_timeout(const path& file, OpenMode mode) {
    Connection conn = QM_TRY(Connection::open(file, mode));
    QM_TRY(conn.execute_batch("PRAGMA busy_timeout = 5000"));
    return conn;
}

base::Error sqlite_failure_of(sqlite3* db, int code) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    const bool same = (extended & 0xff) == (code & 0xff);
    const char* message = db != nullptr && same ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return storage::sqlite_error(code & 0xff, same ? extended : code, std::string(message));
}

// The index, its journal and its shared-memory file: replacing any of them would damage the
// live index.
bool names_the_index(const path& database, const path& output) {
    std::error_code db_ec;
    std::error_code out_ec;
    const path db_canonical = std::filesystem::canonical(database, db_ec);
    const path out_canonical = std::filesystem::canonical(output, out_ec);
    const bool canonical = !db_ec && !out_ec;
    const path target = canonical ? out_canonical : output.lexically_normal();
    const path base = canonical ? db_canonical : database.lexically_normal();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        path companion = base;
        companion += suffix;
        if (target == companion) return true;
    }
    return false;
}

// Copies the whole source in one step, so that writes to the source between steps cannot
// make the copy start over again and again; a busy or locked source is waited for.
base::Result<void> copy_online(sqlite3* source, sqlite3* staging) {
    sqlite3_backup* backup = sqlite3_backup_init(staging, "main", source, "main");
    if (backup == nullptr)
        return sqlite_failure_of(staging, sqlite3_errcode(staging)).context("initialise online backup");
    int rc = SQLITE_OK;
    for (int attempt = 0;; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= kBusyRetries) break;
        sqlite3_sleep(kBusyPauseMs);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int code = rc == SQLITE_OK ? finished : rc;
        return storage::sqlite_error(code & 0xff, code, std::string(sqlite3_errstr(code)))
            .context("run online backup to completion");
    }
    if (finished != SQLITE_OK)
        return sqlite_failure_of(staging, finished).context("run online backup to completion");
    return base::ok();
}

base::Result<void> check_integrity(Connection& staging) {
    auto verdict = staging.query_text("PRAGMA integrity_check");
    if (!verdict.ok()) return std::move(verdict).take_error().context("integrity_check on backup copy");
    if (*verdict != "ok") return base::Error(fmt::format("backup integrity_check failed: {}", *verdict));
    return base::ok();
}

// Steps 6 to 10 of the backup: open both ends, copy, check. Connections close on return.
base::Result<void> write_checked_copy(const path& database, const path& staging_path) {
    // Read-only in effect, and leaving no -wal or -shm file behind in the store.
    auto source = storage::open_for_inspection(database);
    if (source.ok()) QM_TRY(source->execute_batch("PRAGMA busy_timeout = 5000"));
    if (!source.ok())
        return std::move(source).take_error().context(fmt::format("open source database {}", display_path(database)));
    auto staging = open_with_timeout(staging_path, OpenMode::ReadWriteCreate);
    if (!staging.ok())
        return std::move(staging).take_error().context(
            fmt::format("open staging database {}", display_path(staging_path)));
    QM_TRY(copy_online(source->raw(), staging->raw()));
    return check_integrity(*staging);
}

} // namespace

base::Result<void> run_checkpoint(const path& project) {
    const path database = QM_TRY(existing_database(project));
    std::int64_t busy = 0;
    std::int64_t log = 0;
    std::int64_t checkpointed = 0;
    {
        auto conn = open_with_timeout(database, OpenMode::ReadWrite);
        if (!conn.ok())
            return std::move(conn).take_error().context(fmt::format("open database {}", display_path(database)));
        const auto checkpoint_context = [&] { return fmt::format("checkpoint {}", display_path(database)); };
        auto stmt = QM_TRY(conn->prepare("PRAGMA wal_checkpoint(TRUNCATE)").with_context(checkpoint_context));
        const bool row = QM_TRY(stmt.step().with_context(checkpoint_context));
        if (!row) return base::Error("the checkpoint returned no row").context(checkpoint_context());
        busy = QM_TRY(stmt.column_int64(0).with_context(checkpoint_context));
        log = QM_TRY(stmt.column_int64(1).with_context(checkpoint_context));
        checkpointed = QM_TRY(stmt.column_int64(2).with_context(checkpoint_context));
    }
    if (busy != 0) {
        write_stdout("Checkpoint incomplete: a concurrent reader held the WAL back (busy=1). Committed data is "
                     "durable; re-run when `serve` is idle to fully reset the WAL.\n");
        return base::ok();
    }
    write_stdout(fmt::format("Checkpointed {}/{} WAL frame(s) into {} and truncated the WAL.\n", checkpointed, log,
                             display_path(database)));
    return base::ok();
}

base::Result<void> run_backup(const path& project, const path& output, bool force) {
    const path database = QM_TRY(existing_database(project));
    if (names_the_index(database, output))
        // required text
        return base::Error(fmt::format("refusing to back up {} onto itself", display_path(database)));
    if (stat_succeeds(output) && !force)
        return base::Error(fmt::format("{} already exists; pass --force to overwrite", display_path(output)));

    const path parent = output.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return base::os_error(ec.value()).context(
                fmt::format("create backup output directory {}", display_path(parent)));
    }

    path staging = output;
    staging += fmt::format(".quillmark-backup.tmp-{}", ::getpid());
    std::error_code ec;
    // A crashed run of a process with the same id may have left the file and its journals.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        path stale = staging;
        stale += suffix;
        if (std::filesystem::symlink_status(stale, ec).type() == std::filesystem::file_type::not_found || ec) continue;
        std::filesystem::remove(stale, ec);
        if (ec) return base::os_error(ec.value()).context(fmt::format("clear stale staging file {}", display_path(stale)));
    }

    if (auto copied = write_checked_copy(database, staging); !copied.ok()) {
        std::filesystem::remove(staging, ec); // the copy's own error is the one to report
        return copied;
    }
    if (::rename(staging.c_str(), output.c_str()) != 0)
        return base::os_error(errno).context(
            fmt::format("rename backup {} -> {}", display_path(staging), display_path(output)));
    write_stdout(fmt::format("Backed up {} -> {}\n", display_path(database), display_path(output)));
    return base::ok();
}

base::Result<void> run_db(const DbCommand& command) {
    if (const auto* backup = std::get_if<DbBackupArgs>(&command))
        return run_backup(backup->path, backup->output, backup->force);
    return run_checkpoint(std::get<DbCheckpointArgs>(command).path);
}

} // namespace quillmark::cli::db
