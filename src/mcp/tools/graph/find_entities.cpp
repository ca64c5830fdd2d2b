// entity_find's arguments and its paged search.
#include "mcp/tools/graph/find_entities.h"

#include "base/text/unicode_trim.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "storage/query/entity_search.h"

namespace quillmark::mcp::tools::graph {
namespace {

constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;

// `kind`: absent or null is no filter; a string must hold more than white space.
base::Result<std::optional<std::string>> kind_arg(const base::Json& arguments) {
    auto found = arguments.find("kind");
    if (found == arguments.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return base::fail("kind must be a string or null");
    const auto& text = found->get_ref<const std::string&>();
    if (base::trim_unicode_whitespace(text).empty()) return base::fail("kind must be a non-empty string");
    return std::optional<std::string>(text);
}

} // namespace

base::Result<base::Json> find_entities(storage::Connection& conn, const std::string& pattern,
                                       const std::optional<std::string>& kind, std::uint64_t limit,
                                       std::uint64_t offset) {
    // One row past the page tells whether another page follows (the limit is at most kMaxLimit).
    auto rows = QM_TRY(storage::query::search_entities(conn, pattern, limit + 1, offset, kind));
    base::Json next = nullptr;
    if (rows.size() > limit) {
        rows.resize(limit);
        next = std::to_string(window_end(RowWindow{offset, limit}));
    }
    std::vector<const storage::EntityRecord*> kept;
    for (const auto& row : rows) kept.push_back(&row);
    base::Json entities = base::Json::array();
    for (auto& row : entity_rows_json(conn, kept)) entities.push_back(std::move(row));
    return base::Json{{"entities", std::move(entities)}, {"next_cursor", std::move(next)}};
}

ToolOutcome entity_find_tool(const ToolCall& call) {
    auto pattern = required_string_arg(call.arguments, "pattern");
    if (!pattern.ok()) return ArgumentError{pattern.error().message()};
    auto limit = limit_arg(call.arguments, "limit", kDefaultLimit, kMaxLimit);
    if (!limit.ok()) return ArgumentError{limit.error().message()};
    auto cursor = parse_cursor_arg(call.arguments);
    if (!cursor.ok()) return ArgumentError{cursor.error().message()};
    auto kind = kind_arg(call.arguments);
    if (!kind.ok()) return ArgumentError{kind.error().message()};
    std::string text(pattern.value());
    std::optional<std::string> filter = std::move(kind).value();
    const std::uint64_t page = limit.value();
    const std::uint64_t offset = cursor.value();
    return pooled_read_plain(call, [text, filter, page, offset](storage::Connection& conn) {
        return find_entities(conn, text, filter, page, offset);
    });
}

} // namespace quillmark::mcp::tools::graph
