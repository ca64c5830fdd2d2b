/*
 * Joins one row to its entity's stored taint blob through the row's id and leaves it to
 * taint_blob_matches whether the pair is kept.
 */
#include "mcp/catalogue/faceted/tier_group_filter.h"

#include "mcp/catalogue/faceted/taint_blob.h"

namespace quillmark::mcp::catalogue::faceted {

std::optional<std::pair<base::Json, base::Json>> tier_group_filter(const base::Json& row,
                                                                   const std::map<std::string, base::Json>& blobs,
                                                                   std::optional<std::string_view> tier,
                                                                   std::optional<std::string_view> group) {
    // Stays null when the id is missing, not a string or not in the map; the match is still asked,
    // so a missing blob is judged by the same rule.
    base::Json blob;
    auto id = row.find("id");
    if (id != row.end() && id->is_string()) {
        auto found = blobs.find(id->get_ref<const std::string&>());
        if (found != blobs.end()) blob = found->second;
    }
    if (!taint_blob_matches(blob, tier, group)) return std::nullopt;
    // The blob is already a local copy, so it can be moved out; the row is const and is copied.
    return std::pair<base::Json, base::Json>(row, std::move(blob));
}

} // namespace quillmark::mcp::catalogue::faceted
