// JSON-RPC 2.0 as the plug-in host speaks it: the request and notification envelopes with
// their members in fixed order, the five messages of a plug-in session, and the decoding of
// the responses a plug-in writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::plugin::wire {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
inline constexpr std::string_view kProtocolVersion = "1.0";
inline constexpr std::string_view kMethodInitialize = "initialize";
inline constexpr std::string_view kMethodInitialized = "initialized";
inline constexpr std::string_view kMethodAnalyzeFile = "analyze_file";
inline constexpr std::string_view kMethodShutdown = "shutdown";
inline constexpr std::string_view kMethodExit = "exit";

// Parameter records: fixed shapes that always convert to a JSON object.
struct InitializeParams {
    std::string protocol_version{kProtocolVersion};
    std::string project_root;
};
struct AnalyzeFileParams {
    std::string file_path;
};
struct EmptyParams {};

base::OrderedJson to_params(const InitializeParams& params);
base::OrderedJson to_params(const AnalyzeFileParams& params);
base::OrderedJson to_params(const EmptyParams& params);

// Written as {"jsonrpc":"2.0","method":…,"params":{…},"id":…}.
struct Request {
    std::string method;
    base::OrderedJson params = base::OrderedJson::object();
    std::int64_t id = 0;

    template <class P>
    static Request make(std::string_view method, const P& params, std::int64_t id) {
        return Request{std::string(method), to_params(params), id};
    }
};

// Written as {"jsonrpc":"2.0","method":…,"params":{…}}, with no id.
struct Notification {
    std::string method;
    base::OrderedJson params = base::OrderedJson::object();

    template <class P>
    static Notification make(std::string_view method, const P& params) {
        return Notification{std::string(method), to_params(params)};
    }
};

// Compact JSON (no white space between tokens), the body of one frame.
std::string serialize(const Request& request);
std::string serialize(const Notification& notification);

// The messages of a session, in the order a session uses them. The project root becomes text
// with bytes that are not UTF-8 replaced by U+FFFD.
Request initialize_request(const std::filesystem::path& project_root, std::int64_t id);
Notification initialized_notification();
Request analyze_file_request(std::string file_path, std::int64_t id);
Request shutdown_request(std::int64_t id);
Notification exit_notification();

// The "error" member of a response with its texts bounded: the message (and string data) cut
// to 4096 bytes plus "...", other data larger than 4096 bytes of compact JSON replaced by
// "<truncated: N bytes exceeded 4096 byte cap>".
struct RpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<base::Json> data;
};

struct Response {
    std::int64_t id = 0;
    std::variant<base::Json, RpcError> outcome; // the "result" value (null included) or the error
};

// Decodes one response body: a JSON object nested at most 128 deep with exactly one of
// "result" and "error"; other members are ignored. Never throws on peer input.
base::Result<Response> parse_response(std::string_view body);

} // namespace quillmark::plugin::wire
