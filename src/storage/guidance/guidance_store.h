// Writing, reading, listing and deleting guidance sheets directly on a connection (never
// through the writer actor); every refusal is an InvalidQuery error of the store.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "storage/guidance/guidance_sheet.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

// The id rule tested before every write: the prefix, a name after it, and only ASCII letters,
// digits, ".", "-" and "_" in that name.
Result<void> validate_guidance_id(std::string_view id);

// Inserts a new sheet; an id that exists already (of any kind) is refused.
Result<void> create_guidance_sheet(Connection& conn, const NewGuidanceSheet& sheet);
// Inserts, or replaces name, short name and properties of an existing sheet (created_at, tags
// and edges stay). A row of another kind under the id is left untouched.
Result<void> upsert_guidance_sheet(Connection& conn, const NewGuidanceSheet& sheet);

Result<std::optional<GuidanceSheet>> get_guidance_sheet(Connection& conn, std::string_view id);
// Every sheet, by scope rank (none last), then authored_at (none first), then id.
Result<std::vector<GuidanceSheet>> list_guidance_sheets(Connection& conn);
// True when a sheet was deleted; the schema's cascades take its tags, edges and cache rows.
Result<bool> delete_guidance_sheet(Connection& conn, std::string_view id);

// One row of "id, name, short_name, scope_level, properties, scope_rank, created_at,
// updated_at"; a properties text that is not JSON is kept under "_raw".
Result<GuidanceSheet> decode_guidance_sheet_row(const Statement& row);

} // namespace quillmark::storage::guidance
