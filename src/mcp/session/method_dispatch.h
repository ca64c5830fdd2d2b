// Method dispatch of a full session: routes each request by its method and turns protocol
// faults into JSON-RPC errors; tool failures stay tool results.
#pragma once

#include <optional>

#include "base/json/json.h"
#include "base/runtime/blocking_pool.h"
#include "mcp/session/server.h"

namespace quillmark::mcp {

// Nothing for a notification, else the one response. SQL (the context resource) runs on
// `pool` while this waits for it.
std::optional<base::Json> handle_jsonrpc_request(const McpServer& server, base::BlockingPool& pool,
                                                 const base::Json& message);

// The resources/read answer for `quillmark://context`: the snapshot, or the fallback text
// with one WARN when the index cannot be read.
base::Json read_context_resource(const McpServer& server, base::BlockingPool& pool);

} // namespace quillmark::mcp
