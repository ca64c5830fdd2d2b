// The rows of the graph tools that show an edge with the entity at its other end: edge ends,
// imports, relations, references (plain or rolled up over a file-scope subtree), callers,
// callees and contained children; and the sort-and-cut of finished rows.
//
// An edge whose other end is no longer in the index gives no row and never an error. The other
// ends are loaded in batches before anything is rendered, so a list of many edges costs a few
// IN-list reads, and only the rows inside the asked window are rendered at all; `existing`
// still counts every row of the list, which is what paging and truncation flags count.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/edges/relation_edges.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// The rows from `offset` on, at most `limit` of them, counted among the rows that exist. With
// `by_entity_id` the rows are first ordered stably by the other end's id in byte order (an id
// withheld from a blocked entity as the empty text), so a bucket cut
// to its smallest ids renders only the rows it keeps.
struct RowWindow {
    std::uint64_t offset = 0;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    bool by_entity_id = false;
};

struct RowPage {
    std::vector<base::Json> rows;  // the window's rows, in list order
    std::uint64_t existing = 0;    // rows of the whole list, after missing other ends left out

    // True when rows remain after the window: offset + limit (saturating) below `existing`.
    bool more_after(const RowWindow& window) const;
};

// The saturating end of a window.
std::uint64_t window_end(const RowWindow& window);

// The entities of `ids` that exist, counted, with the entity rows of those inside `window`
// rendered (and nothing else). `kept` holds indices into `ids`, parallel to `entities`.
struct EntityWindow {
    std::vector<std::size_t> kept;
    std::vector<base::Json> entities;
    std::uint64_t existing = 0;
};
storage::Result<EntityWindow> entity_window(storage::Connection& conn, const std::vector<std::string>& ids,
                                            const RowWindow& window);

// {edge_confidence, entity, source_byte_end, source_byte_start} per edge end, in list order.
storage::Result<RowPage> edge_end_rows_json(storage::Connection& conn,
                                            const std::vector<storage::query::EdgeEndpoint>& ends,
                                            const RowWindow& window = {});

// The `imports` edges of `id` in one direction as edge-end rows.
storage::Result<RowPage> import_edge_rows(storage::Connection& conn, std::string_view id, bool outgoing,
                                          const RowWindow& window = {});

// The relation edges of `id` in one direction at or below `ceiling` (of `kind` only, when
// given), as edge-end rows plus `kind`; the other end is to_id outgoing, from_id incoming.
storage::Result<RowPage> relation_rows_json(storage::Connection& conn, std::string_view id, bool outgoing,
                                            storage::EdgeConfidence ceiling, const RowWindow& window = {},
                                            const std::optional<std::string>& kind = std::nullopt);

// The `references` edges of the entity in one direction; for a file-scope entity rolled up over
// its `contains` subtree: rows carry `via` (the member inside, or null) and, incoming only,
// `importer_module` (the nearest module of the outside end, or null). The flag says which form.
storage::Result<std::pair<RowPage, bool>> reference_rows_json(storage::Connection& conn,
                                                              const storage::EntityRecord& entity, bool outgoing,
                                                              const RowWindow& window = {});

// {edge_confidence, entity (the caller), source_byte_end, source_byte_start, stored_to_id,
// target_id} per caller edge.
storage::Result<RowPage> caller_rows_json(storage::Connection& conn,
                                          const std::vector<storage::query::CallEdge>& edges,
                                          const RowWindow& window = {});
// {edge_confidence, entity (the callee), source_byte_end, source_byte_start, stored_to_id} per
// callee edge.
storage::Result<RowPage> callee_rows_json(storage::Connection& conn,
                                          const std::vector<storage::query::CallEdge>& edges,
                                          const RowWindow& window = {});

// The entity rows of the children that exist, in the order of `child_ids`.
storage::Result<RowPage> contained_rows_json(storage::Connection& conn, const std::vector<std::string>& child_ids,
                                             const RowWindow& window = {});

} // namespace quillmark::mcp
