// The few reads of entity facts that guidance needs: an entity's kind and source path, its
// tags, its nearest subsystem, and the entity a reference (id or SEI) currently names.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/sqlite.h"

namespace quillmark::storage::guidance {

// How many `contains` steps the ancestry walk climbs.
inline constexpr int kContainsAncestryMaxDepth = 32;

inline constexpr std::string_view kSeiPrefix = "quillmark:eid:";

struct EntityKindAndPath {
    std::string kind;
    std::optional<std::string> source_file_path;
};

Result<std::optional<EntityKindAndPath>> entity_kind_and_path(Connection& conn, std::string_view entity_id);

// Every tag of the entity, whatever plug-in attached it.
Result<std::set<std::string>> entity_tag_set(Connection& conn, std::string_view entity_id);

// The subsystem of the nearest module (the entity itself included) along `contains` edges that
// has an `in_subsystem` edge to a subsystem entity; the smallest subsystem id on a tie.
Result<std::optional<std::string>> nearest_subsystem_id(Connection& conn, std::string_view entity_id);

// The id of the entity a reference names: an SEI through its alive binding's current locator,
// any other text as an entity id. Nothing when no entity row answers.
Result<std::optional<std::string>> resolve_entity_reference(Connection& conn, std::string_view reference);

} // namespace quillmark::storage::guidance
