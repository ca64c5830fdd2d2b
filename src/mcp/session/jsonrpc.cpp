/*
 * Parses message bodies, builds and prints the two response shapes, and classifies messages by
 * their id and method members. The functions keep no state and can be called in any order.
 */
#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {

using base::Json;

base::Result<Json> parse_message_body(std::string_view body) {
    // The JSON grammar's own blanks are space, tab and line ends; a form feed, which the reader
    // takes as the start of a line message, is one too around the value.
    constexpr std::string_view kBlanks = " \t\n\r\f";
    const std::size_t first = body.find_first_not_of(kBlanks);
    // A body of blanks alone goes to the parser unchanged, which supplies the error.
    if (first == std::string_view::npos) return base::parse_json(body);
    // For "\f{}\n" the first kept index is 1 and the last is 2, so 2 + 1 - 1 = 2 characters
    // remain: "{}".
    body = body.substr(first, body.find_last_not_of(kBlanks) + 1 - first);
    return base::parse_json(body);
}

// The id is null because none can be read from a body that did not parse.
Json parse_error_response() { return jsonrpc_error(nullptr, kParseError, "parse error"); }

Json jsonrpc_result(const Json& id, Json result) {
    Json out = Json::object();
    out["id"] = id;
    out["jsonrpc"] = "2.0";
    out["result"] = std::move(result);
    return out;
}

Json jsonrpc_error(const Json& id, std::int64_t code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = std::string(message);
    Json out = Json::object();
    out["error"] = std::move(error);
    out["id"] = id;
    out["jsonrpc"] = "2.0";
    return out;
}

std::string response_to_json(const Json& response) { return base::dump_compact(response); }

// The prefix keeps the number 7 ("n:7") apart from the string "7" ("s:7").
std::optional<std::string> request_key(const Json& id) {
    if (id.is_number()) return "n:" + base::dump_compact(id);
    if (id.is_string()) return "s:" + id.get<std::string>();
    return std::nullopt;
}

bool is_notification(const Json& message) {
    // An explicit null id still makes the message a request. A message that is not an object is no
    // notification either, so it can get an error answer.
    return message.is_object() && message.contains("method") && !message.contains("id");
}

bool is_tools_call_request(const Json& message) {
    if (!message.is_object() || !message.contains("id")) return false;
    auto method = message.find("method");
    return method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "tools/call";
}

Json request_id(const Json& message) {
    if (!message.is_object()) return nullptr;
    auto id = message.find("id");
    return id == message.end() ? Json(nullptr) : *id;
}

} // namespace quillmark::mcp
