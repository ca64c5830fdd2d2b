// The identity commands of the SEI mint pass: bindings, their orphaning, lineage events and the
// entity signature.
#include "storage/writer/cmd/writer_handlers.h"

#include <sqlite3.h>

#include "storage/writer/transaction/writer_deferred_indexes.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kUpsertBinding =
    "INSERT INTO sei_bindings (sei, current_locator, body_hash, signature, status, born_run_id, updated_run_id, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(sei) DO UPDATE SET current_locator = "
    "excluded.current_locator, body_hash = excluded.body_hash, signature = excluded.signature, status = "
    "excluded.status, updated_run_id = excluded.updated_run_id, updated_at = excluded.updated_at";
constexpr std::string_view kOrphanBinding =
    "UPDATE sei_bindings SET status = 'orphaned', updated_run_id = ?2, updated_at = ?3 WHERE sei = ?1";
// An entity that already holds the signature (NULL holding NULL) is not updated at all, so the
// entities update trigger does not fire for it.
constexpr std::string_view kSetSignature = "UPDATE entities SET signature = ?2 WHERE id = ?1 AND signature IS NOT ?2";
constexpr std::string_view kAppendLineage =
    "INSERT INTO sei_lineage (sei, event, old_locator, new_locator, run_id, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6)";

template <class... A>
Result<void> run(Connection& conn, std::string_view sql, const A&... args) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(stmt->bind_all_borrowed(args...));
    QM_TRY(stmt->execute());
    return base::ok();
}

} // namespace

Result<void> perform(WriterContext& ctx, cmd::UpsertSeiBinding& c) {
    return run(ctx.conn, kUpsertBinding, c.sei, c.current_locator, c.body_hash, c.signature,
               sei::binding_status_text(c.status), c.born_run_id, c.updated_run_id, c.updated_at);
}

Result<void> perform(WriterContext& ctx, cmd::OrphanSeiBinding& c) {
    return run(ctx.conn, kOrphanBinding, c.sei, c.updated_run_id, c.updated_at);
}

// Rewriting an equal signature would change nothing stored, yet the entity's update trigger would
// still rewrite its full-text row and commit a new full-text segment; the update skips the row.
Result<void> perform(WriterContext& ctx, cmd::SetEntitySignature& c) {
    return run(ctx.conn, kSetSignature, c.entity_id, c.signature);
}

// A changed signature still fires the entities update trigger, which deletes and rewrites the
// entity's full-text row with the very values it held (the row has no signature), and that
// rewrite is a large part of what the identity pass writes. A group's signatures are therefore set with
// the connection's triggers off. Switching them expires every compiled statement of the
// connection (each recompiles at its next step), which a whole group's signatures pay once.
Result<void> perform_signatures(WriterContext& ctx, std::span<const cmd::SetEntitySignature> commands) {
    if (commands.empty()) return base::ok();
    struct Triggers {
        sqlite3* db;
        explicit Triggers(sqlite3* handle) : db(handle) { sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr); }
        ~Triggers() { sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr); }
    } off(ctx.conn.raw());
    for (const cmd::SetEntitySignature& c : commands) QM_TRY(run(ctx.conn, kSetSignature, c.entity_id, c.signature));
    return base::ok();
}

Result<void> perform(WriterContext& ctx, cmd::AppendSeiLineage& c) {
    defer_lineage_index_on_empty_lineage(ctx);
    return run(ctx.conn, kAppendLineage, c.sei, sei::lineage_event_text(c.event), c.old_locator, c.new_locator,
               c.run_id, c.recorded_at);
}

} // namespace quillmark::storage::writer
