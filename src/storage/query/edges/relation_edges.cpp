// Edges by kind, declared relations and subtree-crossing references.
#include "storage/query/edges/relation_edges.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_set>

#include "storage/query/edges/ambiguous_candidates.h"
#include "storage/query/entities/containment.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

// The indexes are named: without statistics the planner would rather walk every edge of a kind
// in key order than look up the few rows of one entity.
constexpr std::string_view kOutgoingOfKind =
    "SELECT to_id, confidence, source_file_id, source_byte_start, source_byte_end, properties FROM edges INDEXED BY "
    "ix_edges_from_kind WHERE kind = ?1 AND from_id = ?2 ORDER BY to_id, source_byte_start, source_byte_end";
// The far end comes first here as in the outgoing statement, and the other columns match one for
// one, so edges_of_kind reads both directions with the same column numbers.
constexpr std::string_view kIncomingOfKind =
    "SELECT from_id, confidence, source_file_id, source_byte_start, source_byte_end, properties FROM edges INDEXED BY "
    "ix_edges_to_kind WHERE kind = ?1 AND to_id = ?2 ORDER BY from_id, source_byte_start, source_byte_end";

// relation_from_row reads these columns by position, so a change of their order must be made in
// both places. The fragments are joined as they stand, which is why each ends with a space.
constexpr std::string_view kRelationColumns =
    "SELECT kind, from_id, to_id, confidence, properties, source_file_id, source_byte_start, source_byte_end FROM "
    "edges ";
constexpr std::string_view kRelationKinds = "kind IN ('decorates', 'derives', 'implements', 'inherits_from') ";
const std::string kOutgoingRelations = std::string(kRelationColumns) + "INDEXED BY ix_edges_from_kind WHERE " +
                                       std::string(kRelationKinds) +
                                       "AND from_id = ?1 ORDER BY kind, to_id, source_byte_start, source_byte_end";
const std::string kIncomingRelations = std::string(kRelationColumns) + "INDEXED BY ix_edges_to_kind WHERE " +
                                       std::string(kRelationKinds) +
                                       "AND to_id = ?1 ORDER BY kind, from_id, source_byte_start, source_byte_end";

// A subtree's crossing references are read member by member, by key: a recursive statement over
// the `contains` edges was planned with Bloom filters that read the whole edge table each call.
constexpr std::string_view kReferencesFrom =
    "SELECT to_id, from_id, confidence, source_file_id, source_byte_start, source_byte_end FROM edges WHERE kind = "
    "'references' AND from_id = ?1";
// As in the outgoing statement, column 0 is the far end and column 1 the subtree member.
// references_crossing_subtree relies on this to test and fill its records without looking at the
// direction.
constexpr std::string_view kReferencesTo =
    "SELECT from_id, to_id, confidence, source_file_id, source_byte_start, source_byte_end FROM edges INDEXED BY "
    "ix_edges_to_kind WHERE kind = 'references' AND to_id = ?1";

Result<RelationEdge> relation_from_row(const Statement& row) {
    RelationEdge edge;
    edge.kind = QM_TRY(read_text(row, 0));
    edge.from_id = QM_TRY(read_text(row, 1));
    edge.to_id = QM_TRY(read_text(row, 2));
    edge.confidence = QM_TRY(decode_edge_confidence(row, 3));
    // Parsed whatever the tier, so an edge without a candidate list simply gets an empty vector.
    // Passing through the set makes the vector sorted and free of repeats.
    const std::set<std::string> candidates = edge_candidates(QM_TRY(read_opt_text(row, 4)));
    edge.candidates.assign(candidates.begin(), candidates.end());
    edge.source_file_id = QM_TRY(read_opt_text(row, 5));
    edge.source_byte_start = QM_TRY(row.column_opt_int64(6));
    edge.source_byte_end = QM_TRY(row.column_opt_int64(7));
    return edge;
}

