// The body of entity_call_site_list: the source sites behind the calls and references edges of one entity
// and the unresolved call sites on the same side, each checked against the file on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

enum class CallSiteRole { Caller, Callee };
enum class CallSiteKind { Both, Calls, References };
enum class CallSitePathFilter { All, Production, Test };

struct CallSiteQuery {
    CallSiteRole role = CallSiteRole::Caller;
    CallSiteKind kind = CallSiteKind::Both;
    storage::EdgeConfidence ceiling = storage::EdgeConfidence::Resolved;
    CallSitePathFilter path = CallSitePathFilter::All;
};

// A test file by its path: a "/tests/" or "/test/" directory, a "test_" file name prefix, a
// "_test.py" suffix, or conftest.py; backslashes count as slashes, ASCII case is ignored.
bool is_test_path(std::string_view path);

// The list for the entity `entity_id`; nothing when it is not in the index.
storage::Result<std::optional<base::Json>> build_call_site_list(storage::Connection& conn, std::string_view entity_id,
                                                                const CallSiteQuery& query,
                                                                const std::filesystem::path& project_root);

// The same for an entity id or SEI.
storage::Result<std::optional<base::Json>> call_site_list_query(storage::Connection& conn, std::string_view reference,
                                                                const CallSiteQuery& query,
                                                                const std::filesystem::path& project_root);

} // namespace quillmark::mcp::tools::graph
