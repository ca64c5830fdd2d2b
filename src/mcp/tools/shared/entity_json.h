// The entity row every graph tool shows: the full row of an entity that may be briefed, the
// reduced row of one blocked from briefings, the compact row without lookups, and the answer a
// tool gives instead of its result when its subject entity is blocked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// True when a segment of `text` between ":" and "." separators is at least 20 bytes long and
// its byte entropy reaches 4.5 bits: long random tokens, never hex digests.
bool looks_high_entropy(std::string_view text);

// A top-level entity of its file (not of the core plug-in): hung directly under its core file
// entity, or a parentless module with a source path and both line bounds.
bool is_file_scope_entity(const storage::EntityRecord& entity);

// The `briefing_blocked` text of the properties; "malformed_properties_json" when they are not
// JSON; nothing when the entity may be briefed.
std::optional<std::string> entity_briefing_block_reason(const storage::EntityRecord& entity);

// The properties as a JSON value; the store writes only JSON, and anything else reads as null.
base::Json entity_properties_value(const storage::EntityRecord& entity);

// {content_hash, id, kind, name, short_name, source_file_path, source_line_end,
// source_line_start}: no lookups, nothing redacted.
base::Json entity_brief_json(const storage::EntityRecord& entity);

// The compact row plus `sei` (alive binding, else null) and `tags` (ascending; [] when they
// cannot be read); for a blocked entity the reduced row with `briefing_blocked`, `sei` null, no
// `tags`, and id, name and short name null where they look like secrets. Never fails.
base::Json entity_json(storage::Connection& conn, const storage::EntityRecord& entity);

// The entity_json rows of `entities`, in order, with one SEI and one tag read for all of them
// instead of two per row.
std::vector<base::Json> entity_rows_json(storage::Connection& conn,
                                         const std::vector<const storage::EntityRecord*>& entities);

// What to do about a block: the scanner-coverage text for "unscanned_source", else the
// secret-scan text.
std::string_view briefing_remediation(std::string_view reason);

// The ok envelope {available: false, briefing_blocked, remediation} for a blocked subject.
base::Json briefing_blocked_result(std::string_view reason);

} // namespace quillmark::mcp
