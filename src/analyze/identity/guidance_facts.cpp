// Builders of the guidance-expired and guidance-churn-stale facts.
#include "analyze/identity/guidance_facts.h"

#include <fmt/format.h>

#include "analyze/run/finding_rows.h"
#include "base/json/json.h"

namespace quillmark::analyze::identity {

// Formats the findings for guidance sheets that have expired or cover busy code, and picks the
// right one for a scan hit. staleness_finding reads the kind of a StalenessHit and passes the
// fields that kind uses to one of the two builders, which fill run::FindingFields and finish
// through run::finding_row. The ids name only the fact and the sheet, so a sheet keeps the same id
// per fact from run to run.
storage::FindingRecord guidance_expired_finding(std::string_view sheet_id, std::string_view run_id,
                                                std::string_view timestamp) {
    run::FindingFields fields;
    fields.id = fmt::format("core:finding:guidance-expired:{}", sheet_id);
    fields.rule_id = "QKRN-FACT-GUIDANCE-EXPIRED";
    fields.severity = "INFO";
    fields.confidence_basis = "guidance sheet past its `expires`";
    fields.entity_id = std::string(sheet_id);
    fields.message = fmt::format("Guidance sheet {} is past its `expires` instant", sheet_id);
    fields.evidence = base::dump_compact(base::Json{{"guidance_id", std::string(sheet_id)}});
    return run::finding_row(std::move(fields), run_id, timestamp);
}

storage::FindingRecord guidance_churn_stale_finding(std::string_view sheet_id, std::int64_t aggregate_churn,
                                                    const std::vector<std::string>& matched_entities,
                                                    std::string_view run_id, std::string_view timestamp) {
    run::FindingFields fields;
    fields.id = fmt::format("core:finding:guidance-churn-stale:{}", sheet_id);
    fields.rule_id = "QKRN-FACT-GUIDANCE-CHURN-STALE";
    fields.severity = "WARN";
    fields.confidence = 0.7;
    fields.confidence_basis = "heuristic";
    fields.entity_id = std::string(sheet_id);
    // The ids are written in the order given, so the text is stable between runs only if the
    // caller passes them sorted, as the scan does.
    fields.related_entities = base::dump_compact(base::Json(matched_entities));
    fields.message = fmt::format("Guidance sheet {} covers high-churn code (aggregate git_churn_count = {})", sheet_id,
                                 aggregate_churn);
    base::Json evidence = base::Json::object();
    evidence["aggregate_git_churn_count"] = aggregate_churn;
    evidence["guidance_id"] = std::string(sheet_id);
    evidence["matched_entities"] = matched_entities;
    fields.evidence = base::dump_compact(evidence);
    return run::finding_row(std::move(fields), run_id, timestamp);
}

storage::FindingRecord staleness_finding(const StalenessHit& hit, std::string_view run_id, std::string_view timestamp) {
    // An expired hit has an empty entity list and zero churn, so only its sheet id is used. Every
    // other kind falls through to churn-stale, so a new Kind needs its own branch here.
    if (hit.kind == StalenessHit::Kind::Expired) return guidance_expired_finding(hit.sheet_id, run_id, timestamp);
    return guidance_churn_stale_finding(hit.sheet_id, hit.aggregate_churn, hit.matched_entities, run_id, timestamp);
}

} // namespace quillmark::analyze::identity
