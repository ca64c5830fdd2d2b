// A page of entity rows under a scope: the candidates a tool read, in its order, kept when the
// scope holds them, then paged and rendered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/json.h"
#include "mcp/catalogue/scope/catalogue_scope.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::catalogue {

// {"entities", "page", "scope_truncated", "scan_truncated"}; the tool adds its own members.
base::Json page_with_scope_json(storage::Connection& conn, const std::filesystem::path& project_root,
                                const std::vector<storage::EntityRecord>& candidates, const ResolvedScope& scope,
                                std::uint64_t limit, std::uint64_t offset, bool scan_truncated);

} // namespace quillmark::mcp::catalogue
