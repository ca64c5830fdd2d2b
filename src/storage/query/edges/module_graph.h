// The weighted module dependency graph that clustering groups into subsystems: every edge of the
// configured kinds lifted from its ends to the modules containing them, counted per ordered
// pair of distinct modules.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct ModuleDependency {
    std::string from_module_id;
    std::string to_module_id;
    std::uint64_t weight = 0;
    std::set<std::string> edge_kinds;

    bool operator==(const ModuleDependency&) const = default;
};

// Pairs ascending by (from, to). Inferred edges never count; an ambiguous `calls` edge counts
// its stored target and each candidate. No kinds: an empty graph without reading the index.
Result<std::vector<ModuleDependency>> module_dependency_edges(Connection& conn, const std::vector<std::string>& kinds);

// The same pairs in the same order, each handed to `add` as it is made, for a caller that keeps
// less of each than the whole list would hold; `expect` learns their number before the first.
// No kinds: neither is called.
struct ModuleDependencySink {
    std::function<void(std::size_t)> expect;
    std::function<void(ModuleDependency)> add;
};
Result<void> each_module_dependency(Connection& conn, const std::vector<std::string>& kinds,
                                    const ModuleDependencySink& sink);

} // namespace quillmark::storage::query
