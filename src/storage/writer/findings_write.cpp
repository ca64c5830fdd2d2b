// The finding upsert shared by InsertFinding and PersistPostRunFinding.
#include "storage/writer/findings_write.h"

namespace quillmark::storage::writer {

namespace {

// A finding stays when its entity leaves the graph, so the schema no longer ties the two; the
// checked form writes a finding only for an entity that exists (no row written otherwise).
constexpr std::string_view kUpsertFinding =
    "INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, confidence, confidence_basis, "
    "entity_id, related_entities, message, evidence, properties, supports, supported_by, status, suppression_reason, "
    "brindlet_issue_id, created_at, updated_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, 'open', NULL, NULL, ?17, ?18 WHERE ?19 OR EXISTS (SELECT 1 FROM entities WHERE id = ?10) ON "
    "CONFLICT(id) DO UPDATE SET tool = excluded.tool, tool_version = "
    "excluded.tool_version, run_id = excluded.run_id, rule_id = excluded.rule_id, kind = excluded.kind, severity = "
    "excluded.severity, confidence = excluded.confidence, confidence_basis = excluded.confidence_basis, entity_id = "
    "excluded.entity_id, related_entities = excluded.related_entities, message = excluded.message, evidence = "
    "excluded.evidence, properties = excluded.properties, supports = excluded.supports, supported_by = "
    "excluded.supported_by, updated_at = excluded.updated_at";

} // namespace

Result<void> upsert_finding(Connection& conn, const FindingRecord& f, FindingEntity entity) {
    auto stmt = QM_TRY(conn.prepare_cached(kUpsertFinding));
    const std::int64_t may_be_gone = entity == FindingEntity::MayBeGone ? 1 : 0;
    QM_TRY(stmt->bind_all(f.id, f.tool, f.tool_version, f.run_id, f.rule_id, f.kind, f.severity, f.confidence,
                          f.confidence_basis, f.entity_id, f.related_entities, f.message, f.evidence, f.properties,
                          f.supports, f.supported_by, f.created_at, f.updated_at, may_be_gone));
    if (QM_TRY(stmt->execute()) == 0) return foreign_key_violation();
    return base::ok();
}

} // namespace quillmark::storage::writer
