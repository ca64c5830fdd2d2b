// What an entity is linked to besides calls: edges of one kind in one direction, its declared
// relations (ambiguous ones that name it as a candidate included), and the `references` edges
// that cross the border of its `contains` subtree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct EdgeEndpoint {
    std::string other_id; // to_id of an outgoing edge, from_id of an incoming one
    EdgeConfidence confidence = EdgeConfidence::Resolved;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;
    std::optional<std::string> properties;

    bool operator==(const EdgeEndpoint&) const = default;
};

struct RelationEdge {
    std::string kind;
    std::string from_id;
    std::string to_id; // for an ambiguous edge, the placeholder target
    EdgeConfidence confidence = EdgeConfidence::Resolved;
    std::vector<std::string> candidates; // sorted, without repeats
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;

    bool operator==(const RelationEdge&) const = default;
};

struct CrossingReference {
    std::string neighbor_id; // the end outside the subtree
    std::string via;         // the end inside it
    EdgeConfidence confidence = EdgeConfidence::Resolved;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;

    bool operator==(const CrossingReference&) const = default;
};

// The edges of `kind` leaving (`outgoing`) or entering `id`, by the far end and byte range.
Result<std::vector<EdgeEndpoint>> edges_of_kind(Connection& conn, std::string_view id, bool outgoing,
                                                std::string_view kind);
Result<std::vector<EdgeEndpoint>> import_edges_of(Connection& conn, std::string_view id, bool outgoing);
Result<std::vector<EdgeEndpoint>> reference_edges_of(Connection& conn, std::string_view id, bool outgoing);

// The `decorates`, `derives`, `implements` and `inherits_from` edges of `id` in one direction,
// plus the ambiguous ones listing `id` as a candidate (candidates of `decorates` are alternative
// sources, of the other kinds alternative targets), by kind, far end and byte range.
Result<std::vector<RelationEdge>> relation_edges_of(Connection& conn, std::string_view id, bool outgoing,
                                                    const std::optional<std::string>& kind);

// The `references` edges between the subtree of `root` (itself and everything it contains, at
// any depth) and entities outside it, in one direction.
Result<std::vector<CrossingReference>> references_crossing_subtree(Connection& conn, std::string_view root,
                                                                   bool outgoing);

} // namespace quillmark::storage::query
