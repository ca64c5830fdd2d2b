// entity_find's arguments and its paged search.
#include "mcp/tools/graph/find_entities.h"

#include <algorithm>

#include "base/text/unicode_trim.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/search/entity_search.h"
#include "storage/query/entities/reexports.h"
#include "storage/tarnwick_taint/entity_id_candidates.h"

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

bool is_dotted_name(std::string_view text) {
    if (text.find('.') == std::string_view::npos) return false;
    for (const char c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '*' || c == '%') return false;
    return true;
}

// A dotted name no entity holds, which a package binds by import (`flask.Flask`): the entities
// of the name it stands for, each with the re-export followed, to lead the first page.
base::Result<std::vector<base::Json>> reexported_rows(storage::Connection& conn, std::string_view pattern,
                                                      const std::optional<std::string>& kind) {
    std::vector<base::Json> out;
    const std::string name(base::trim_unicode_whitespace(pattern));
    if (!is_dotted_name(name)) return out;
    std::vector<std::string> ids;
    const storage::query::NameHeld held = [&](const std::string& candidate) -> base::Result<bool> {
        auto found = QM_TRY(storage::tarnwick_taint::entity_id_prefixes(conn, {candidate}, kind, std::nullopt));
        ids.clear();
        if (auto* one = std::get_if<storage::tarnwick_taint::Resolved>(&found.front().outcome)) ids.push_back(one->id);
        if (auto* many = std::get_if<storage::tarnwick_taint::Ambiguous>(&found.front().outcome)) ids = many->ids;
        return !ids.empty();
    };
    if (QM_TRY(held(name))) return out; // the name is an entity's own
    auto followed = QM_TRY(storage::query::follow_reexports(conn, name, held));
    if (!followed) return out;
    std::vector<storage::EntityRecord> entities;
    for (const std::string& id : ids)
        if (auto entity = QM_TRY(storage::query::entity_by_id(conn, id))) entities.push_back(std::move(*entity));
    std::vector<const storage::EntityRecord*> kept;
    for (const auto& entity : entities) kept.push_back(&entity);
    for (auto& row : entity_rows_json(conn, kept)) {
        row["reexport"] = base::Json{{"defining_name", followed->defining_name}, {"through", followed->through}};
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace

base::Result<base::Json> find_entities(storage::Connection& conn, const std::string& pattern,
                                       const std::optional<std::string>& kind, std::uint64_t limit,
                                       std::uint64_t offset) {
    // The first page opens with the entities a re-exported name stands for; the search's rows
    // fill the rest of it (one at least, so that the next page's cursor moves on), and the next
    // page goes on where they stopped.
    std::vector<base::Json> leading;
    if (offset == 0 && limit > 1) leading = QM_TRY(reexported_rows(conn, pattern, kind));
    if (leading.size() >= limit) leading.resize(limit - 1);
    const std::uint64_t searched = limit - leading.size();
    // One row past the page tells whether another page follows (the limit is at most kMaxLimit).
    auto rows = QM_TRY(storage::query::search_entities(conn, pattern, searched + 1, offset, kind));
    base::Json next = nullptr;
    if (rows.size() > searched) {
        rows.resize(searched);
        next = std::to_string(window_end(RowWindow{offset, searched}));
    }
    std::vector<const storage::EntityRecord*> kept;
    for (const auto& row : rows) {
        const bool shown = std::any_of(leading.begin(), leading.end(),
                                       [&](const base::Json& lead) { return lead.value("id", "") == row.id; });
        if (!shown) kept.push_back(&row);
    }
    base::Json entities = base::Json::array();
    for (auto& row : leading) entities.push_back(std::move(row));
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
