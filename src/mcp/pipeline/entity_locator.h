// The resolution of the `id` a graph tool was sent (an entity id, or an SEI token followed
// through its alive binding) to the entity's current id, as its own pooled read before the
// tool's body runs on a second connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// On a pooled connection: the found entity's id, nothing, or the storage failure.
base::Result<std::optional<std::string>> resolve_entity_locator_task(storage::Connection& conn,
                                                                     std::string_view reference);

// resolve_entity_locator_task on a connection of the session's pool; a pool failure (no
// connection, a throwing read) is the pool's StorageError.
base::Result<std::optional<std::string>> resolve_entity_locator(const McpServer& server, std::string_view reference);

// What the resolving tools do with the answer: the current id, or the envelope that ends the
// call (entity-not-found naming the reference as sent, or storage-error).
std::variant<std::string, base::Json> resolved_entity_id(const ToolCall& call, std::string_view reference);

} // namespace quillmark::mcp
