/*
 * Answers two paged queries over stored findings, one bound to a single entity and one to the
 * whole project, and wraps each page in an ok envelope. A tool function checks its arguments first
 * and stops at the first bad one with an ArgumentError, so bad input never reaches the pooled
 * read. The body function it then hands over opens a read scope before its queries, which keeps
 * the total and the rows on one state of the database. Both bodies render their rows into an array
 * and pass it to finding_list_result, so the two answers share one shape.
 */
#include "mcp/tools/inspection/finding_lists.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "mcp/tools/inspection/finding_rows.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::inspection {

namespace {

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 200;

storage::query::PageWindow window_of(const PageArgs& page) { return {page.limit, page.offset}; }

base::Json finding_list_result(base::Json findings, const FindingFilter& filter, const PageArgs& page,
                               std::uint64_t total) {
    // The count has to be taken before `findings` is moved into the object below, since a
    // moved-from array no longer tells how many rows were returned.
    const auto returned = static_cast<std::uint64_t>(findings.size());
    return base::Json{{"filter", finding_filter_json(filter)},
                      {"findings", std::move(findings)},
                      {"page", page_block_json(total, page.offset, page.limit, returned)},
                      {"scan_truncated", false}};
}

} // namespace

base::Result<base::Json> entity_findings_body(storage::Connection& conn, std::string_view id,
                                              const FindingFilter& filter, const PageArgs& page) {
    const auto scope = QM_TRY(storage::ReadScope::open(conn));
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!entity) return entity_not_found_envelope(id);
    // Queries go by the resolved entity's id, because `id` may be an SEI. The total covers all
    // matches and the page only its window, so both need the same filter: 130 matches with limit
    // 50 and offset 100 give total 130 and returned 30.
    const std::uint64_t total = QM_TRY(storage::query::count_entity_findings(conn, entity->id, filter));
    const auto rows = QM_TRY(storage::query::entity_findings_page(conn, entity->id, filter, window_of(page)));
    base::Json findings = base::Json::array();
    for (const auto& row : rows) findings.push_back(finding_row_json(row));
    base::Json result = finding_list_result(std::move(findings), filter, page, total);
    result["entity"] = entity_json(conn, *entity);
    return ok_envelope_plain(std::move(result));
}

base::Result<base::Json> project_findings_body(storage::Connection& conn, const FindingFilter& filter,
                                               const PageArgs& page) {
    const auto scope = QM_TRY(storage::ReadScope::open(conn));
    const auto [total, rows] = QM_TRY(storage::query::project_finding_page(conn, filter, window_of(page)));
    std::vector<std::string> entity_ids;
    entity_ids.reserve(rows.size());
    for (const auto& row : rows) entity_ids.push_back(row.entity_id);
    const auto locations = QM_TRY(storage::query::entity_locations_by_ids(conn, entity_ids));
    // An SEI that cannot be read is shown as null rather than failing the page.
    auto sei_lookup = storage::sei::alive_seis_for_locators(conn, entity_ids);
    // After a failed lookup the map is empty, so the search below misses for each row and `sei`
    // stays null.
    const std::unordered_map<std::string, std::string> seis =
        sei_lookup.ok() ? std::move(sei_lookup).value() : std::unordered_map<std::string, std::string>{};
    base::Json findings = base::Json::array();
    for (const auto& row : rows) {
        std::optional<storage::query::EntityLocation> location;
        // Both lookups go by entity id, so several findings on one entity find the same entry, and
        // a miss leaves the optional empty instead of dropping the finding.
        if (auto found = locations.find(row.entity_id); found != locations.end()) location = found->second;
        std::optional<std::string> sei;
        if (auto found = seis.find(row.entity_id); found != seis.end()) sei = found->second;
        findings.push_back(project_finding_row_json(row, location, sei));
    }
    return ok_envelope_plain(finding_list_result(std::move(findings), filter, page, total));
}

ToolOutcome entity_finding_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto filter = parse_finding_filter(call.arguments);
    if (!filter.ok()) return ArgumentError{filter.error().message()};
    auto page = parse_page_args(call.arguments, kDefaultLimit, kMaxLimit);
    if (!page.ok()) return ArgumentError{page.error().message()};
    // The lambda holds its own copies of the id, filter and page, so the body does not depend on
    // the parsed results local to this function.
    return pooled_read_envelope(call, [id = std::string(id.value()), filter = filter.value(),
                                       page = page.value()](storage::Connection& conn) {
        return entity_findings_body(conn, id, filter, page);
    });
}

ToolOutcome project_finding_list_tool(const ToolCall& call) {
    auto filter = parse_finding_filter(call.arguments);
    if (!filter.ok()) return ArgumentError{filter.error().message()};
    auto page = parse_page_args(call.arguments, kDefaultLimit, kMaxLimit);
    if (!page.ok()) return ArgumentError{page.error().message()};
    return pooled_read_envelope(call, [filter = filter.value(), page = page.value()](storage::Connection& conn) {
        return project_findings_body(conn, filter, page);
    });
}

} // namespace quillmark::mcp::tools::inspection
