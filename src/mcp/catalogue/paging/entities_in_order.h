// The stored entities of a list of ids, in the list's order: one batched read, then the ids that
// still have a row, so a page renders exactly the entities that exist.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::catalogue {

// `present` points into `records` (moving the struct keeps the pointers valid); `positions` holds
// the index into the ids of each entry of `present`.
struct EntitiesInOrder {
    std::unordered_map<std::string, storage::EntityRecord> records;
    std::vector<const storage::EntityRecord*> present;
    std::vector<std::size_t> positions;
};

base::Result<EntitiesInOrder> entities_in_order(storage::Connection& conn, const std::vector<std::string>& ids);

// {"id", "sei": null}: how a page shows an id whose entity row is gone or cannot be read.
base::Json bare_entity_row(const std::string& id);

} // namespace quillmark::mcp::catalogue
