// The evidence block of entity_at: why a line matched its entity, the entities that contain it,
// the entity's definition sub-ranges, the equal-span alternatives and the index's freshness.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "mcp/tools/status/project_snapshot.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// The definition lines a plug-in recorded under properties.definition; each absent unless a
// JSON integer.
struct DefinitionRanges {
    std::optional<std::int64_t> decl_line;
    std::optional<std::int64_t> body_line_start;
    std::optional<std::int64_t> decorator_line_start;
    std::optional<std::int64_t> decorator_line_end;
};
DefinitionRanges entity_line_ranges(std::string_view properties);

// "containing_range", "decorator_range", "declaration" or "body_range" for `line`.
std::string_view entity_at_match_reason(const storage::EntityRecord& entity, std::int64_t line);

// The whole evidence block. `ancestors` are nearest first; `candidates` begin with the chosen
// entity. Never fails.
base::Json entity_at_result(storage::Connection& conn, std::optional<std::int64_t> query_line,
                            const std::optional<storage::EntityRecord>& chosen,
                            const std::vector<storage::EntityRecord>& candidates,
                            const std::vector<storage::EntityRecord>& ancestors,
                            const tools::status::ProjectSnapshot& snapshot);

} // namespace quillmark::mcp
