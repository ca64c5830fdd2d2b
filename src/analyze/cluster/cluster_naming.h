// What a cluster of modules is called: its hash (which alone decides its subsystem id), the id
// built from it, and the name and short name shown for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::analyze::cluster {

// The first 12 lower-case hex digits of SHA-256 over the member ids sorted ascending and
// concatenated without separator; the order the members are given in does not matter.
std::string subsystem_hash(const std::vector<std::string>& member_ids);

// "core:subsystem:<hash>", built as an entity id (an empty hash, or one holding ':', fails with
// the entity id's error).
base::Result<std::string> subsystem_entity_id(const std::string& hash);

struct SubsystemName {
    std::string name;
    std::string short_name;
    bool operator==(const SubsystemName&) const = default;
};

// The longest run of leading "."-separated segments shared by the members' qualified names (the
// text after an id's second ':'; members without one are passed over), joined with "."; when
// none is shared, "Subsystem <hash>" with the hash as short name.
SubsystemName subsystem_display_name(const std::vector<std::string>& member_ids, const std::string& hash);

} // namespace quillmark::analyze::cluster
