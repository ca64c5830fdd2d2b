/*
 * Turns one stored finding into a JSON row for either list. Both renderers start from
 * shared_members, so a member added there appears in both lists, and then add the one member that
 * sets their list apart.
 */
#include "mcp/tools/inspection/finding_rows.h"

#include <cmath>

namespace quillmark::mcp::tools::inspection {

namespace {

base::Json shared_members(const storage::query::FindingPageRow& row) {
    base::Json confidence;
    // JSON has no NaN or infinity, so such a confidence keeps the null of a default-built value,
    // just like a missing one.
    if (row.confidence && std::isfinite(*row.confidence)) confidence = *row.confidence;
    return base::Json{{"confidence", std::move(confidence)},
                      {"created_at", base::optional_json(row.created_at)},
                      {"id", row.id},
                      {"kind", row.kind},
                      {"message", base::optional_json(row.message)},
                      {"rule_id", base::optional_json(row.rule_id)},
                      {"severity", row.severity},
                      {"status", row.status},
                      {"tool", base::optional_json(row.tool)}};
}

} // namespace

base::Json finding_row_json(const storage::query::FindingPageRow& row) {
    base::Json out = shared_members(row);
    base::Json related = base::Json::array();
    if (row.related_entities) {
        auto parsed = base::parse_json(*row.related_entities);
        // A parse failure keeps the empty array instead of failing the row. Text that does parse
        // is passed on whatever its JSON type, so the result is not forced to be an array.
        if (parsed.ok()) related = std::move(parsed).value();
    }
    out["related_entities"] = std::move(related);
    return out;
}

base::Json project_finding_row_json(const storage::query::FindingPageRow& row,
                                    const std::optional<storage::query::EntityLocation>& location,
                                    const std::optional<std::string>& sei) {
    base::Json out = shared_members(row);
    base::Json file;
    base::Json line;
    if (location) {
        file = base::optional_json(location->source_file_path);
        line = base::optional_json(location->source_line_start);
    }
    out["entity"] = base::Json{{"file", std::move(file)}, {"id", row.entity_id}, {"line", std::move(line)},
                               {"sei", base::optional_json(sei)}};
    return out;
}

} // namespace quillmark::mcp::tools::inspection
