// Reading entity rows back into EntityRecord: the shared column list, the strict row decoder,
// the capped collector of the entity lists, and the escape for text placed in a LIKE pattern.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/query/query_support.h"
#include "storage/records.h"

namespace quillmark::storage::query {

// The fifteen entity columns every whole-row query selects, in EntityRecord order.
inline constexpr std::string_view kEntityColumns =
    "id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, source_byte_start, "
    "source_byte_end, source_line_start, source_line_end, properties, content_hash, summary";

// The same list with every column qualified by "e.".
inline constexpr std::string_view kEntityColumnsQualified =
    "e.id, e.plugin_id, e.kind, e.name, e.short_name, e.parent_id, e.source_file_id, e.source_file_path, "
    "e.source_byte_start, e.source_byte_end, e.source_line_start, e.source_line_end, e.properties, "
    "e.content_hash, e.summary";

// Decodes columns `first` to `first + 14` of the current row. Texts must be valid UTF-8 TEXT,
// integers INTEGER; NULL only where the field is optional.
Result<EntityRecord> entity_from_row(const Statement& row, int first = 0);

// Steps `stmt` to its end, decoding every row.
Result<std::vector<EntityRecord>> collect_entities(Statement& stmt);

// A backslash before every "%", "_" and backslash, for a LIKE that declares ESCAPE '\'.
std::string escape_like(std::string_view text);

} // namespace quillmark::storage::query
