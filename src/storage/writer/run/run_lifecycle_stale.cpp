// Runs abandoned by a process that died: a running row whose heartbeat is missing or a day old.
#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/writer_texts.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kFailStale =
    "UPDATE runs SET status = 'failed', completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), stats = ?1, owner_pid "
    "= NULL WHERE status = 'running' AND ( heartbeat_at IS NULL OR heartbeat_at < strftime('%Y-%m-%dT%H:%M:%fZ', "
    "'now', ?2) )";

} // namespace

Result<std::uint64_t> reconcile_stale_runs(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kFailStale));
    QM_TRY(stmt->bind_all(failure_stats(kStaleHeartbeatReason), "-24 hours"));
    return static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
}

} // namespace quillmark::storage::writer
