// InsertEntity: the reserved-kind and anchor checks, the upsert that keeps an entity's first
// sighting, and the replacement of the plug-in's tags on it (skipped when it would change nothing).
#include "storage/writer/transaction/transaction_facts.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/writer_contract.h"
#include "storage/writer/transaction/writer_deferred_fulltext.h"
#include "storage/writer/cmd/writer_handlers.h"
#include "storage/writer/cmd/writer_statements.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kContext = "InsertEntity source_file_id";

// A file entity may name itself as its source file; any other kind may not, and needs no lookup.
Result<void> check_anchor(Connection& conn, const EntityRecord& e) {
    if (!e.source_file_id) return base::ok();
    if (*e.source_file_id == e.id) {
        if (e.kind == "file") return base::ok();
        return protocol_error(source_file_kind_text(kContext, e.id, e.kind));
    }
    return check_source_file_anchor(conn, e.source_file_id, kContext);
}

Result<void> upsert(Connection& conn, const cmd::InsertEntity& c) {
    const EntityRecord& e = c.entity;
    auto stmt = QM_TRY(conn.prepare_cached(kUpsertEntitySql));
    QM_TRY(stmt->bind_all_borrowed(e.id, e.plugin_id, e.kind, e.name, e.short_name, e.parent_id, e.source_file_id,
                          e.source_file_path, e.source_byte_start, e.source_byte_end, e.source_line_start,
                          e.source_line_end, e.properties, e.content_hash, e.summary, c.tarnwick, c.first_seen_commit,
                          c.last_seen_commit, c.created_at, c.updated_at));
    before_entity_upsert(conn);
    QM_TRY(stmt->execute());
    after_entity_upsert(conn);
    return base::ok();
}

Result<void> replace_tags(Connection& conn, const cmd::InsertEntity& c) {
    {
        auto stmt = QM_TRY(conn.prepare_cached(kDeleteEntityTagsSql));
        QM_TRY(stmt->bind_all(c.entity.id, c.entity.plugin_id));
        QM_TRY(stmt->execute());
    }
    if (c.tags.empty()) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached(kInsertEntityTagSql));
    for (const std::string& tag : c.tags) {
        stmt->reset();
        QM_TRY(stmt->bind_all_borrowed(c.entity.id, c.entity.plugin_id, tag));
        QM_TRY(stmt->execute());
    }
    return base::ok();
}

// True when the tag replacement would change nothing: no tags to write, and no tag of the
// plug-in stored on any entity (only this connection writes while its transaction is open).
Result<bool> tags_stay_empty(Connection& conn, const cmd::InsertEntity& c) {
    TransactionFacts& facts = TransactionFacts::of(conn);
    if (!c.tags.empty()) {
        facts.note_tags(c.entity.plugin_id);
        return false;
    }
    return facts.plugin_has_no_tags(conn, c.entity.plugin_id);
}

} // namespace

Result<void> perform(WriterContext& ctx, cmd::InsertEntity& c) {
    if (auto refusal = reserved_kind_violation(c.entity)) return protocol_error(std::move(*refusal));
    return batched(ctx, [&]() -> Result<void> {
        QM_TRY(check_anchor(ctx.conn, c.entity));
        const bool upsert_only = QM_TRY(tags_stay_empty(ctx.conn, c));
        if (c.entity.kind != "file") TransactionFacts::of(ctx.conn).forget_entity(c.entity.id);
        // A single statement is atomic by itself: a failure leaves nothing of it in the batch.
        if (upsert_only) return upsert(ctx.conn, c);
        return in_savepoint(ctx.conn, [&]() -> Result<void> {
            QM_TRY(upsert(ctx.conn, c));
            return replace_tags(ctx.conn, c);
        });
    });
}

} // namespace quillmark::storage::writer
