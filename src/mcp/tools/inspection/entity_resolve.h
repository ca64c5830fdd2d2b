// `entity_resolve`: identifiers pasted from elsewhere (dotted or "::" qualified names, entity
// ids, SEIs) mapped to entity rows, many at once, by exact matching only. Every entry gets one
// answer, in input order: resolved, ambiguous (every candidate, by id) or unresolved.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::inspection {

inline constexpr std::size_t kResolveBatchCap = 2000;

struct ResolveRequest {
    std::vector<std::string> entries; // exactly as sent
    std::optional<std::string> kind;
    std::optional<std::string> plugin;
};

// `qualnames`, or `identifiers` when `qualnames` is absent; then `kind` and `plugin`.
base::Result<ResolveRequest> parse_resolve_request(const base::Json& arguments);

// Every entry that is not an SEI, "::" rewritten as ".", in input order.
std::vector<std::string> non_sei_lookup_names(const std::vector<std::string>& entries);

ToolOutcome entity_resolve_tool(const ToolCall& call);

base::Result<base::Json> resolve_entities(storage::Connection& conn, const ResolveRequest& request);

} // namespace quillmark::mcp::tools::inspection
