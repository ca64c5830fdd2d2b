// Edge confidence decoding and candidate lists.
#include "storage/query/edges/edge_decoding.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/json/json.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

Result<EdgeConfidence> decode_edge_confidence(const Statement& row, int index) {
    const std::string text = QM_TRY(read_text(row, index));
    if (auto tier = edge_confidence_from_text(text)) return *tier;
    // The name goes only into the error text. SQLite may return a null name, for instance when it
    // runs out of memory, hence the "?" fallback in the message.
    const char* name = sqlite3_column_name(row.raw(), index);
    return sqlite_error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                        fmt::format("invalid column type TEXT at index {}, name {}", index, name != nullptr ? name : "?"));
}

std::set<std::string> edge_candidates(const std::optional<std::string>& properties) {
    std::set<std::string> out;
    if (!properties) return out;
    auto parsed = base::parse_json(*properties);
    if (!parsed.ok() || !parsed->is_object()) return out;
    auto it = parsed->find("candidates");
    if (it == parsed->end() || !it->is_array()) return out;
    for (const auto& element : *it)
        if (element.is_string()) out.insert(element.get<std::string>());
    return out;
}

FurtherSites edge_further_sites(const std::optional<std::string>& properties) {
    FurtherSites out;
    // A plain text search spares the JSON parse for edges without further places. Properties
    // holding only "sites_cut" pass it too, since that name contains "sites".
    if (!properties || properties->find("sites") == std::string::npos) return out;
    auto parsed = base::parse_json(*properties);
    if (!parsed.ok() || !parsed->is_object()) return out;
    // Read before the "sites" array is checked, so the flag survives when that array is absent or
    // malformed. A value that is not a boolean counts as false.
    if (auto cut = parsed->find("sites_cut"); cut != parsed->end()) out.cut = cut->is_boolean() && cut->get<bool>();
    auto it = parsed->find("sites");
    if (it == parsed->end() || !it->is_array()) return out;
    for (const auto& site : *it) {
        // The size test must come before the indexing, and the type tests before the conversions
        // below.
        if (!site.is_array() || site.size() != 2 || !site[0].is_number_integer() || !site[1].is_number_integer())
            continue;
        const auto start = site[0].get<std::int64_t>();
        const auto end = site[1].get<std::int64_t>();
        // [10, 25] is kept, while [25, 25] and [-1, 4] are dropped. Spans stay in stored order,
        // repeats included.
        if (0 <= start && start < end) out.spans.emplace_back(start, end);
    }
    return out;
}

} // namespace quillmark::storage::query
