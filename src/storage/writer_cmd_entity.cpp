// InsertEntity: the reserved-kind and anchor checks, the upsert that keeps an entity's first
// sighting, and the replacement of the plug-in's tags on it.
#include "storage/writer_batch.h"
#include "storage/writer_contract.h"
#include "storage/writer_handlers.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kContext = "InsertEntity source_file_id";

// first_seen_commit and created_at are bound for a new row but left out of the DO UPDATE list, so
// a second insertion of the same id keeps the stored values, while last_seen_commit and updated_at
// move on. The other columns are overwritten with what is bound. A new column has to go into the
// column list, the placeholders, the update list (unless it must keep its first value) and the
// bind_all call in upsert.
constexpr std::string_view kUpsertEntity =
    "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
    "source_byte_start, source_byte_end, source_line_start, source_line_end, properties, content_hash, summary, "
    "tarnwick, first_seen_commit, last_seen_commit, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) ON CONFLICT(id) DO UPDATE SET plugin_id = "
    "excluded.plugin_id, kind = excluded.kind, name = excluded.name, short_name = excluded.short_name, parent_id = "
    "excluded.parent_id, source_file_id = excluded.source_file_id, source_file_path = excluded.source_file_path, "
    "source_byte_start = excluded.source_byte_start, source_byte_end = excluded.source_byte_end, source_line_start = "
    "excluded.source_line_start, source_line_end = excluded.source_line_end, properties = excluded.properties, "
    "content_hash = excluded.content_hash, summary = excluded.summary, tarnwick = excluded.tarnwick, "
    "last_seen_commit = excluded.last_seen_commit, updated_at = excluded.updated_at";
// Narrowed to one plug-in, so tags that another plug-in put on the same entity survive.
constexpr std::string_view kDeleteTags = "DELETE FROM entity_tags WHERE entity_id = ?1 AND plugin_id = ?2";
// OR IGNORE skips a row that would break a uniqueness constraint, where a plain INSERT would end
// the command with an error.
constexpr std::string_view kInsertTag = "INSERT OR IGNORE INTO entity_tags (entity_id, plugin_id, tag) VALUES (?1, ?2, ?3)";

// A file entity may name itself as its source file; any other kind may not, and needs no lookup.
Result<void> check_anchor(Connection& conn, const EntityRecord& e) {
    if (!e.source_file_id) return base::ok();
    // The upsert runs after this check, so on a first insertion an entity that names itself has no
    // row yet that a lookup could find.
    if (*e.source_file_id == e.id) {
        if (e.kind == "file") return base::ok();
        return protocol_error(source_file_kind_text(kContext, e.id, e.kind));
    }
    return check_source_file_anchor(conn, e.source_file_id, kContext);
}

Result<void> upsert(Connection& conn, const cmd::InsertEntity& c) {
    const EntityRecord& e = c.entity;
    auto stmt = QM_TRY(conn.prepare_cached(kUpsertEntity));
    // Values are matched by position: the order here must be that of ?1 to ?20 in kUpsertEntity.
    QM_TRY(stmt->bind_all(e.id, e.plugin_id, e.kind, e.name, e.short_name, e.parent_id, e.source_file_id,
                          e.source_file_path, e.source_byte_start, e.source_byte_end, e.source_line_start,
                          e.source_line_end, e.properties, e.content_hash, e.summary, c.tarnwick, c.first_seen_commit,
                          c.last_seen_commit, c.created_at, c.updated_at));
    QM_TRY(stmt->execute());
    return base::ok();
}

// The command's tags are the whole new set for this entity and plug-in: the old ones go first, so
// an empty list clears them.
Result<void> replace_tags(Connection& conn, const cmd::InsertEntity& c) {
    {
        auto stmt = QM_TRY(conn.prepare_cached(kDeleteTags));
        QM_TRY(stmt->bind_all(c.entity.id, c.entity.plugin_id));
        QM_TRY(stmt->execute());
    }
    if (c.tags.empty()) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached(kInsertTag));
    for (const std::string& tag : c.tags) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // round resets before it binds.
        stmt->reset();
        QM_TRY(stmt->bind_all(c.entity.id, c.entity.plugin_id, tag));
        QM_TRY(stmt->execute());
    }
    return base::ok();
}

} // namespace

Result<void> perform(WriterContext& ctx, cmd::InsertEntity& c) {
    // Refused before batched is entered, so a reserved kind costs no database work here.
    if (auto refusal = reserved_kind_violation(c.entity)) return protocol_error(std::move(*refusal));
    return batched(ctx, [&]() -> Result<void> {
        QM_TRY(check_anchor(ctx.conn, c.entity));
        // The row and its tags are written under one savepoint, and an error from either step
        // becomes the savepoint's result. The anchor check stands outside because it must pass
        // before there is anything to write.
        return in_savepoint(ctx.conn, [&]() -> Result<void> {
            QM_TRY(upsert(ctx.conn, c));
            return replace_tags(ctx.conn, c);
        });
    });
}

} // namespace quillmark::storage::writer
