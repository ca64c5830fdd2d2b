// entity_source_get's arguments and the conversion of its optional result.
#include "mcp/tools/source/entity_source_tool.h"

#include <algorithm>

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/source/entity_source.h"

namespace quillmark::mcp::tools::source {
namespace {

constexpr std::uint64_t kDefaultContextLines = 10;
constexpr std::uint64_t kMaxContextLines = 200;

} // namespace

// Both arguments are checked before a pooled connection is requested. The first callback does the
// lookup; the second supplies the envelope for an empty optional.
ToolOutcome entity_source_get_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto context = optional_u64_arg(call.arguments, "context_lines");
    if (!context.ok()) return ArgumentError{context.error().message()};
    // The default is filled in before the cap, and a larger request is lowered without an error:
    // 500 becomes 200, and requested_context_lines in the result then reports 200, not 500.
    const std::uint64_t lines = std::min(context.value().value_or(kDefaultContextLines), kMaxContextLines);
    std::string reference(id.value());
    const std::filesystem::path root = call.server.project_root;
    return pooled_read_optional(
        call, [&](storage::Connection& conn) { return entity_source_lookup(conn, root, reference, lines); },
        [&] { return tool_error_envelope(ToolErrorKind::NotFound, "no entity with id " + reference, false); });
}

} // namespace quillmark::mcp::tools::source
