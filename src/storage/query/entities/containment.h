// Structure over `contains` and `in_subsystem` edges: children, subtrees, the nearest enclosing
// module, the nearest module assigned to a subsystem, and a subsystem's member modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/query/query_support.h"

namespace quillmark::storage::query {

// How many `contains` steps the ancestry queries climb.
inline constexpr int kContainsAncestryMaxDepth = 32;

struct SubsystemMemberModule {
    std::string id;
    std::string name;
    std::optional<std::string> source_file_path;

    bool operator==(const SubsystemMemberModule&) const = default;
};

// The direct `contains` children of `id`, ascending.
Result<std::vector<std::string>> contained_children(Connection& conn, std::string_view id);

// The descendants of `root` depth first, pre-order, children ascending, each once, the root
// never; `truncated` when an unvisited descendant remained past `limit`.
Result<Capped<std::string>> contained_subtree(Connection& conn, std::string_view root, std::size_t limit);

// The entity itself when it is a module, else the nearest module above it within 32 steps.
Result<std::optional<std::string>> nearest_module(Connection& conn, std::string_view id);

// (module, subsystem) for the nearest module (the entity included) with an `in_subsystem` edge
// to a subsystem entity; the smallest subsystem id when it has several.
Result<std::optional<std::pair<std::string, std::string>>> nearest_subsystem(Connection& conn, std::string_view id);

// The modules assigned to `subsystem_id`, by name, then id.
Result<std::vector<SubsystemMemberModule>> subsystem_member_modules(Connection& conn, std::string_view subsystem_id);

} // namespace quillmark::storage::query
