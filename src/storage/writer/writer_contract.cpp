// Edge contract, reserved entity kinds and source-file anchors, with their coded texts.
#include "storage/writer/writer_contract.h"

#include <fmt/format.h>

#include <algorithm>

#include "storage/writer/transaction/transaction_facts.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/writer_texts.h"

namespace quillmark::storage::writer {

namespace {

// Checks edges, entities and source-file references against the writer's rules before they are
// stored. The edge and entity checks look only at the record and return the violation's text, or
// nothing when it passes; turning that text into a refusal is left to their caller. The
// source-file check needs the database, so it returns a Result and remembers confirmed files in
// the connection's TransactionFacts. Kinds are matched by exact, case-sensitive comparison with
// short fixed lists, searched linearly.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& kinds, std::string_view kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The return after the switch is reached only by a value outside the enumeration.
std::string_view capitalised(EdgeConfidence confidence) {
    switch (confidence) {
    case EdgeConfidence::Resolved: return "Resolved";
    case EdgeConfidence::Ambiguous: return "Ambiguous";
    case EdgeConfidence::Inferred: return "Inferred";
    }
    return "Resolved";
}

// Confidence is tested first, so an edge breaking both rules reports only that one. One end of a
// range is enough to fail: start=10 with no end is refused just as a full range is.
std::optional<std::string> structural_violation(const EdgeRecord& e) {
    if (e.confidence != EdgeConfidence::Resolved)
        return fmt::format("QKRN-INFRA-EDGE-CONFIDENCE-CONTRACT: structural edge kind {} MUST carry "
                           "confidence=resolved; got confidence={} for ({} -> {})",
                           quote_debug(e.kind), capitalised(e.confidence), e.from_id, e.to_id);
    if (e.source_byte_start || e.source_byte_end)
        return fmt::format("QKRN-INFRA-EDGE-SOURCE-RANGE-CONTRACT: edge kind {} MUST have NULL "
                           "source_byte_start/end; got start={} end={} for ({} -> {})",
                           quote_debug(e.kind), debug_option(e.source_byte_start), debug_option(e.source_byte_end),
                           e.from_id, e.to_id);
    return std::nullopt;
}

// Resolved and ambiguous both pass here; only inferred is refused. Both ends must be present, and
// presence is what counts, not the value: start=0, end=5 passes, while start=0 with no end fails.
std::optional<std::string> anchored_violation(const EdgeRecord& e) {
    if (e.confidence == EdgeConfidence::Inferred)
        return fmt::format("QKRN-INFRA-EDGE-CONFIDENCE-CONTRACT: inferred-tier edges are query-time-only at scan "
                           "time; got confidence=inferred for anchored edge kind {} ({} -> {})",
                           quote_debug(e.kind), e.from_id, e.to_id);
    if (!e.source_byte_start || !e.source_byte_end)
        return fmt::format("QKRN-INFRA-EDGE-SOURCE-RANGE-CONTRACT: edge kind {} MUST have Some source_byte_start "
                           "AND source_byte_end; got start={} end={} for ({} -> {})",
                           quote_debug(e.kind), debug_option(e.source_byte_start), debug_option(e.source_byte_end),
                           e.from_id, e.to_id);
    return std::nullopt;
}

} // namespace

// A kind found in neither list is itself a violation, so a new edge kind must be added to one of
// them before it can be written. The list chosen decides whether a source range is forbidden or
// required.
std::optional<std::string> edge_contract_violation(const EdgeRecord& edge) {
    if (listed(kStructuralEdgeKinds, edge.kind)) return structural_violation(edge);
    if (listed(kAnchoredEdgeKinds, edge.kind)) return anchored_violation(edge);
    return fmt::format("QKRN-INFRA-EDGE-UNKNOWN-KIND: edge kind {} not in the writer ontology; known kinds: {} + {}",
                       quote_debug(edge.kind), quoted_list(kStructuralEdgeKinds), quoted_list(kAnchoredEdgeKinds));
}

// The plugin id "core" is exempt whatever the kind; other plugins are refused only for the listed
// kinds.
std::optional<std::string> reserved_kind_violation(const EntityRecord& entity) {
    if (entity.plugin_id == "core" || !listed(kCoreReservedEntityKinds, entity.kind)) return std::nullopt;
    return fmt::format("QKRN-INFRA-RESERVED-ENTITY-KIND: entity kind {} is reserved by core; plugin_id={} cannot "
                       "insert entity {}",
                       quote_debug(entity.kind), quote_debug(entity.plugin_id), quote_debug(entity.id));
}

// The kind list here only fills the message. check_source_file_anchor compares with "file" on its
// own, so a further anchor kind has to be added in both places.
std::string source_file_kind_text(std::string_view context, std::string_view id, std::string_view kind) {
    constexpr std::array<std::string_view, 1> kAnchorKinds = {"file"};
    return fmt::format("QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: {} {} MUST reference a source-anchor entity with kind "
                       "in {}; got kind={}",
                       context, quote_debug(id), quoted_list(kAnchorKinds), quote_debug(kind));
}

Result<void> check_source_file_anchor(Connection& conn, const std::optional<std::string>& source_file_id,
                                      std::string_view context) {
    // A record without a source file is allowed; only a given id has to resolve.
    if (!source_file_id) return base::ok();
    TransactionFacts& facts = TransactionFacts::of(conn);
    // A file already known to the facts skips the query, which helps when many records name the
    // same file.
    if (facts.is_file(conn, *source_file_id)) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached("SELECT kind FROM entities WHERE id = ?1"));
    QM_TRY(stmt->bind_text(1, *source_file_id));
    // No row means the id is unknown, reported apart from an entity that exists with the wrong
    // kind.
    if (!QM_TRY(stmt->step()))
        return protocol_error(fmt::format("QKRN-INFRA-SOURCE-FILE-MISSING: {} {} does not reference an existing entity",
                                          context, quote_debug(*source_file_id)));
    const std::string kind = QM_TRY(stmt->column_text(0));
    if (kind == "file") {
        // Only a confirmed file is noted. A missing or wrong-kind id is looked up again next time,
        // so an entity inserted in between is found.
        facts.note_file(conn, *source_file_id);
        return base::ok();
    }
    return protocol_error(source_file_kind_text(context, *source_file_id, kind));
}

} // namespace quillmark::storage::writer
