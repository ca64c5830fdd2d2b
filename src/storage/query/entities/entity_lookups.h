// Entity reads that identify entities: by id, by a list of ids, the subset of ids that exist, an id or an SEI,
// the ancestor chain over parent ids, and the three row counts of the completion report.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// The entity with this id; no row gives nothing.
Result<std::optional<EntityRecord>> entity_by_id(Connection& conn, std::string_view id);

// The content hash of the entity with this id; nothing when there is no such entity or it has
// no hash. Reads that one column only, for scans that test many stored hashes.
Result<std::optional<std::string>> entity_content_hash(Connection& conn, std::string_view id);

Result<std::int64_t> count_entities(Connection& conn);
Result<std::int64_t> count_edges(Connection& conn);
Result<std::int64_t> count_subsystems(Connection& conn);

// The ids of `ids` that name an entity row, read at most 500 per statement in list order; an
// empty list runs no statement.
Result<std::set<std::string>> existing_entity_ids(Connection& conn, const std::vector<std::string>& ids);

// The entity rows of `ids` keyed by id, read at most 500 per statement; ids without a row are
// simply absent, repeated ids are read once per mention. An empty list runs no statement.
Result<std::unordered_map<std::string, EntityRecord>> entities_by_ids(Connection& conn,
                                                                      const std::vector<std::string>& ids);

// A reference that begins with "quillmark:eid:" is taken as an SEI and followed through its
// alive binding to the current locator; any other reference is an entity id.
Result<std::optional<EntityRecord>> resolve_entity_or_sei(Connection& conn, std::string_view reference);

// Up to 64 ancestors over `parent_id`, nearest first, without the entity itself; a missing
// parent row ends the chain, and a cycle repeats until the budget is spent.
Result<std::vector<EntityRecord>> entity_ancestor_chain(Connection& conn, std::string_view id);

} // namespace quillmark::storage::query
