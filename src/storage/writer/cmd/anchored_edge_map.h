// The writer connection's map from a source file to the entities its anchored edges start from,
// kept in the connection's temporary database. The edges table is keyed by kind and endpoints
// and has no index on the source file, so removing one file's anchored edges would scan every
// stored edge of each anchored kind: a cost per file that grows with the index. Through the map
// it is one search of the key per anchored kind and start; a file's edges have far fewer
// distinct starts than edges, so the map holds one short row per start, not one per edge.
#pragma once

#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// Creates the map and the triggers that record in it the source file and start of every
// anchored edge this connection inserts or updates. Run once, outside any transaction, so a
// rolled-back batch never takes them away; the map is filled on first use.
Result<void> install_anchored_edge_map(Connection& conn);

// "DELETE FROM edges WHERE source_file_id = ?1 AND kind = ?2" for every anchored kind, through
// the map. The map holds at least the start of every such edge: it is (re)filled from the edges
// table when empty or when another connection has committed since it was filled, and only this
// connection's writes, which its triggers see, change the index otherwise. An edge from a start
// it names is deleted only when it is of an anchored kind and still carries this source file,
// so stale rows are harmless. Runs inside the caller's write transaction.
Result<void> delete_anchored_edges(Connection& conn, std::string_view source_file_id);

} // namespace quillmark::storage::writer
