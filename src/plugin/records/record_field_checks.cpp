// Size limits of entity and edge fields: texts by their bytes, maps and lists by their
// compact JSON, the first field over its limit in the fixed order winning.
#include "plugin/records/record_checks.h"

#include "base/json/json.h"

namespace quillmark::plugin::records {
namespace {

std::optional<FieldOversize> text_over(std::string_view field, std::string_view value) {
    if (value.size() <= kMaxTextFieldBytes) return std::nullopt;
    return FieldOversize{std::string(field), value.size(), kMaxTextFieldBytes};
}

// Maps and lists are measured by the length of their compact JSON, without writing it.
std::optional<FieldOversize> size_over(std::string_view field, std::uint64_t size) {
    if (size <= kMaxJsonFieldBytes) return std::nullopt;
    return FieldOversize{std::string(field), size, kMaxJsonFieldBytes};
}

std::optional<FieldOversize> map_over(std::string_view field, const JsonMap& value) {
    if (value.empty()) return std::nullopt;
    return size_over(field, base::compact_size(value));
}

std::uint64_t list_size(const std::vector<std::string>& texts) {
    std::uint64_t size = 2 + texts.size() - 1;
    for (const std::string& text : texts) size += base::compact_string_size(text);
    return size;
}

} // namespace

std::optional<FieldOversize> check_entity_fields(const RawEntity& entity) {
    if (auto over = text_over("id", entity.id)) return over;
    if (auto over = text_over("kind", entity.kind)) return over;
    if (auto over = text_over("qualified_name", entity.qualified_name)) return over;
    if (auto over = text_over("source.file_path", entity.source.file_path)) return over;
    if (auto over = map_over("extra", entity.extra)) return over;
    if (auto over = map_over("source.extra", entity.source.extra)) return over;
    if (entity.tags.empty()) return std::nullopt;
    return size_over("tags", list_size(entity.tags));
}

std::optional<FieldOversize> check_edge_fields(const RawEdge& edge) {
    if (auto over = text_over("kind", edge.kind)) return over;
    if (auto over = text_over("from_id", edge.from_id)) return over;
    if (auto over = text_over("to_id", edge.to_id)) return over;
    if (auto over = map_over("extra", edge.extra)) return over;
    if (!edge.properties || edge.properties->is_null()) return std::nullopt;
    return size_over("properties", base::compact_size(*edge.properties));
}

} // namespace quillmark::plugin::records
