// Edge confidence decoding and candidate lists.
#include "storage/query/edge_decoding.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/json/json.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

Result<EdgeConfidence> decode_edge_confidence(const Statement& row, int index) {
    const std::string text = QM_TRY(read_text(row, index));
    if (auto tier = edge_confidence_from_text(text)) return *tier;
    // SQLite can return a null name when memory runs out, hence the "?" below.
    const char* name = sqlite3_column_name(row.raw(), index);
    return sqlite_error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                        fmt::format("invalid column type TEXT at index {}, name {}", index, name != nullptr ? name : "?"));
}

// Does not report failure: whatever cannot be used simply adds no candidates.
std::set<std::string> edge_candidates(const std::optional<std::string>& properties) {
    std::set<std::string> out;
    if (!properties) return out;
    auto parsed = base::parse_json(*properties);
    if (!parsed.ok() || !parsed->is_object()) return out;
    auto it = parsed->find("candidates");
    if (it == parsed->end() || !it->is_array()) return out;
    // Elements that are not strings are skipped without rejecting the rest, so the array ["b", 3,
    // "a", "b"] gives a and b.
    for (const auto& element : *it)
        if (element.is_string()) out.insert(element.get<std::string>());
    return out;
}

} // namespace quillmark::storage::query
