// The full-text insert trigger dropped for a run on an empty index, the rows written in its stead
// at each commit, and when it comes back.
#include "storage/writer/transaction/writer_deferred_fulltext.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "storage/schema/fulltext_inserts.h"
#include "storage/writer/transaction/writer_savepoint.h"

namespace quillmark::storage::writer {

namespace {

// Kept with the connection, whose entity upserts and commits it follows.
struct DeferredFullText {
    std::optional<std::string> trigger; // recreates the dropped trigger; kept until a run's end sees it back
    bool away = false;                  // the trigger is not in place: inserts are noted
    bool restored_in_batch = false;     // put back in the open batch, which may yet roll back
    std::vector<std::int64_t> pending;  // rowids the open batch inserted while away
};

DeferredFullText& of(Connection& conn) { return conn.memo<DeferredFullText>(); }

} // namespace

void defer_fulltext_inserts(WriterContext& ctx) {
    DeferredFullText& deferred = of(ctx.conn);
    if (deferred.trigger) return; // an earlier run's end could not put it back; the next settle tries
    auto dropped = in_savepoint(ctx.conn, [&] { return schema::drop_fulltext_insert_trigger(ctx.conn); });
    if (!dropped.ok()) {
        base::log::warn("quillmark_storage::writer", "quillmark writer: full-text insert trigger kept for the run",
                        {{"error", dropped.error().joined()}});
        return;
    }
    if (!dropped.value()) return;
    deferred.trigger = std::move(dropped).value();
    deferred.away = true;
    deferred.restored_in_batch = false;
    deferred.pending.clear();
}

void before_entity_upsert(Connection& conn) {
    // An upsert that updates leaves the last inserted rowid alone: zero, which no entity has, then
    // tells that it inserted nothing.
    if (of(conn).away) sqlite3_set_last_insert_rowid(conn.raw(), 0);
}

void after_entity_upsert(Connection& conn) {
    DeferredFullText& deferred = of(conn);
    if (!deferred.away) return;
    if (const std::int64_t rowid = conn.last_insert_rowid(); rowid != 0) deferred.pending.push_back(rowid);
}

Result<void> write_pending_fulltext_rows(Connection& conn) {
    DeferredFullText& deferred = of(conn);
    if (deferred.pending.empty()) return base::ok();
    QM_TRY_CTX(schema::write_fulltext_rows(conn, deferred.pending), "write the full-text rows of the batch's entities");
    deferred.pending.clear();
    return base::ok();
}

void fulltext_batch_ended(Connection& conn, bool committed) {
    DeferredFullText& deferred = of(conn);
    if (!committed) {
        // The rows went with the batch; a rowid noted again later is written then.
        deferred.pending.clear();
        if (deferred.restored_in_batch) deferred.away = true;
    }
    deferred.restored_in_batch = false;
}

Result<void> restore_fulltext_inserts(WriterContext& ctx) {
    DeferredFullText& deferred = of(ctx.conn);
    if (!deferred.away) return base::ok();
    auto restored = [&]() -> Result<void> {
        QM_TRY(write_pending_fulltext_rows(ctx.conn));
        return ctx.conn.execute_batch(*deferred.trigger);
    }();
    if (!restored.ok()) return std::move(restored).take_error().context("put the full-text insert trigger back");
    deferred.away = false;
    deferred.restored_in_batch = ctx.conn.in_transaction();
    return base::ok();
}

void settle_fulltext_inserts(WriterContext& ctx) {
    DeferredFullText& deferred = of(ctx.conn);
    if (!deferred.trigger || ctx.state.active_run || ctx.conn.in_transaction()) return;
    auto restored = ctx.conn.execute_batch(*deferred.trigger);
    if (!restored.ok()) {
        base::log::warn("quillmark_storage::writer", "quillmark writer: full-text insert trigger left for the next open to put back",
                        {{"error", restored.error().joined()}});
        return;
    }
    deferred = DeferredFullText{};
}

} // namespace quillmark::storage::writer
