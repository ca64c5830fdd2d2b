// The arguments of entity_issue_list and its answer for a session without a tracker client.
#include "mcp/tools/graph/entity_issues.h"

#include <string>

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/pipeline/tool_routes.h"
#include "mcp/tools/status/status_blocks.h"

namespace quillmark::mcp {

base::Json brindlet_issues_result_json(base::Json endpoint, std::string_view reason, std::string_view message) {
    return base::Json{{"available", false},
                      {"brindlet_endpoint", std::move(endpoint)},
                      {"drifted", base::Json::array()},
                      {"matched", base::Json::array()},
                      {"message", message},
                      {"not_found", base::Json::array()},
                      {"reason", reason},
                      {"result_kind", "unavailable"}};
}

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::graph {

ToolOutcome list_entity_issues(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto include_contained = optional_bool_arg(call.arguments, "include_contained");
    if (!include_contained.ok()) return ArgumentError{include_contained.error().message()};

    base::Json endpoint = tracker_endpoint_block(call.server);
    // The index is not read without a client, so an unknown id gets this answer too.
    if (!call.server.brindlet)
        return ok_envelope_plain(brindlet_issues_result_json(std::move(endpoint), "brindlet-disabled",
                                                             "Brindlet integration is disabled"));
    // This build holds no tracker lookup of entity associations.
    return tool_not_available_envelope("entity_issue_list");
}

} // namespace quillmark::mcp::tools::graph