// The confidence and anchor columns that follow the ends of a row, from column `first` on.
template <class T>
Result<void> read_confidence_and_anchor(const Statement& row, int first, T& out) {
    // Four consecutive columns are read: with `first` = 1, as edges_of_kind passes, they are 1 to
    // 4, and with 2, as for crossing references, 2 to 5. A statement using this helper must keep
    // that run unbroken.
    out.confidence = QM_TRY(decode_edge_confidence(row, first));
    out.source_file_id = QM_TRY(read_opt_text(row, first + 1));
    out.source_byte_start = QM_TRY(row.column_opt_int64(first + 2));
    out.source_byte_end = QM_TRY(row.column_opt_int64(first + 3));
    return base::ok();
}

// Absent before present, present values in numeric order.
bool offset_less(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
    // Two absent offsets compare as equal, giving false both ways, which the strict ordering
    // required by the sort needs.
    if (!a || !b) return !a && b;
    return *a < *b;
}

// Repeats in memory the ORDER BY of the relation statements, where SQLite likewise puts NULL
// offsets first. The two should change together.
bool relation_edge_order(const RelationEdge& a, const RelationEdge& b, bool outgoing) {
    if (a.kind != b.kind) return a.kind < b.kind;
    const std::string& a_other = outgoing ? a.to_id : a.from_id;
    const std::string& b_other = outgoing ? b.to_id : b.from_id;
    if (a_other != b_other) return a_other < b_other;
    if (a.source_byte_start != b.source_byte_start) return offset_less(a.source_byte_start, b.source_byte_start);
    return offset_less(a.source_byte_end, b.source_byte_end);
}

} // namespace

Result<std::vector<EdgeEndpoint>> edges_of_kind(Connection& conn, std::string_view id, bool outgoing,
                                                std::string_view kind) {
    const std::string_view sql = outgoing ? kOutgoingOfKind : kIncomingOfKind;
    return read_on_named_index(conn, sql, [&](Statement& stmt) -> Result<std::vector<EdgeEndpoint>> {
        QM_TRY(bind_checked(stmt, kind, id));
        // The list is created inside the callback, so each run of it starts empty.
        std::vector<EdgeEndpoint> out;
        while (QM_TRY(stmt.step())) {
            EdgeEndpoint end;
            end.other_id = QM_TRY(read_text(stmt, 0));
            QM_TRY(read_confidence_and_anchor(stmt, 1, end));
            end.properties = QM_TRY(read_opt_text(stmt, 5));
            out.push_back(std::move(end));
        }
        return out;
    });
}

// No tier is filtered out here or in reference_edges_of: inferred and ambiguous edges come back
// too, each with its own confidence.
Result<std::vector<EdgeEndpoint>> import_edges_of(Connection& conn, std::string_view id, bool outgoing) {
    return edges_of_kind(conn, id, outgoing, "imports");
}

Result<std::vector<EdgeEndpoint>> reference_edges_of(Connection& conn, std::string_view id, bool outgoing) {
    return edges_of_kind(conn, id, outgoing, "references");
}

