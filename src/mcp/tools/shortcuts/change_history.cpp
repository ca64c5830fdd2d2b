/*
 * Answers two questions about change history, one from the index and one with a fixed reply. For
 * the churn ranking, the tool function checks the arguments before it asks for a pooled
 * connection; the ranked keys are then read, paged within the scope, and each returned row gets
 * its count back by id. The recent-change tool checks its arguments too, but opens no connection
 * and returns an empty list with a signal explaining why.
 */
#include "mcp/tools/shortcuts/change_history.h"

#include <unordered_map>

#include "mcp/tools/facets/entity_facets.h"
#include "mcp/tools/shared/paging/facet_keys.h"
#include "mcp/tools/shared/paging/scoped_page.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 200;

// `since`: absent or null is none; a string unchanged, its format never checked.
base::Result<base::Json> since_arg(const base::Json& arguments) {
    auto found = arguments.find("since");
    if (found == arguments.end() || found->is_null()) return base::Json(nullptr);
    if (!found->is_string()) return base::fail("since must be an ISO-8601 string or null");
    return *found;
}

} // namespace

base::Result<base::Json> high_churn_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                         const CatalogueScope& scope, PageArgs page) {
    // Held until the function returns, so the scope, the ranking and the page rows are read under
    // the same read scope.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const ResolvedScope resolved = QM_TRY(apply_scope(scope, conn));
    // The cap cuts the ranking before the scope is applied to it, and `ranked.truncated` carries
    // that cut into the page.
    auto ranked = QM_TRY(storage::query::top_churn_entity_keys(conn, facets::kFacetCandidateCap,
                                                               scope_needs_paths(resolved)));
    std::unordered_map<std::string, std::int64_t> churn;
    std::vector<storage::query::EntityKey> keys;
    keys.reserve(ranked.items.size());
    for (auto& [key, count] : ranked.items) {
        // The id has to be copied into the map before the next line moves the key away. Order
        // lives in `keys` alone; the unordered map is only looked up by id.
        churn.emplace(key.id, count);
        keys.push_back(std::move(key));
    }
    base::Json result =
        QM_TRY(page_with_scope_json(conn, project_root, keys, resolved, page.limit, page.offset, ranked.truncated));
    for (auto& row : result["entities"]) {
        if (!row.is_object()) continue;
        auto id = row.find("id");
        if (id == row.end() || !id->is_string()) continue;
        if (auto found = churn.find(id->get<std::string>()); found != churn.end()) row["git_churn_count"] = found->second;
    }
    // Tests the total and not the rows, so a page past the end of a ranking that has entries
    // carries no signal.
    if (result["page"]["total"] == 0) {
        insert_signal_key(result, signal_block("git_churn_count", "no entity carries git churn; the analyze pipeline "
                                                                  "does not populate git_churn_count in v1.0"));
    }
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_high_churn_list_tool(const ToolCall& call) {
    auto scope = parse_scope_arg(call.arguments);
    if (!scope.ok()) return ArgumentError{scope.error().message()};
    auto page = parse_page_args(call.arguments, kDefaultLimit, kMaxLimit);
    if (!page.ok()) return ArgumentError{page.error().message()};
    // The lambda below refers to this local and to the parsed arguments, so it has to run before
    // this function returns. Both `value()` calls rely on the `ok()` checks above.
    const std::filesystem::path root = call.server.project_root;
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return high_churn_list(conn, root, scope.value(), page.value());
    });
}

ToolOutcome entity_recent_change_list_tool(const ToolCall& call) {
    // The scope is checked and then has nothing to select: no change time is indexed.
    if (auto scope = parse_scope_arg(call.arguments); !scope.ok()) return ArgumentError{scope.error().message()};
    // Only the type matters: 5 is an argument error, while "yesterday" passes and is echoed in the
    // answer without filtering anything.
    auto since = since_arg(call.arguments);
    if (!since.ok()) return ArgumentError{since.error().message()};
    base::Json result{
        {"entities", base::Json::array()},
        {"page", page_block_json(0, 0, 0, 0)},
        {"signal", signal_block("git_change_time",
                                "Quillmark does not index a per-entity git change timestamp in v1.0; use index_diff "
                                "for repo-level freshness (HEAD vs last analyze)")},
        {"since", std::move(since).value()},
    };
    return ok_envelope_plain(std::move(result));
}

} // namespace quillmark::mcp::tools::shortcuts
