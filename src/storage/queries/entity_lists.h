// Entity reads that list the entities sharing a property: a tag, a kind, taint facts, churn;
// and the lists of tags and kinds themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/queries/query_support.h"
#include "storage/records.h"

namespace quillmark::storage::query {

// Entities carrying `tag` (each once, whichever plug-ins attached it), by id. A blank tag is
// refused before any SQL runs.
Result<Capped<EntityRecord>> entities_with_tag(Connection& conn, std::string_view tag, std::size_t limit);

// Entities of `kind`, by id. A blank kind is refused before any SQL runs.
Result<Capped<EntityRecord>> entities_of_kind(Connection& conn, std::string_view kind, std::size_t limit);

// Entities that have a taint fact, by id.
Result<Capped<EntityRecord>> entities_with_taint_facts(Connection& conn, std::size_t limit);

// Entities with a churn count, highest first, equal counts by id.
Result<Capped<std::pair<EntityRecord, std::int64_t>>> top_churn_entities(Connection& conn, std::size_t limit);

Result<std::vector<std::string>> tags_of_entity(Connection& conn, std::string_view entity_id);
// The distinct tags of each of `entity_ids` that has any, ascending, keyed by entity id; at most
// 500 ids per statement.
Result<std::unordered_map<std::string, std::vector<std::string>>> tags_of_entities(
    Connection& conn, const std::vector<std::string>& entity_ids);
Result<std::vector<std::string>> all_tags(Connection& conn);
Result<std::vector<std::string>> distinct_entity_kinds(Connection& conn);

} // namespace quillmark::storage::query
