/*
 * Turns the arguments of a call-site request into a query and runs it on a pooled connection. The
 * arguments are checked first, one by one, so the first bad one is answered with an argument error
 * before any read. An id that resolves to no entity comes back as an empty optional, which the
 * last callback turns into the not-found answer.
 */
#include "mcp/tools/graph/call_site_tool.h"

#include <string>

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/call_sites.h"

namespace quillmark::mcp::tools::graph {

ToolOutcome entity_call_site_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto role = optional_choice_arg(call.arguments, "role", {"caller", "callee"}, R"(role must be "caller" or "callee")");
    if (!role.ok()) return ArgumentError{role.error().message()};
    auto kind =
        optional_choice_arg(call.arguments, "kind", {"calls", "references"}, R"(kind must be "calls" or "references")");
    if (!kind.ok()) return ArgumentError{kind.error().message()};
    auto path = optional_choice_arg(call.arguments, "path", {"all", "production", "test"},
                                    R"(path must be "all", "production", or "test")");
    if (!path.ok()) return ArgumentError{path.error().message()};
    auto confidence = parse_confidence_arg(call.arguments);
    if (!confidence.ok()) return ArgumentError{confidence.error().message()};

    // The readers accepted only the listed words; absent or null is the default.
    CallSiteQuery query;
    // Only words that differ from the defaults are mapped. An explicit "caller" or "all" sets
    // nothing, so this relies on CallSiteQuery starting out as caller, both kinds and all paths;
    // changing a default there changes what those words mean here.
    if (*role == "callee") query.role = CallSiteRole::Callee;
    if (*kind == "calls") query.kind = CallSiteKind::Calls;
    if (*kind == "references") query.kind = CallSiteKind::References;
    if (*path == "production") query.path = CallSitePathFilter::Production;
    if (*path == "test") query.path = CallSitePathFilter::Test;
    query.ceiling = *confidence;
    const std::string reference(*id);
    return pooled_read_optional(
        call,
        [&](storage::Connection& conn) { return call_site_list_query(conn, reference, query, call.server.project_root); },
        // required text
        [] { return tool_error_envelope(ToolErrorKind::NotFound, "no entity with the given id", false); });
}

} // namespace quillmark::mcp::tools::graph
