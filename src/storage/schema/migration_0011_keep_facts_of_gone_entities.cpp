// Migration 11: findings and taint facts outlive the entity they name. A run takes the entities
// it no longer yields out of the graph after recording their deletion findings, and a taint fact
// stays findable by its SEI after its entity was renamed; a cascade from `entities` would delete
// both. The two tables are rebuilt without that reference and with their rows and indexes as
// they were; the writer refuses a new row for an entity that does not exist instead.
#include "storage/schema/migrations.h"

namespace quillmark::storage::schema {

std::string_view migration_0011_keep_facts_of_gone_entities() {
    return R"SQL(BEGIN;

CREATE TABLE findings_kept (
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
    entity_id          TEXT NOT NULL,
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
INSERT INTO findings_kept SELECT id, tool, tool_version, run_id, rule_id, kind, severity, confidence,
    confidence_basis, entity_id, related_entities, message, evidence, properties, supports, supported_by, status,
    suppression_reason, brindlet_issue_id, created_at, updated_at FROM findings;
DROP TABLE findings;
ALTER TABLE findings_kept RENAME TO findings;
CREATE INDEX ix_findings_entity ON findings(entity_id);
CREATE INDEX ix_findings_rule ON findings(rule_id);
CREATE INDEX ix_findings_tool_rule ON findings(tool, rule_id);
CREATE INDEX ix_findings_run ON findings(run_id);
CREATE INDEX ix_findings_status ON findings(status);

CREATE TABLE tarnwick_taint_facts_kept (
    entity_id               TEXT PRIMARY KEY,
    tarnwick_json           TEXT NOT NULL,
    scan_id                 TEXT,
    content_hash_at_compute TEXT,
    updated_at              TEXT NOT NULL,
    sei                     TEXT
);
INSERT INTO tarnwick_taint_facts_kept SELECT entity_id, tarnwick_json, scan_id, content_hash_at_compute, updated_at,
    sei FROM tarnwick_taint_facts;
DROP TABLE tarnwick_taint_facts;
ALTER TABLE tarnwick_taint_facts_kept RENAME TO tarnwick_taint_facts;
CREATE INDEX ix_tarnwick_taint_sei ON tarnwick_taint_facts(sei) WHERE sei IS NOT NULL;

INSERT INTO schema_migrations (version, name, applied_at)
VALUES (11, '0011_keep_facts_of_gone_entities', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
COMMIT;
)SQL";
}

} // namespace quillmark::storage::schema
