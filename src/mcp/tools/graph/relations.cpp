/*
 * Answers the relation-list tool: arguments are validated, the entity is resolved, and one page of
 * its relation edges is read on a pooled connection and rendered. entity_relation_list_tool fills
 * a RelationsRequest and hands it to relations, which collects the edges of the wanted directions,
 * filters them by confidence, cuts the page and only then loads the other ends and the declaration
 * sites. The cursor counts collected rows, so filtering has to stay ahead of the cut, and row
 * order must be the same from one call to the next.
 */
#include "mcp/tools/graph/relations.h"

#include <string_view>
#include <variant>
#include <vector>

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/entity_locator.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/cursor_page.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/site_source.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/relation_edges.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using storage::query::RelationEdge;

constexpr std::uint64_t kDefaultRelationLimit = 50;
constexpr std::uint64_t kMaxRelationLimit = 100;

// The side is kept with the edge because it picks which end is the other entity and fills the
// entry's direction.
struct CollectedRow {
    bool incoming = false; // the entity is the edge's TO side
    RelationEdge edge;
};

std::string_view direction_text(RelationDirection direction) {
    switch (direction) {
    case RelationDirection::In: return "in";
    case RelationDirection::Out: return "out";
    case RelationDirection::Both: return "both";
    }
    // Reached only by a value outside the enumerators; the function must still return something.
    return "both";
}

Json candidates_json(const std::vector<std::string>& candidates) {
    Json out = Json::array();
    for (const auto& id : candidates) out.push_back(id);
    return out;
}

} // namespace

base::Result<Json> relations(storage::Connection& conn, const RelationsRequest& request) {
    auto entity = QM_TRY(storage::query::entity_by_id(conn, request.id));
    // Resolved a moment ago on another connection, and gone since.
    if (!entity) return entity_not_found_envelope(request.id);
    if (auto reason = entity_briefing_block_reason(*entity)) return briefing_blocked_result(*reason);

    std::vector<CollectedRow> rows;
    // Incoming rows come first, then outgoing ones, and offsets count across both: with 30
    // incoming and 40 outgoing rows, offset 30 is the first outgoing row.
    for (bool incoming : {true, false}) {
        if (incoming && request.direction == RelationDirection::Out) continue;
        if (!incoming && request.direction == RelationDirection::In) continue;
        for (auto& edge : QM_TRY(storage::query::relation_edges_of(conn, request.id, !incoming, request.kind))) {
            // Compares the enumerators as integers, so the filter depends on their declared order;
            // an edge passes when its value is at or below the requested one.
            if (static_cast<int>(edge.confidence) > static_cast<int>(request.confidence)) continue;
            rows.push_back(CollectedRow{incoming, std::move(edge)});
        }
    }

    // The page is cut from every collected row, so a row whose other end is gone still counts.
    const CursorPage page = cursor_page(request.offset, request.limit, rows.size());
    // Both caches live for this call, so rows declared in the same file can share its lookup and
    // contents.
    OwnerCache files_by_id;
    SourceFileCache contents(request.project_root);
    // The page's other ends are read and rendered together; a row whose other end is gone is left out.
    auto other_id = [](const CollectedRow& row) -> const std::string& {
        return row.incoming ? row.edge.from_id : row.edge.to_id;
    };
    std::vector<std::string> other_ids;
    for (std::size_t i = page.begin; i < page.end; ++i) other_ids.push_back(other_id(rows[i]));
    const auto others = QM_TRY(storage::query::entities_by_ids(conn, other_ids));
    // shown, shown_entities and rendered run in parallel. If the page is rows 50 to 52 and the
    // other end of 51 is gone, shown is {50, 52} and rendered[1] belongs to row 52.
    std::vector<std::size_t> shown;
    std::vector<const storage::EntityRecord*> shown_entities;
    for (std::size_t i = page.begin; i < page.end; ++i) {
        auto found = others.find(other_id(rows[i]));
        if (found == others.end()) continue;
        shown.push_back(i);
        // Points into others, which must stay alive and unchanged until the rows are rendered.
        shown_entities.push_back(&found->second);
    }
    std::vector<Json> rendered = entity_rows_json(conn, shown_entities);
    Json entries = Json::array();
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const CollectedRow& row = rows[shown[k]];
        const RelationEdge& edge = row.edge;
        // The rendered row carries briefing_blocked exactly when the entity is blocked.
        const bool blocked = rendered[k].contains("briefing_blocked");
        // The rendered row is moved into the entry here, so blocked has to be read from it first.
        Json entry{{"candidates", candidates_json(edge.candidates)},
                   {"direction", row.incoming ? "in" : "out"},
                   {"edge_confidence", std::string(storage::edge_confidence_text(edge.confidence))},
                   {"entity", std::move(rendered[k])},
                   {"kind", edge.kind}};
        if (blocked) {
            // Where a blocked entity's relation was declared would point into the blocked source.
            entry.update(Json{{"briefing_blocked", true}, {"byte_end", nullptr}, {"byte_start", nullptr},
                              {"column", nullptr}, {"drift", nullptr}, {"file", nullptr}, {"line", nullptr},
                              {"line_text", ""}, {"source_status", "briefing_blocked"}});
        } else {
            // Stands in for the file of an edge that names none, so the status and path code below
            // needs no null check.
            static const OwnerMetadata kNoFile;
            const OwnerMetadata* file = &kNoFile;
            if (edge.source_file_id) file = QM_TRY(owner_metadata(conn, files_by_id, *edge.source_file_id));
            const SourceHashStatus anchor = source_hash_status(contents, *file, edge.source_byte_start);
            anchor.add_to(entry);
            // The path is hidden when the declaring file is itself blocked, even though the other
            // entity is not.
            const bool show_file = !anchor.briefing_blocked && file->source_file_path;
            entry["file"] = show_file ? Json(*file->source_file_path) : Json(nullptr);
            entry["byte_start"] = base::optional_json(edge.source_byte_start);
            entry["byte_end"] = base::optional_json(edge.source_byte_end);
        }
        entries.push_back(std::move(entry));
    }

    // next_cursor and truncated come from the page and not from the entries, so a page can hold
    // fewer rows than the limit, or none, and still have a successor.
    return ok_envelope_plain(Json{
        {"direction", std::string(direction_text(request.direction))},
        {"entity", entity_json(conn, *entity)},
        {"filters", {{"confidence", std::string(storage::edge_confidence_text(request.confidence))},
                     {"kind", request.kind ? Json(*request.kind) : Json(nullptr)}}},
        {"next_cursor", page.next_cursor},
        {"relations", std::move(entries)},
        {"truncated", page.truncated}});
}

