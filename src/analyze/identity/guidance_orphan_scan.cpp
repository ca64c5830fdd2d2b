// Guidance orphans from both sources: every `guides` edge read once and filtered in memory,
// then the "entity" rules of every sheet's "match_rules".
#include "analyze/identity/guidance_orphan_scan.h"

#include <fmt/format.h>

#include "analyze/identity/deletion_facts.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::identity {

namespace {

// Collects the sheets that still refer to deleted entities and writes a finding for each pair.
// find_guidance_orphans fills one OrphanPairs set, first from the edges and then from the match
// rules, so a pair found both ways is held once. scan_guidance_orphans walks that set, builds each
// finding with guidance_orphan_finding and sends it to the writer. All reading is done before the
// first write, so a failed read leaves nothing written.
constexpr std::string_view kGuidesEdges = "SELECT from_id, to_id FROM edges WHERE kind = 'guides'";

base::Result<void> add_edge_orphans(storage::Connection& conn, const std::unordered_set<std::string>& deleted,
                                    OrphanPairs& pairs) {
    auto stmt = QM_TRY_CTX(conn.prepare(kGuidesEdges), "prepare guides-edge scan");
    bool more = QM_TRY_CTX(stmt.step(), "query guides edges");
    while (more) {
        std::string from = QM_TRY_CTX(stmt.column_text(0), "collect guides edges");
        std::string to = QM_TRY_CTX(stmt.column_text(1), "collect guides edges");
        // The lookup needs `to` before it is moved into the pair. Both strings are fresh for each
        // row, so moving them out is harmless to the next one.
        if (deleted.contains(to)) pairs.emplace(std::move(from), std::move(to));
        more = QM_TRY_CTX(stmt.step(), "collect guides edges");
    }
    return base::ok();
}

// An "entity" rule (the type spelled exactly so) whose string "id" names a deleted entity.
const std::string* deleted_rule_target(const base::Json& rule, const std::unordered_set<std::string>& deleted) {
    if (!rule.is_object()) return nullptr;
    auto type = rule.find("type");
    auto id = rule.find("id");
    // Both members must be strings before get_ref, which throws on a value of another type. A
    // malformed rule is passed over and does not fail the scan.
    if (type == rule.end() || id == rule.end() || !type->is_string() || !id->is_string()) return nullptr;
    if (type->get_ref<const std::string&>() != "entity") return nullptr;
    const auto& target = id->get_ref<const std::string&>();
    // The pointer leads into the rule's own JSON, not into the set, so it lasts only as long as
    // the sheet list; the caller copies the text into a pair at once.
    return deleted.contains(target) ? &target : nullptr;
}

} // namespace

// An empty `deleted` still costs the full read and yields no pairs; the mint pass returns before
// calling in that case.
base::Result<OrphanPairs> find_guidance_orphans(const std::filesystem::path& index_path,
                                                const std::unordered_set<std::string>& deleted) {
    auto conn = QM_TRY_CTX(post_commit::open_post_commit_connection(index_path), "open read connection for guidance-orphan scan");
    OrphanPairs pairs;
    QM_TRY(add_edge_orphans(conn, deleted, pairs));
    const auto sheets =
        QM_TRY_CTX(storage::guidance::list_guidance_sheets(conn), "list guidance sheets for match-rule orphan scan");
    for (const auto& sheet : sheets) {
        // A sheet without usable rules is skipped here, but pairs already found through its edges
        // remain.
        if (!sheet.properties.is_object()) continue;
        auto rules = sheet.properties.find("match_rules");
        if (rules == sheet.properties.end() || !rules->is_array()) continue;
        for (const base::Json& rule : *rules)
            if (const std::string* target = deleted_rule_target(rule, deleted)) pairs.emplace(sheet.id, *target);
    }
    return pairs;
}

base::Result<std::uint64_t> scan_guidance_orphans(const std::filesystem::path& index_path,
                                                  const std::unordered_set<std::string>& deleted,
                                                  std::string_view run_id, std::string_view timestamp,
                                                  storage::writer::WriterSender& writer) {
    const OrphanPairs pairs = QM_TRY(find_guidance_orphans(index_path, deleted));
    std::uint64_t written = 0;
    for (const auto& [sheet_id, locator] : pairs) {
        auto finding = guidance_orphan_finding(sheet_id, locator, run_id, timestamp);
        // Copied out because the finding is moved into the command on the next line, while the
        // error text still needs the id.
        const std::string id = finding.id;
        QM_TRY(writer.request(storage::writer::cmd::PersistPostRunFinding{std::move(finding)})
                   .with_context([&] { return fmt::format("PersistPostRunFinding {}", id); }));
        ++written;
    }
    return written;
}

} // namespace quillmark::analyze::identity
