// The post-commit tier pass: stored taint facts grouped by the subsystem of their entity, one
// fact per group of two or more tier-bearing members.
#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "analyze/cluster/tier_facts.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "base/time/time.h"
#include "storage/query/entities/containment.h"

namespace quillmark::analyze::cluster {

namespace {

// Reads the stored taint facts, groups the tier-bearing ones by nearest subsystem, and sends one
// finding per large enough group to the writer. Grouping is complete before the first write, so
// the facts written here cannot influence it. The scan is ordered by entity id, and that order
// carries through to the member lists and so to the related entities of each finding. An error in
// reading, lookup or writing ends the pass at once.
constexpr std::string_view kTaintScan = "SELECT entity_id, tarnwick_json FROM tarnwick_taint_facts ORDER BY entity_id";

struct TaintRow {
    std::string entity_id;
    std::string document;
};

// Copies the whole scan into memory, so its statement is finished before the per-entity subsystem
// lookups use the same connection.
base::Result<std::vector<TaintRow>> read_taint_rows(storage::Connection& conn) {
    auto stmt = QM_TRY_CTX(conn.prepare(kTaintScan), "prepare tarnwick-taint scan");
    std::vector<TaintRow> rows;
    while (QM_TRY_CTX(stmt.step(), "query tarnwick taint facts")) {
        TaintRow row;
        row.entity_id = QM_TRY_CTX(stmt.column_text(0), "collect tarnwick taint facts");
        row.document = QM_TRY_CTX(stmt.column_text(1), "collect tarnwick taint facts");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Subsystem id -> its tier-bearing members, in entity order.
base::Result<std::map<std::string, std::vector<TierMember>>> group_by_subsystem(storage::Connection& conn) {
    const auto rows = QM_TRY(read_taint_rows(conn));
    std::map<std::string, std::vector<TierMember>> groups;
    for (const auto& row : rows) {
        auto tier = tier_of_taint_json(row.document);
        if (!tier) continue;
        auto nearest = QM_TRY_CTX(storage::query::nearest_subsystem(conn, row.entity_id),
                                  fmt::format("resolve subsystem for {}", row.entity_id));
        // An entity outside any subsystem has no group to join and is left out.
        if (!nearest) continue;
        // The group is created together with its first member, so no group is ever empty.
        groups[nearest->second].push_back(TierMember{row.entity_id, std::move(*tier)});
    }
    return groups;
}

} // namespace

base::Result<std::uint64_t> run_tier_subsystem_findings(storage::writer::WriterSender& writer,
                                                        storage::Result<storage::Connection>& reader,
                                                        std::string_view run_id) {
    const std::string timestamp = base::now_instant_text();
    std::map<std::string, std::vector<TierMember>> groups;
    {
        storage::Connection& conn =
            *QM_TRY_CTX(post_commit::read_connection(&reader), "open read connection for tier-subsystem findings");
        groups = QM_TRY(group_by_subsystem(conn));
    }
    std::uint64_t written = 0;
    for (const auto& [subsystem_id, members] : groups) {
        // A lone member would agree with itself trivially, so it yields no fact.
        if (members.size() < 2) continue;
        // The set holds views into the strings of `groups`, which must stay unchanged while it is
        // in use.
        std::set<std::string_view> tiers;
        for (const auto& m : members) tiers.insert(m.tier);
        // Tiers a and a leave one entry and give the unanimous fact; a, a and b leave two and give
        // the mixing fact.
        auto finding = tiers.size() == 1
                           ? tier_unanimous_finding(subsystem_id, *tiers.begin(), members, run_id, timestamp)
                           : tier_mixing_finding(subsystem_id, members, run_id, timestamp);
        // Copied first because the finding is moved into the command, while the error context
        // still needs its id.
        const std::string id = finding.id;
        QM_TRY_CTX(writer.request(storage::writer::cmd::PersistPostRunFinding{std::move(finding)}),
                   fmt::format("PersistPostRunFinding {}", id));
        ++written;
    }
    return written;
}

} // namespace quillmark::analyze::cluster
