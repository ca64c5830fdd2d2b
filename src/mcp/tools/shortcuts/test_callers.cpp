/*
 * Lists the direct callers of one entity that carry the test tag. The handler checks the arguments
 * and runs list_test_callers on a pooled connection; that function resolves the id, gathers the
 * resolved callers, lets test_callers_query keep the tagged ones and loads one page of them. Sets
 * between the steps drop duplicates and fix the order before paging, so an offset counts distinct
 * callers.
 */
#include "mcp/tools/shortcuts/test_callers.h"

#include <vector>

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

// The statement is built from a count because an IN list needs one placeholder for each id bound
// to it.
std::string test_tag_sql(std::size_t count) {
    return "SELECT entity_id FROM entity_tags WHERE tag = 'test' AND entity_id IN (" +
           storage::query::placeholders(count) + ")";
}

} // namespace

base::Result<std::set<std::string>> test_callers_query(storage::Connection& conn, const std::set<std::string>& ids) {
    std::set<std::string> out;
    const std::vector<std::string> list(ids.begin(), ids.end());
    QM_TRY(storage::query::for_each_in_list_row(conn, &test_tag_sql, list,
                                                [&](const storage::Statement& row) -> base::Result<void> {
                                                    out.insert(QM_TRY(storage::query::read_text(row, 0)));
                                                    return base::ok();
                                                }));
    return out;
}

base::Result<base::Json> list_test_callers(storage::Connection& conn, const std::string& id, PageArgs page) {
    // Opened before the first query and held until the return, so the entity, its edges, the tags
    // and the rows come from one state of the index.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    // An unknown id is a successful result that holds an envelope, unlike a failed query, which
    // leaves through QM_TRY.
    if (!entity) return entity_not_found_envelope(id);
    std::set<std::string> callers;
    // Two edges from the same caller collapse into one set entry.
    for (auto& edge : QM_TRY(storage::query::callers_of(conn, entity->id, storage::EdgeConfidence::Resolved)))
        callers.insert(std::move(edge.from_id));
    const auto tagged = QM_TRY(test_callers_query(conn, callers));
    // A set iterates in byte order of the ids, which is the order of the rows.
    const std::vector<std::string> sorted(tagged.begin(), tagged.end());
    auto shown = QM_TRY(entity_window(conn, sorted, RowWindow{page.offset, page.limit}));
    base::Json block = page_block_json(shown.existing, page.offset, page.limit, shown.entities.size());
    base::Json tests = base::Json::array();
    for (auto& row : shown.entities) tests.push_back(std::move(row));
    base::Json result{{"entity", entity_json(conn, *entity)}, {"page", std::move(block)}, {"tests", std::move(tests)}};
    // The signal depends on the total and not on the page: with 3 tagged callers and offset 10,
    // `tests` is empty but no signal is added.
    if (shown.existing == 0) {
        result["signal"] = signal_block(
            "entity_tags", "no test-tagged caller found in this index, so this is not a guarantee the entity is untested");
    }
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_test_caller_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto page = parse_page_args(call.arguments, 50, 200);
    if (!page.ok()) return ArgumentError{page.error().message()};
    const std::string text(id.value());
    return pooled_read_envelope(call, [&](storage::Connection& conn) { return list_test_callers(conn, text, page.value()); });
}

} // namespace quillmark::mcp::tools::shortcuts
