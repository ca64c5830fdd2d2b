// Migration 1: the first shape of the index — entities with their tags, edges, findings, the LLM
// caches, unresolved call sites, runs, the full-text table and its triggers, the generated
// scope columns and the guidance view.
#include "storage/schema/migrations.h"

namespace quillmark::storage::schema {

// The full-text rows carry the rowid of their entity, so the triggers find a row by key instead
// of scanning the table for the UNINDEXED entity_id on every entity update.
std::string_view migration_0001_initial_schema() {
    // The wording of the three-or-more-value CHECK lists on edges, findings and runs matters as
    // much as their meaning: migration 12 searches the stored definitions for that exact text,
    // such as CHECK (confidence IN ('resolved', 'ambiguous', 'inferred')), and refuses to go on if
    // spacing, order or a value differs. The batch inserts its own version row before COMMIT, so
    // tables and row land together and the runner's later INSERT OR IGNORE finds it present. The
    // added generated columns are VIRTUAL because SQLite cannot add STORED ones by ALTER TABLE;
    // properties of {"scope_level":"module"} give scope_rank 4, while an unlisted level gives NULL
    // and stays out of the partial index.
    return R"SQL(BEGIN;

CREATE TABLE schema_migrations (
    version    INTEGER PRIMARY KEY,
    name       TEXT NOT NULL,
    applied_at TEXT NOT NULL
);

CREATE TABLE entities (
    id                TEXT PRIMARY KEY,
    plugin_id         TEXT NOT NULL,
    kind              TEXT NOT NULL,
    name              TEXT NOT NULL,
    short_name        TEXT NOT NULL,
    parent_id         TEXT REFERENCES entities(id),
    source_file_id    TEXT REFERENCES entities(id),
    source_file_path  TEXT,
    source_byte_start INTEGER,
    source_byte_end   INTEGER,
    source_line_start INTEGER,
    source_line_end   INTEGER,
    properties        TEXT NOT NULL,
    content_hash      TEXT,
    summary           TEXT,
    tarnwick          TEXT,
    first_seen_commit TEXT,
    last_seen_commit  TEXT,
    created_at        TEXT NOT NULL,
    updated_at        TEXT NOT NULL
);
CREATE INDEX ix_entities_last_seen_commit ON entities(last_seen_commit);
CREATE INDEX ix_entities_kind ON entities(kind);
CREATE INDEX ix_entities_plugin_kind ON entities(plugin_id, kind);
CREATE INDEX ix_entities_parent ON entities(parent_id);
CREATE INDEX ix_entities_source_file ON entities(source_file_id);
CREATE INDEX ix_entities_source_file_path ON entities(source_file_path);
CREATE INDEX ix_entities_content_hash ON entities(content_hash);

CREATE TABLE entity_tags (
    entity_id TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    plugin_id TEXT NOT NULL,
    tag       TEXT NOT NULL,
    PRIMARY KEY (entity_id, plugin_id, tag)
);
CREATE INDEX ix_entity_tags_tag ON entity_tags(tag);
CREATE INDEX ix_entity_tags_plugin_tag ON entity_tags(plugin_id, tag);

CREATE TABLE edges (
    kind              TEXT NOT NULL,
    from_id           TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    to_id             TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    properties        TEXT,
    source_file_id    TEXT REFERENCES entities(id),
    source_byte_start INTEGER,
    source_byte_end   INTEGER,
    confidence        TEXT NOT NULL DEFAULT 'resolved'
                      CHECK (confidence IN ('resolved', 'ambiguous', 'inferred')),
    PRIMARY KEY (kind, from_id, to_id)
) WITHOUT ROWID;
CREATE INDEX ix_edges_from_kind ON edges(from_id, kind);
CREATE INDEX ix_edges_to_kind ON edges(to_id, kind);
CREATE INDEX ix_edges_kind ON edges(kind);
CREATE INDEX ix_edges_kind_confidence ON edges(kind, confidence);

CREATE TABLE findings (
    id                 TEXT PRIMARY KEY,
    tool               TEXT NOT NULL,
    tool_version       TEXT NOT NULL,
    run_id             TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    rule_id            TEXT NOT NULL,
    kind               TEXT NOT NULL
                       CHECK (kind IN ('defect', 'fact', 'classification', 'metric', 'suggestion')),
    severity           TEXT NOT NULL CHECK (severity IN ('INFO', 'WARN', 'ERROR', 'CRITICAL', 'NONE')),
    confidence         REAL,
    confidence_basis   TEXT,
    entity_id          TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    related_entities   TEXT NOT NULL,
    message            TEXT NOT NULL,
    evidence           TEXT NOT NULL,
    properties         TEXT NOT NULL,
    supports           TEXT NOT NULL,
    supported_by       TEXT NOT NULL,
    status             TEXT NOT NULL
                       CHECK (status IN ('open', 'acknowledged', 'suppressed', 'promoted_to_issue')),
    suppression_reason TEXT,
    brindlet_issue_id  TEXT,
    created_at         TEXT NOT NULL,
    updated_at         TEXT NOT NULL
);
CREATE INDEX ix_findings_entity ON findings(entity_id);
CREATE INDEX ix_findings_rule ON findings(rule_id);
CREATE INDEX ix_findings_tool_rule ON findings(tool, rule_id);
CREATE INDEX ix_findings_run ON findings(run_id);
CREATE INDEX ix_findings_status ON findings(status);

CREATE TABLE summary_cache (
    entity_id            TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    content_hash         TEXT NOT NULL,
    prompt_template_id   TEXT NOT NULL,
    model_tier           TEXT NOT NULL,
    guidance_fingerprint TEXT NOT NULL,
    summary_json         TEXT NOT NULL,
    cost_usd             REAL NOT NULL,
    tokens_input         INTEGER NOT NULL,
    tokens_output        INTEGER NOT NULL,
    created_at           TEXT NOT NULL,
    last_accessed_at     TEXT NOT NULL,
    caller_count         INTEGER NOT NULL,
    fan_out              INTEGER NOT NULL,
    stale_semantic       INTEGER NOT NULL DEFAULT 0 CHECK (stale_semantic IN (0, 1)),
    PRIMARY KEY (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint)
);

CREATE TABLE inferred_edge_cache (
    caller_entity_id    TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    caller_content_hash TEXT NOT NULL,
    model_id            TEXT NOT NULL,
    prompt_version      TEXT NOT NULL,
    result_json         TEXT NOT NULL,
    cost_usd            REAL NOT NULL DEFAULT 0.0,
    token_count         INTEGER NOT NULL DEFAULT 0,
    created_at          TEXT NOT NULL,
    last_accessed_at    TEXT NOT NULL,
    PRIMARY KEY (caller_entity_id, caller_content_hash, model_id, prompt_version)
);

CREATE TABLE entity_unresolved_call_sites (
    caller_entity_id    TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    caller_content_hash TEXT NOT NULL,
    site_key            TEXT NOT NULL,
    site_ordinal        INTEGER NOT NULL,
    source_file_id      TEXT REFERENCES entities(id),
    source_byte_start   INTEGER NOT NULL,
    source_byte_end     INTEGER NOT NULL,
    callee_expr         TEXT NOT NULL,
    created_at          TEXT NOT NULL,
    PRIMARY KEY (caller_entity_id, caller_content_hash, site_key)
);
CREATE INDEX ix_unresolved_call_sites_caller ON entity_unresolved_call_sites(caller_entity_id);
CREATE INDEX ix_unresolved_call_sites_expr ON entity_unresolved_call_sites(callee_expr);

CREATE TABLE runs (
    id           TEXT PRIMARY KEY,
    started_at   TEXT NOT NULL,
    completed_at TEXT,
    config       TEXT NOT NULL,
    stats        TEXT NOT NULL,
    status       TEXT NOT NULL CHECK (status IN ('running', 'skipped_no_plugins', 'completed', 'failed'))
);

CREATE VIRTUAL TABLE entity_fts USING fts5(
    entity_id UNINDEXED,
    name,
    short_name,
    summary_text,
    content_text,
    tokenize = 'porter unicode61'
);

CREATE TRIGGER entities_ai AFTER INSERT ON entities BEGIN
    INSERT INTO entity_fts (rowid, entity_id, name, short_name, summary_text, content_text)
    VALUES (new.rowid, new.id, new.name, new.short_name,
            COALESCE(json_extract(new.summary, '$.briefing.purpose'), ''), '');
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

ALTER TABLE entities ADD COLUMN scope_level TEXT
    GENERATED ALWAYS AS (json_extract(properties, '$.scope_level')) VIRTUAL;
ALTER TABLE entities ADD COLUMN scope_rank INTEGER
    GENERATED ALWAYS AS (
        CASE json_extract(properties, '$.scope_level')
            WHEN 'project' THEN 1
            WHEN 'subsystem' THEN 2
            WHEN 'package' THEN 3
            WHEN 'module' THEN 4
            WHEN 'class' THEN 5
            WHEN 'function' THEN 6
            ELSE NULL
        END
    ) VIRTUAL;
CREATE INDEX ix_entities_scope_rank ON entities(scope_rank) WHERE scope_rank IS NOT NULL;
ALTER TABLE entities ADD COLUMN git_churn_count INTEGER
    GENERATED ALWAYS AS (json_extract(properties, '$.git_churn_count')) VIRTUAL;
CREATE INDEX ix_entities_churn ON entities(git_churn_count) WHERE git_churn_count IS NOT NULL;

CREATE VIEW guidance_sheets AS
SELECT
    e.id AS id,
    e.name AS name,
    json_extract(e.properties, '$.scope_level') AS scope_level,
    e.scope_rank AS scope_rank,
    json_extract(e.properties, '$.scope.query_types') AS query_types,
    json_extract(e.properties, '$.scope.token_budget') AS token_budget,
    json_extract(e.properties, '$.match_rules') AS match_rules,
    json_extract(e.properties, '$.content') AS content,
    json_extract(e.properties, '$.expires') AS expires,
    json_extract(e.properties, '$.pinned') AS pinned,
    json_extract(e.properties, '$.provenance') AS provenance,
    (SELECT json_group_array(t.tag) FROM entity_tags t WHERE t.entity_id = e.id) AS tags
FROM entities e
WHERE e.kind = 'guidance';

INSERT INTO schema_migrations (version, name, applied_at)
VALUES (1, '0001_initial_schema', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));

COMMIT;
)SQL";
}

} // namespace quillmark::storage::schema
