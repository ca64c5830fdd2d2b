// Interim row builders; replaced by the shared ones.
#include "mcp/tools/graph/interim_entity_rows.h"

#include <array>
#include <cmath>

#include "storage/files/source_files.h"
#include "storage/identity/sei_reads.h"
#include "storage/queries/entity_lists.h"

namespace quillmark::mcp {
namespace {

// Shannon entropy in bits per byte, from the byte counts. Segments under 20 bytes are never
// flagged. Since n distinct bytes give at most log2(n) bits, 22 reach only about 4.46, so a
// flagged segment has at least 23 different byte values.
bool segment_high_entropy(std::string_view segment) {
    if (segment.size() < 20) return false;
    std::array<std::size_t, 256> counts{};
    for (unsigned char c : segment) ++counts[c];
    double h = 0;
    for (std::size_t count : counts) {
        // Absent bytes must be skipped: log2(0) is minus infinity, and zero times that would turn
        // the sum into NaN.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(segment.size());
        h -= p * std::log2(p);
    }
    return h >= 4.5;
}

base::Json optional_json(const auto& value) { return value ? base::Json(*value) : base::Json(nullptr); }

} // namespace

// Each piece between ':' and '.' is judged alone, so a long qualified name is not flagged merely
// for its total length. The loop runs one step past the end to close the last piece.
bool looks_high_entropy(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':' || text[i] == '.') {
            if (segment_high_entropy(text.substr(start, i - start))) return true;
            start = i + 1;
        }
    }
    return false;
}

// Either the entity's parent is its own source file's `core:file:` entity, or it is a parentless
// module with a path and both line bounds. Entities of the core plugin never count.
bool is_file_scope_entity(const storage::EntityRecord& e) {
    if (e.plugin_id == "core") return false;
    if (e.parent_id && e.source_file_id && *e.parent_id == *e.source_file_id && e.parent_id->starts_with("core:file:"))
        return true;
    return e.kind == "module" && !e.parent_id && e.source_file_path && e.source_line_start && e.source_line_end;
}

std::optional<std::string> entity_briefing_block_reason(const storage::EntityRecord& entity) {
    return storage::query::briefing_block_reason(entity.properties);
}

base::Json entity_json(storage::Connection& conn, const storage::EntityRecord& e) {
    base::Json row = base::Json::object();
    row["content_hash"] = optional_json(e.content_hash);
    row["kind"] = e.kind;
    row["source_file_path"] = optional_json(e.source_file_path);
    row["source_line_end"] = optional_json(e.source_line_end);
    row["source_line_start"] = optional_json(e.source_line_start);
    // A blocked entity's row ends early: names that look like secrets become null, `sei` is null,
    // and there is no `tags` key at all.
    if (auto reason = entity_briefing_block_reason(e)) {
        auto hidden = [](const std::string& text) { return looks_high_entropy(text) ? base::Json(nullptr) : base::Json(text); };
        row["briefing_blocked"] = *reason;
        row["id"] = hidden(e.id);
        row["name"] = hidden(e.name);
        row["short_name"] = hidden(e.short_name);
        row["sei"] = nullptr;
        return row;
    }
    row["id"] = e.id;
    row["name"] = e.name;
    row["short_name"] = e.short_name;
    auto sei = storage::sei::alive_sei_for_locator(conn, e.id);
    // A failed lookup gives a null `sei`, and below an empty tag list, so a storage error here
    // does not fail the row.
    row["sei"] = sei.ok() && sei.value() ? base::Json(*sei.value()) : base::Json(nullptr);
    auto tags = storage::query::tags_of_entity(conn, e.id);
    row["tags"] = tags.ok() ? base::Json(tags.value()) : base::Json::array();
    return row;
}

} // namespace quillmark::mcp
