// Builders of the entity-deletion and guidance-orphan facts; they format and compute nothing.
#include "analyze/identity/deletion_facts.h"

#include <fmt/format.h>

#include "analyze/run/finding_rows.h"
#include "base/json/json.h"

namespace quillmark::analyze::identity {

// Shapes the outcome of an entity deletion into finding records. Each builder fills a
// run::FindingFields and hands it, with the run id and timestamp, to run::finding_row, which makes
// the record. The ids hold neither run id nor time, so the same deletion reported by a later run
// gets the same id.
storage::FindingRecord entity_deleted_finding(std::string_view locator, std::string_view run_id,
                                              std::string_view timestamp) {
    run::FindingFields fields;
    fields.id = fmt::format("core:finding:entity-deleted:{}", locator);
    fields.rule_id = "QKRN-FACT-ENTITY-DELETED";
    fields.severity = "INFO";
    fields.confidence_basis = "entity absent from current run's locator set";
    fields.entity_id = std::string(locator);
    fields.message = fmt::format("Entity {} was deleted since the prior analyze run", locator);
    fields.evidence = base::dump_compact(base::Json{{"deleted_entity_id", std::string(locator)}});
    return run::finding_row(std::move(fields), run_id, timestamp);
}

storage::FindingRecord guidance_orphan_finding(std::string_view sheet_id, std::string_view locator,
                                               std::string_view run_id, std::string_view timestamp) {
    run::FindingFields fields;
    // Sheet and locator are both part of the id, so a sheet that points at two deleted entities
    // yields two findings with different ids.
    fields.id = fmt::format("core:finding:guidance-orphan:{}:{}", sheet_id, locator);
    fields.rule_id = "QKRN-FACT-GUIDANCE-ORPHAN";
    fields.severity = "WARN";
    fields.confidence_basis = "guidance sheet target deleted";
    // The finding belongs to the sheet; the deleted entity goes into related_entities, as a JSON
    // array of one.
    fields.entity_id = std::string(sheet_id);
    fields.related_entities = base::dump_compact(base::Json::array({std::string(locator)}));
    fields.message = fmt::format("Guidance sheet {} points at deleted entity {}", sheet_id, locator);
    fields.evidence =
        base::dump_compact(base::Json{{"deleted_entity_id", std::string(locator)}, {"guidance_id", std::string(sheet_id)}});
    return run::finding_row(std::move(fields), run_id, timestamp);
}

} // namespace quillmark::analyze::identity
