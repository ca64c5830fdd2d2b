// Entity reads that list the entities sharing a property: a tag, a kind, taint facts, churn;
// and the lists of tags and kinds themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/query/query_support.h"
#include "storage/records.h"

namespace quillmark::storage::query {

// The id (and, when `with_paths`, the source path) of each entity carrying a tag (each once,
// whichever plug-ins attached it), of a kind, with a taint fact, or with a churn count (highest
// first, equal counts by id); the others by id. A blank tag or kind is refused before any SQL
// runs. A facet picks its page from the keys before it reads whole rows.
struct EntityKey {
    std::string id;
    std::optional<std::string> source_file_path;

    bool operator==(const EntityKey&) const = default;
};
Result<Capped<EntityKey>> entity_keys_with_tag(Connection& conn, std::string_view tag, std::size_t limit,
                                               bool with_paths);
Result<Capped<EntityKey>> entity_keys_of_kind(Connection& conn, std::string_view kind, std::size_t limit,
                                              bool with_paths);
Result<Capped<EntityKey>> entity_keys_with_taint_facts(Connection& conn, std::size_t limit, bool with_paths);
Result<Capped<std::pair<EntityKey, std::int64_t>>> top_churn_entity_keys(Connection& conn, std::size_t limit,
                                                                         bool with_paths);

Result<std::vector<std::string>> tags_of_entity(Connection& conn, std::string_view entity_id);
// The distinct tags of each of `entity_ids` that has any, ascending, keyed by entity id; at most
// 500 ids per statement.
Result<std::unordered_map<std::string, std::vector<std::string>>> tags_of_entities(
    Connection& conn, const std::vector<std::string>& entity_ids);
Result<std::vector<std::string>> all_tags(Connection& conn);
Result<std::vector<std::string>> distinct_entity_kinds(Connection& conn);

} // namespace quillmark::storage::query
