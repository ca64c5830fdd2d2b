// Builders of the entity-deletion and guidance-orphan facts; they format and compute nothing.
#include "analyze/deletion_facts.h"

#include <fmt/format.h>

namespace quillmark::analyze {

// Builds finding rows for deleted entities and for guidance sheets that still point at them. Both
// specific builders fill a FactFields and pass it through the common function here, which adds the
// constant columns, the run id and the timestamps. The fields are taken by value so that their
// strings can be moved into the row. Evidence arrives as JSON and is serialised here, whereas
// related entities must already be JSON array text.
storage::FindingRecord fact_finding(FactFields fields, std::string_view run_id, std::string_view timestamp) {
    storage::FindingRecord finding;
    finding.id = std::move(fields.id);
    finding.tool = "quillmark";
    finding.tool_version = "1.2.0";
    finding.run_id = std::string(run_id);
    finding.rule_id = std::move(fields.rule_id);
    finding.kind = "fact";
    finding.severity = std::move(fields.severity);
    finding.confidence = fields.confidence;
    finding.confidence_basis = std::move(fields.confidence_basis);
    finding.entity_id = std::move(fields.entity_id);
    finding.related_entities = std::move(fields.related_entities);
    finding.message = std::move(fields.message);
    finding.evidence = base::dump_compact(fields.evidence);
    finding.properties = "{}";
    finding.supports = "[]";
    finding.supported_by = "[]";
    finding.created_at = std::string(timestamp);
    finding.updated_at = std::string(timestamp);
    return finding;
}

storage::FindingRecord entity_deleted_finding(std::string_view locator, std::string_view run_id,
                                              std::string_view timestamp) {
    // The confidence is not set in either builder, so both facts keep the default of 1.0.
    FactFields fields;
    fields.id = fmt::format("core:finding:entity-deleted:{}", locator);
    fields.rule_id = "QKRN-FACT-ENTITY-DELETED";
    fields.severity = "INFO";
    fields.confidence_basis = "entity absent from current run's locator set";
    fields.entity_id = std::string(locator);
    // Set explicitly because the field defaults to an empty string, which is not JSON array text.
    fields.related_entities = "[]";
    fields.message = fmt::format("Entity {} was deleted since the prior analyze run", locator);
    fields.evidence = base::Json{{"deleted_entity_id", std::string(locator)}};
    return fact_finding(std::move(fields), run_id, timestamp);
}

storage::FindingRecord guidance_orphan_finding(std::string_view sheet_id, std::string_view locator,
                                               std::string_view run_id, std::string_view timestamp) {
    FactFields fields;
    // Both the sheet and the locator are in the id, so a sheet pointing at two deleted entities
    // gets two separate facts.
    fields.id = fmt::format("core:finding:guidance-orphan:{}:{}", sheet_id, locator);
    fields.rule_id = "QKRN-FACT-GUIDANCE-ORPHAN";
    fields.severity = "WARN";
    fields.confidence_basis = "guidance sheet target deleted";
    // The fact belongs to the sheet; the deleted entity appears as its related entity and in the
    // evidence.
    fields.entity_id = std::string(sheet_id);
    // A single locator is still wrapped in an array, so that locator x is written as ["x"].
    fields.related_entities = base::dump_compact(base::Json::array({std::string(locator)}));
    fields.message = fmt::format("Guidance sheet {} points at deleted entity {}", sheet_id, locator);
    fields.evidence = base::Json{{"deleted_entity_id", std::string(locator)}, {"guidance_id", std::string(sheet_id)}};
    return fact_finding(std::move(fields), run_id, timestamp);
}

} // namespace quillmark::analyze
