// The `calls` edges of one entity: its callees and its callers, ambiguous edges expanded into
// the candidate targets their plug-in recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// One effective call. `to_id` is the callee (the stored target, or one candidate of an
// ambiguous row); `edge_to_id` is the target stored in the row.
struct CallEdge {
    std::string from_id;
    std::string to_id;
    std::string edge_to_id;
    EdgeConfidence confidence = EdgeConfidence::Resolved;
    std::optional<std::string> properties;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> source_byte_start;
    std::optional<std::int64_t> source_byte_end;

    bool operator==(const CallEdge&) const = default;
};

// The calls leaving `id` whose tier is at most `max_confidence`, in (to_id, byte range) order;
// an ambiguous row gives one record per target of its candidates plus its stored target.
Result<std::vector<CallEdge>> callees_of(Connection& conn, std::string_view id, EdgeConfidence max_confidence);

// The calls into `id` whose tier is at most `max_confidence`, then, unless only resolved edges
// are admitted, the ambiguous calls that list `id` among their candidates.
Result<std::vector<CallEdge>> callers_of(Connection& conn, std::string_view id, EdgeConfidence max_confidence);

// The callers at `max_confidence`, and how many caller rows the next tier up, ambiguous, adds:
// calls that may dispatch to the entity as an override, or that name it among several possible
// targets. Only the resolved tier leaves such rows out.
struct TieredCallers {
    std::vector<CallEdge> edges;
    std::size_t ambiguous_left_out = 0;
};
Result<TieredCallers> callers_at_tier(Connection& conn, std::string_view id, EdgeConfidence max_confidence);

// What a walk over the calls of `id` at the resolved tier does not follow: an ambiguous call
// (an override, a hook, one of several targets), and a reference handing an entity on as a
// value, which no tier follows.
struct UnwalkedCalls {
    bool ambiguous = false;
    bool references = false;
};
Result<UnwalkedCalls> unwalked_calls_of(Connection& conn, std::string_view id);

} // namespace quillmark::storage::query
