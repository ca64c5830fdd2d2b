// Building and writing the host's requests and notifications.
#include "plugin/wire/jsonrpc.h"

#include "base/utf8/utf8.h"

namespace quillmark::plugin::wire {

using base::OrderedJson;

// Builds the session's messages in two steps: a factory pairs a method name with a parameter
// record, which the matching to_params overload turns into an object, and serialize then wraps
// that in the JSON-RPC envelope. Members are written in the order they are assigned, so reordering
// the assignments changes the bytes sent.
OrderedJson to_params(const InitializeParams& params) {
    OrderedJson out = OrderedJson::object();
    out["protocol_version"] = params.protocol_version;
    out["project_root"] = params.project_root;
    return out;
}

OrderedJson to_params(const AnalyzeFileParams& params) {
    OrderedJson out = OrderedJson::object();
    out["file_path"] = params.file_path;
    return out;
}

// An empty object rather than null, so messages without parameters still carry "params":{}.
OrderedJson to_params(const EmptyParams&) { return OrderedJson::object(); }

// shutdown_request(2) becomes {"jsonrpc":"2.0","method":"shutdown","params":{},"id":2}.
std::string serialize(const Request& request) {
    OrderedJson out = OrderedJson::object();
    out["jsonrpc"] = kJsonRpcVersion;
    out["method"] = request.method;
    out["params"] = request.params;
    out["id"] = request.id;
    return base::dump_compact(out);
}

// The missing id is what makes this a notification in JSON-RPC: the peer sends no response to it.
std::string serialize(const Notification& notification) {
    OrderedJson out = OrderedJson::object();
    out["jsonrpc"] = kJsonRpcVersion;
    out["method"] = notification.method;
    out["params"] = notification.params;
    return base::dump_compact(out);
}

Request initialize_request(const std::filesystem::path& project_root, std::int64_t id) {
    InitializeParams params;
    params.project_root = base::utf8::lossy(project_root.native());
    return Request::make(kMethodInitialize, params, id);
}

Notification initialized_notification() { return Notification::make(kMethodInitialized, EmptyParams{}); }

// The path goes in as given; unlike the project root, it gets no UTF-8 replacement here.
Request analyze_file_request(std::string file_path, std::int64_t id) {
    return Request::make(kMethodAnalyzeFile, AnalyzeFileParams{std::move(file_path)}, id);
}

Request shutdown_request(std::int64_t id) { return Request::make(kMethodShutdown, EmptyParams{}, id); }

Notification exit_notification() { return Notification::make(kMethodExit, EmptyParams{}); }

} // namespace quillmark::plugin::wire
