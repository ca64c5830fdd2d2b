// entity_relation_list: the declared relations of one entity (inherits_from, decorates,
// implements, derives), incoming, outgoing or both, each with the anchor of its declaration
// checked against the file on disk, paged by a plain offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

enum class RelationDirection { In, Out, Both };

struct RelationsRequest {
    std::string id; // the entity's current id, resolved before the body runs
    std::optional<std::string> kind;
    std::uint64_t offset = 0;
    std::uint64_t limit = 50;
    RelationDirection direction = RelationDirection::Both;
    storage::EdgeConfidence confidence = storage::EdgeConfidence::Resolved;
    std::filesystem::path project_root; // anchors read files inside it only
};

// The finished envelope: ok with {"direction", "entity", "filters", "next_cursor", "relations",
// "truncated"}, the briefing-blocked result for a blocked entity, or entity-not-found when the
// entity vanished after it was resolved. A storage failure ends the call with no partial page.
base::Result<base::Json> relations(storage::Connection& conn, const RelationsRequest& request);

ToolOutcome entity_relation_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
