// The reads behind the guidance list of one entity: the sheets with an explicit `guides` edge to
// it, and the guidance sheets themselves, in id order so that a capped scan always keeps the
// same sheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

// One guidance sheet with the members of its properties that the list uses.
struct GuidanceSheetRow {
    std::string id;
    std::string name;
    std::optional<std::string> scope_level;
    std::optional<std::int64_t> scope_rank;
    std::optional<base::Json> match_rules; // only when the stored member is a JSON array
    std::optional<std::string> content;
    std::optional<std::string> expires;
    std::optional<bool> pinned;
    std::optional<std::string> provenance;
    std::optional<std::string> authored_at;
};

// The `from_id` of every `guides` edge that ends at `entity_id`.
Result<std::set<std::string>> guides_edge_sources(Connection& conn, std::string_view entity_id);

// Up to `limit` guidance sheets by id; `truncated` when another one exists. A member of the
// wrong type is a conversion error.
Result<Capped<GuidanceSheetRow>> guidance_sheets(Connection& conn, std::size_t limit);

} // namespace quillmark::storage::query
