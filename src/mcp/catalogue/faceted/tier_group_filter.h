// The tier and group filter of the taint-fact list: a row stays when its entity's stored blob
// spells both given filters (an absent filter always holds; an entity without a blob passes
// only when neither is given).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"

namespace quillmark::mcp::catalogue::faceted {

// The row and a copy of its blob (null when the entity has none), or nothing when dropped. The
// row's entity id is its member `id`.
std::optional<std::pair<base::Json, base::Json>> tier_group_filter(const base::Json& row,
                                                                   const std::map<std::string, base::Json>& blobs,
                                                                   std::optional<std::string_view> tier,
                                                                   std::optional<std::string_view> group);

} // namespace quillmark::mcp::catalogue::faceted
