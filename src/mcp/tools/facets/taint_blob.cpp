/*
 * Turns a stored fact's text into JSON without failing on bad input: unparsable text becomes a
 * JSON string, which has no members and so fails a given filter.
 */
#include "mcp/tools/facets/taint_blob.h"

#include "mcp/tools/facets/field_match.h"

namespace quillmark::mcp::tools::facets {

base::Json parsed_taint_blob(const std::string& text) {
    auto parsed = base::parse_json(text);
    if (parsed.ok()) return std::move(parsed).value();
    return base::Json(text);
}

bool taint_blob_matches(const base::Json& blob, std::optional<std::string_view> tier,
                        std::optional<std::string_view> group) {
    return json_field_equals(blob, "tier", tier) && json_field_equals(blob, "group", group);
}

} // namespace quillmark::mcp::tools::facets
