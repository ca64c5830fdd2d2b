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

ToolOutcome entity_source_get_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto context = optional_u64_arg(call.arguments, "context_lines");
    if (!context.ok()) return ArgumentError{context.error().message()};
    const std::uint64_t lines = std::min(context.value().value_or(kDefaultContextLines), kMaxContextLines);
    std::string reference(id.value());
    const std::filesystem::path root = call.server.project_root;
    // The read gives the result object, or JSON null when the reference names no entity.
    base::Json envelope = pooled_read_plain(call, [&](storage::Connection& conn) -> base::Result<base::Json> {
        auto found = QM_TRY(entity_source_lookup(conn, root, reference, lines));
        return found ? std::move(*found) : base::Json(nullptr);
    });
    if (envelope.value("ok", false) && envelope["result"].is_null())
        return tool_error_envelope(ToolErrorKind::NotFound, "no entity with id " + reference, false);
    return envelope;
}

} // namespace quillmark::mcp::tools::source
