// The paged finding reads of the catalogue: one entity's findings or the whole project's, newest
// first, then by id, narrowed by kind, severity and status (exact stored values), with the
// count the page is cut from; and where the anchoring entities of a page sit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// Each present value must equal the stored column; an absent one does not narrow.
struct FindingPageFilter {
    std::optional<std::string> kind;
    std::optional<std::string> severity;
    std::optional<std::string> status;
};

// One finding as the catalogue shows it; `related_entities` is the stored JSON text.
struct FindingPageRow {
    std::string id;
    std::optional<std::string> tool;
    std::optional<std::string> rule_id;
    std::string kind;
    std::string severity;
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> related_entities;
    std::optional<double> confidence;
    std::optional<std::string> created_at;
    std::string entity_id;

    bool operator==(const FindingPageRow&) const = default;
};

// Where an entity's source starts.
struct EntityLocation {
    std::optional<std::string> source_file_path;
    std::optional<std::int64_t> source_line_start;

    bool operator==(const EntityLocation&) const = default;
};

// A page window: `limit` rows after skipping `offset`. Values above the largest signed 64-bit
// integer are bound as that integer.
struct PageWindow {
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
};

Result<std::uint64_t> count_entity_findings(Connection& conn, std::string_view entity_id,
                                            const FindingPageFilter& filter);
Result<std::vector<FindingPageRow>> entity_findings_page(Connection& conn, std::string_view entity_id,
                                                         const FindingPageFilter& filter, PageWindow window);

Result<std::uint64_t> count_project_findings(Connection& conn, const FindingPageFilter& filter);
// Cut from `findings` alone, so a finding whose entity row is gone keeps its place in the page.
Result<std::vector<FindingPageRow>> project_findings_page(Connection& conn, const FindingPageFilter& filter,
                                                          PageWindow window);

struct ProjectFindingPage {
    std::uint64_t total = 0;
    std::vector<FindingPageRow> rows;
};

// The count and the page of project_findings_page in one snapshot. While the index stands
// unchanged they come from the connection's own sorted copy of the finding order (built on the
// second call that sees the same index); otherwise, or where that copy cannot be built, from the
// two reads above.
Result<ProjectFindingPage> project_finding_page(Connection& conn, const FindingPageFilter& filter, PageWindow window);

// The location of each id that names an entity row, 500 ids per statement; an empty list runs
// nothing.
Result<std::map<std::string, EntityLocation>> entity_locations_by_ids(Connection& conn,
                                                                      const std::vector<std::string>& ids);

} // namespace quillmark::storage::query
