// Deleting superseded subsystems after a completed run.
#include "analyze/cluster/cluster_retire.h"

#include <set>

#include "storage/sqlite/write_transaction.h"

namespace quillmark::analyze::cluster {

namespace {

// Deletes the stored subsystems whose ids are not in the caller's list. It opens its own
// connection, lists the stored ids, keeps those missing from the list and deletes them one by one
// before a single commit. An empty list therefore removes every subsystem, so a caller that wants
// them left alone must not call at all.
constexpr std::string_view kSubsystems = "SELECT id FROM entities WHERE kind = 'subsystem' ORDER BY id";
constexpr std::string_view kDelete = "DELETE FROM entities WHERE id = ?1 AND kind = 'subsystem'";

base::Result<std::vector<std::string>> stale_ids(storage::Connection& conn, const std::set<std::string>& keep) {
    auto stmt = QM_TRY(conn.prepare(kSubsystems));
    std::vector<std::string> out;
    // The ids are collected first and deleted later, so no row is removed while this query is
    // still walking the table.
    while (QM_TRY(stmt.step())) {
        auto id = QM_TRY(stmt.column_text(0));
        if (!keep.contains(id)) out.push_back(std::move(id));
    }
    return out;
}

} // namespace

base::Result<std::uint64_t> retire_stale_subsystems(const std::filesystem::path& index_path,
                                                    const std::vector<std::string>& current) {
    auto conn = QM_TRY_CTX(storage::Connection::open(index_path, storage::OpenMode::ReadWrite),
                           "open connection for subsystem retirement");
    // Foreign keys on, so the deletions cascade to the edges, tags and findings of each subsystem.
    QM_TRY_CTX(conn.execute_batch("PRAGMA busy_timeout = 5000;PRAGMA foreign_keys = ON;"),
               "open connection for subsystem retirement");
    auto tx = QM_TRY_CTX(storage::WriteTransaction::begin(conn), "begin subsystem retirement");
    const std::set<std::string> keep(current.begin(), current.end());
    const auto stale = QM_TRY_CTX(stale_ids(conn, keep), "list stored subsystems");
    auto del = QM_TRY_CTX(conn.prepare(kDelete), "prepare subsystem deletion");
    std::uint64_t removed = 0;
    for (const auto& id : stale) {
        // SQLite refuses to bind a parameter on a statement that has been stepped and not reset,
        // so the reset comes before each new id.
        del.reset();
        QM_TRY_CTX(del.bind_text(1, id), "delete subsystem " + id);
        removed += static_cast<std::uint64_t>(QM_TRY_CTX(del.execute(), "delete subsystem " + id));
    }
    QM_TRY_CTX(tx.commit(), "commit subsystem retirement");
    return removed;
}

} // namespace quillmark::analyze::cluster
