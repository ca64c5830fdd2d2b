/*
 * Builds the fixed-shape answer for a tracker lookup that could not run: its three row lists are
 * present but empty, and the caller's endpoint, reason and message go in unchanged.
 */
#include "mcp/tools/graph/issues_unavailable.h"

namespace quillmark::mcp::tools::graph {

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

} // namespace quillmark::mcp::tools::graph