Result<std::vector<RelationEdge>> relation_edges_of(Connection& conn, std::string_view id, bool outgoing,
                                                    const std::optional<std::string>& kind) {
    using Key = std::tuple<std::string, std::string, std::string, std::optional<std::int64_t>,
                           std::optional<std::int64_t>>;
    // Both reads below can yield the same edge, for example when `id` is the stored target and
    // also among the candidates. Kind, both ends and byte range identify it; confidence and file
    // are not compared, and the first copy wins.
    std::set<Key> seen;
    std::vector<RelationEdge> out;
    auto append = [&](RelationEdge edge) {
        if (!seen.emplace(edge.kind, edge.from_id, edge.to_id, edge.source_byte_start, edge.source_byte_end).second)
            return;
        out.push_back(std::move(edge));
    };
    // A read that fails does so before its first row, so nothing is appended twice.
    QM_TRY(read_on_named_index(conn, outgoing ? kOutgoingRelations : kIncomingRelations,
                               [&](Statement& stmt) -> Result<void> {
                                   QM_TRY(bind_checked(stmt, id));
                                   while (QM_TRY(stmt.step())) append(QM_TRY(relation_from_row(stmt)));
                                   return base::ok();
                               }));
    // A decorator edge naming `id` as a possible source leaves it, so it is kept only when
    // `outgoing` is true; an `inherits_from` edge naming it as a possible target enters it and is
    // kept only when false.
    for (EdgeRecord& row : QM_TRY(ambiguous_edges_naming(conn, id, CandidateFamily::Relations))) {
        // Candidates of a decorator edge are alternative sources; of the others, targets.
        if ((row.kind == "decorates") != outgoing) continue;
        // Taken before the row's strings are moved away below.
        const std::set<std::string> candidates = edge_candidates(row.properties);
        // The ends stay as stored, so the near end of such a record may be the placeholder rather
        // than `id`; the candidates show why it was included.
        append(RelationEdge{std::move(row.kind), std::move(row.from_id), std::move(row.to_id), row.confidence,
                            std::vector<std::string>(candidates.begin(), candidates.end()), std::move(row.source_file_id),
                            row.source_byte_start, row.source_byte_end});
    }
    // Filtering here rather than in SQL lets one statement per direction serve with or without a
    // kind.
    if (kind) std::erase_if(out, [&](const RelationEdge& edge) { return edge.kind != *kind; });
    // The rows from the candidate search were appended after the ordered ones, so the whole list
    // is sorted again. The near end is not compared: two records differing only there keep their
    // order, the direct edge before the one found through its candidates.
    std::stable_sort(out.begin(), out.end(),
                     [outgoing](const RelationEdge& a, const RelationEdge& b) { return relation_edge_order(a, b, outgoing); });
    return out;
}

Result<std::vector<CrossingReference>> references_crossing_subtree(Connection& conn, std::string_view root,
                                                                   bool outgoing) {
    // The largest possible limit keeps the list from being cut short; a member missing from it
    // would be mistaken for an outside neighbour.
    const Capped<std::string> below = QM_TRY(contained_subtree(conn, root, std::numeric_limits<std::size_t>::max()));
    // The set holds views into `below` and `root`, so both must outlive it and the list must not
    // change while it is in use.
    std::unordered_set<std::string_view> members(below.items.begin(), below.items.end());
    members.insert(root);
    std::vector<CrossingReference> out;
    const auto read_member = [&](std::string_view member) -> Result<void> {
        return read_on_named_index(conn, outgoing ? kReferencesFrom : kReferencesTo, [&](Statement& stmt) -> Result<void> {
            QM_TRY(bind_checked(stmt, member));
            while (QM_TRY(stmt.step())) {
                // Tested on a view, so rows staying inside the subtree cost no string copies. If
                // the root contains f and g, a reference from f to g is skipped, while one from f
                // to an outside x is recorded with neighbour x via f.
                if (members.contains(QM_TRY(read_text_view(stmt, 0)))) continue;
                CrossingReference ref;
                ref.neighbor_id = QM_TRY(read_text(stmt, 0));
                ref.via = QM_TRY(read_text(stmt, 1));
                QM_TRY(read_confidence_and_anchor(stmt, 2, ref));
                out.push_back(std::move(ref));
            }
            return base::ok();
        });
    };
    // The root is read apart from the list, which is taken to hold only what lies below it;
    // otherwise its rows would appear twice.
    QM_TRY(read_member(root));
    // One keyed read per member, so the cost follows the size of the subtree. The first failure
    // ends the whole call with its error and no partial list.
    for (const std::string& member : below.items) QM_TRY(read_member(member));
    // One `references` edge per pair, so the two ends order every row.
    std::sort(out.begin(), out.end(), [](const CrossingReference& a, const CrossingReference& b) {
        // Rows arrive grouped by member, so ordering by neighbour first brings together all the
        // links to one outside entity, whichever member they pass through.
        return std::tie(a.neighbor_id, a.via) < std::tie(b.neighbor_id, b.via);
    });
    return out;
}

} // namespace quillmark::storage::query
