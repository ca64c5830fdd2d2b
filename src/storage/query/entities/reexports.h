// What a dotted name stands for where no entity holds it but modules bind its parts by import:
// a package's `from .app import Flask` makes "flask.Flask" the public name of "flask.app.Flask".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct ReexportedName {
    std::string defining_name;        // the dotted name an entity holds
    std::vector<std::string> through; // ids of the modules whose imports bound each step, in order
};

// Whether an entity holds a dotted name, under the caller's own filters.
using NameHeld = std::function<Result<bool>(const std::string&)>;

// Follows the names modules bind by import, as their imports edges record them (the "binds"
// property: bound name -> the dotted path it stands for, "*" -> a module imported with a star),
// from `name` through any chain of packages to a name `held` accepts. None when a step binds
// nothing, when the chain comes back on itself or when it runs past 32 steps.
Result<std::optional<ReexportedName>> follow_reexports(Connection& conn, std::string_view name, const NameHeld& held);

} // namespace quillmark::storage::query
