// Filling a finding row from the fields that vary and the ones every run finding shares.
#include "analyze/run/finding_rows.h"

namespace quillmark::analyze::run {

// Takes the fields by value so that their texts can be moved into the row; the run id and
// timestamp are views and are copied. Nothing is checked here: the JSON members must already be
// valid text when they arrive.
storage::FindingRecord finding_row(FindingFields fields, std::string_view run_id, std::string_view timestamp) {
    storage::FindingRecord row;
    row.id = std::move(fields.id);
    row.tool = std::string(kFindingTool);
    row.tool_version = std::string(kFindingToolVersion);
    row.run_id = std::string(run_id);
    row.rule_id = std::move(fields.rule_id);
    row.kind = std::move(fields.kind);
    row.severity = std::move(fields.severity);
    row.confidence = fields.confidence;
    row.confidence_basis = std::move(fields.confidence_basis);
    row.entity_id = std::move(fields.entity_id);
    row.related_entities = std::move(fields.related_entities);
    row.message = std::move(fields.message);
    row.evidence = std::move(fields.evidence);
    row.properties = std::move(fields.properties);
    // Both support lists are stored as JSON text, so an empty list is written "[]" and not as an
    // empty string.
    row.supports = "[]";
    row.supported_by = "[]";
    row.created_at = std::string(timestamp);
    row.updated_at = std::string(timestamp);
    return row;
}

} // namespace quillmark::analyze::run
