// The building blocks of the tools' input schemas. Every shape that several tools share is
// built here and only here, so an `id`, a `limit` or a `confidence` reads the same in every
// schema; each call builds a fresh value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/json/json.h"

namespace quillmark::mcp {

// {"minLength": 1, "type": "string"}: every free-text argument, `id` and `scope` among them.
base::Json nonempty_string_schema();
// {"type": "boolean"}.
base::Json boolean_schema();
// {"minimum": min, "type": "integer"}, and "maximum" when given.
base::Json integer_schema(std::uint64_t minimum);
base::Json integer_schema(std::uint64_t minimum, std::uint64_t maximum);
// {"enum": [values in this order], "type": "string"}.
base::Json string_enum_schema(std::initializer_list<std::string_view> values);
// {"type": ["string", "null"]}: the paging cursor of the graph tools.
base::Json cursor_schema();
// `limit` of the graph tools (1 to 100) and of the catalogue queries (1 to 200).
base::Json graph_limit_schema();
base::Json catalogue_limit_schema();
// `offset` of the catalogue queries (0 or more).
base::Json offset_schema();
// `filter` of the findings tools: three string members and nothing else.
base::Json finding_filter_schema();

// The `confidence` property: resolved, ambiguous, inferred, with "resolved" the default.
base::Json tool_schema_confidence();

// A closed object schema: {"additionalProperties": false, "properties", "type": "object"}, with
// "required" only when a list is given (an empty list writes an empty array).
base::Json object_schema(base::Json properties);
base::Json object_schema(base::Json properties, std::initializer_list<std::string_view> required);

// The schema of a tool that takes no argument at all.
base::Json tool_schema_no_arguments();
// The schema of a tool whose only argument is a required entity `id`.
base::Json tool_schema_id_only();
// A paged catalogue list keyed by the given arguments (name, required): one property per key
// ("tier" and "group" take a string or an integer, the others non-empty text), then `scope`,
// `limit` and `offset`, and "required" with the required keys, written even when empty.
base::Json tool_schema_keyed_page(std::initializer_list<std::pair<std::string_view, bool>> keys);
// A scoped, paged shortcut: `scope`, `limit`, `offset` and, when asked for, `since`; nothing
// required.
base::Json tool_schema_scoped_page(bool with_since);

} // namespace quillmark::mcp
