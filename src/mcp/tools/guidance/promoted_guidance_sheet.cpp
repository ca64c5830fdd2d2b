#include "mcp/tools/guidance/promoted_guidance_sheet.h"

#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::guidance {

base::Result<storage::guidance::PromotedSheet> write_promoted_guidance_sheet(
    const std::filesystem::path& database, const storage::guidance::GuidanceProposal& proposal,
    const std::filesystem::path& project_root) {
    // The existing index by plain file name: never created here, never read as a URI.
    auto conn = QM_TRY(storage::Connection::open(database, storage::OpenMode::ReadWrite));
    QM_TRY(conn.execute_batch("PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON;"));
    return storage::guidance::promote_guidance_proposal(conn, proposal, project_root);
}

} // namespace quillmark::mcp::tools::guidance
