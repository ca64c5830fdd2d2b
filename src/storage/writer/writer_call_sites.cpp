// The store of a caller's unresolved call sites: its whole list replaced in one step.
#include "storage/writer/writer_call_sites.h"


namespace quillmark::storage::writer {

namespace {

// Replaces one caller's stored call sites with a delete followed by one insert per site, both
// through cached statements. It opens no transaction of its own, so the two steps are atomic only
// inside the caller's.
constexpr std::string_view kDeleteSites = "DELETE FROM entity_unresolved_call_sites WHERE caller_entity_id = ?1";
constexpr std::string_view kInsertSite =
    "INSERT INTO entity_unresolved_call_sites ( caller_entity_id, caller_content_hash, site_key, site_ordinal, "
    "source_file_id, source_byte_start, source_byte_end, callee_expr, created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9)";

} // namespace

// A failed insert returns at once, leaving the delete and earlier inserts for the enclosing
// transaction to undo.
Result<void> replace_unresolved_call_sites(Connection& conn, std::string_view caller_entity_id,
                                           std::string_view caller_content_hash,
                                           std::span<const UnresolvedCallSiteRecord> sites) {
    {
        auto stmt = QM_TRY(conn.prepare_cached(kDeleteSites));
        QM_TRY(stmt->bind_text(1, caller_entity_id));
        QM_TRY(stmt->execute());
    }
    // An empty list is a valid replacement: the delete alone clears the caller.
    if (sites.empty()) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached(kInsertSite));
    for (const UnresolvedCallSiteRecord& s : sites) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // row starts with a reset.
        stmt->reset();
        QM_TRY(stmt->bind_all_borrowed(caller_entity_id, caller_content_hash, s.site_key, s.site_ordinal, s.source_file_id,
                              s.source_byte_start, s.source_byte_end, s.callee_expr, s.created_at));
        QM_TRY(stmt->execute());
    }
    return base::ok();
}

} // namespace quillmark::storage::writer
