// JSON-RPC 2.0 as the MCP server speaks it: reading a message body, the two response shapes,
// their compact text, the key by which a request can be cancelled, and the two tests the request
// loop applies to every message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp {

inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kRequestCancelled = -32800;

// The body as exactly one JSON value, with blanks (space, tab, line ends and form feed) allowed
// around it; the parser's error when it is not one.
base::Result<base::Json> parse_message_body(std::string_view body);
// The answer to a body that is not JSON: {"error": {"code": -32700, ...}, "id": null, ...}. Its
// framing was intact, so the session answers it and reads on.
base::Json parse_error_response();

// {"id", "jsonrpc": "2.0", "result"}.
base::Json jsonrpc_result(const base::Json& id, base::Json result);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}; never a `data` member.
base::Json jsonrpc_error(const base::Json& id, std::int64_t code, std::string_view message);

// Compact text, members in byte order, non-ASCII written as UTF-8.
std::string response_to_json(const base::Json& response);

// "n:" and the number as the JSON writer writes it (7 and 7.0 differ), "s:" and the string;
// other ids have no key and cannot be cancelled.
std::optional<std::string> request_key(const base::Json& id);

// An object with a `method` member and no `id` member.
bool is_notification(const base::Json& message);
// An object with an `id` member (null included) whose `method` is exactly "tools/call".
bool is_tools_call_request(const base::Json& message);

// The message's `id` member as sent, or null when it has none or is not an object.
base::Json request_id(const base::Json& message);

} // namespace quillmark::mcp
