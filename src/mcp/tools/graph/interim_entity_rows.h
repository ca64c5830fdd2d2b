// Interim: the entity row, the secret-like test and the file-scope test until the shared row
// builders land; this file goes when they do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

bool looks_high_entropy(std::string_view text);
bool is_file_scope_entity(const storage::EntityRecord& entity);
std::optional<std::string> entity_briefing_block_reason(const storage::EntityRecord& entity);
base::Json entity_json(storage::Connection& conn, const storage::EntityRecord& entity);

} // namespace quillmark::mcp