ToolOutcome entity_relation_list_tool(const ToolCall& call) {
    const Json& arguments = call.arguments;
    // Arguments are checked one at a time, and the first bad one ends the call before the entity
    // is resolved.
    auto id = required_string_arg(arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    RelationsRequest request;
    request.project_root = call.server.project_root;
    auto direction = optional_choice_arg(arguments, "direction", {"in", "out", "both"},
                                         R"(direction must be "in", "out", or "both")");
    if (!direction.ok()) return ArgumentError{direction.error().message()};
    if (*direction == "in") request.direction = RelationDirection::In;
    if (*direction == "out") request.direction = RelationDirection::Out;
    auto kind = optional_choice_arg(arguments, "kind", {"inherits_from", "decorates", "implements", "derives"},
                                    R"(kind must be one of "inherits_from", "decorates", "implements", "derives")");
    if (!kind.ok()) return ArgumentError{kind.error().message()};
    // The outer dereference opens the result, the inner one the optional choice.
    if (*kind) request.kind = std::string(**kind);
    auto confidence = parse_confidence_arg(arguments);
    if (!confidence.ok()) return ArgumentError{confidence.error().message()};
    request.confidence = *confidence;
    auto limit = limit_arg(arguments, "limit", kDefaultRelationLimit, kMaxRelationLimit);
    if (!limit.ok()) return ArgumentError{limit.error().message()};
    request.limit = *limit;
    auto cursor = parse_cursor_arg(arguments);
    if (!cursor.ok()) return ArgumentError{cursor.error().message()};
    request.offset = *cursor;

    auto resolved = resolved_entity_id(call, *id);
    if (auto* ended = std::get_if<Json>(&resolved)) return std::move(*ended);
    request.id = std::get<std::string>(std::move(resolved));
    // The request is moved into the lambda, which therefore refers to none of this function's
    // locals.
    return pooled_read_envelope(call, [request = std::move(request)](storage::Connection& conn) {
        return relations(conn, request);
    });
}

} // namespace quillmark::mcp::tools::graph
