// Migration 9: the full-text table loses its unused content_text column. The table and its
// triggers are rebuilt and refilled from every entity.
#include "storage/schema/migrations.h"

namespace quillmark::storage::schema {

// As in migration 1, each full-text row is keyed by its entity's rowid, the refill included.
std::string_view migration_0009_drop_fts_content_text() {
    return R"SQL(BEGIN;

DROP TRIGGER IF EXISTS entities_ai;
DROP TRIGGER IF EXISTS entities_au;
DROP TRIGGER IF EXISTS entities_ad;
DROP TABLE IF EXISTS entity_fts;

CREATE VIRTUAL TABLE entity_fts USING fts5(
    entity_id UNINDEXED,
    name,
    short_name,
    summary_text,
    tokenize = 'porter unicode61'
);

CREATE TRIGGER entities_ai AFTER INSERT ON entities BEGIN
    INSERT INTO entity_fts (rowid, entity_id, name, short_name, summary_text)
    VALUES (new.rowid, new.id, new.name, new.short_name,
            COALESCE(json_extract(new.summary, '$.briefing.purpose'), ''));
END;

CREATE TRIGGER entities_au AFTER UPDATE ON entities BEGIN
    UPDATE entity_fts
    SET rowid = new.rowid,
        entity_id = new.id,
        name = new.name,
        short_name = new.short_name,
        summary_text = COALESCE(json_extract(new.summary, '$.briefing.purpose'), '')
    WHERE rowid = old.rowid;
END;

CREATE TRIGGER entities_ad AFTER DELETE ON entities BEGIN
    DELETE FROM entity_fts WHERE rowid = old.rowid;
END;

INSERT INTO entity_fts (rowid, entity_id, name, short_name, summary_text)
SELECT rowid, id, name, short_name, COALESCE(json_extract(summary, '$.briefing.purpose'), '')
FROM entities;

INSERT INTO schema_migrations (version, name, applied_at)
VALUES (9, '0009_drop_fts_content_text', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));

COMMIT;
)SQL";
}

} // namespace quillmark::storage::schema
