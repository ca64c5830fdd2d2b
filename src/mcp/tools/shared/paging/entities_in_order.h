// The stored entities of a list of ids, in the list's order: one batched read, then the ids that
// still have a row, so a page renders exactly the entities that exist.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools {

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

// Adds to a page's row what the page shows beside the entity: `entity` is its record, or null
// for a bare row.
using RowDecorator = std::function<void(base::Json& row, const storage::EntityRecord* entity)>;

// The entity_json row of each id, in the ids' order, each passed to `decorate` when given; an id
// whose entity is gone keeps its place as a bare row. The batched read's failure is the error.
base::Result<std::vector<base::Json>> entity_rows_in_order(storage::Connection& conn,
                                                           const std::vector<std::string>& ids,
                                                           const RowDecorator& decorate = {});

} // namespace quillmark::mcp::tools
