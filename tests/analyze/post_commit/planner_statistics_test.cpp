// A run leaves the planner statistics current, so a plain lookup of an entity's callers is
// answered from the callee index rather than by a walk over every call edge, as it is without
// them.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::testing {
namespace {

// The plan SQLite gives `sql` on the index, its detail lines joined.
std::string plan_of(const std::filesystem::path& index, const std::string& sql) {
    auto conn = storage::Connection::open(index, storage::OpenMode::ReadOnly);
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return {};
    auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok()) return {};
    std::string out;
    while (stmt->step().value_or(false)) out += stmt->column_text(3).value_or("") + "\n";
    return out;
}

// The plain lookup of a function's callers as a user's own SQL writes it; the columns outside
// the callee index leave the planner a choice, which it makes wrongly without statistics.
constexpr const char* kCallersLookup = "SELECT * FROM edges WHERE to_id = 'x' AND kind = 'calls'";

TEST(PlannerStatistics, EveryRunLeavesThemCurrent) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    // 200 functions calling ten others each: enough call edges for the plan to matter.
    std::string text;
    for (int f = 0; f < 200; ++f) {
        text += fmt::format("def f{}\n", f);
        for (int c = 1; c <= 10; ++c) text += fmt::format("  call f{}\n", (f + c * 7) % 200);
    }
    project.put("m.fx", text);
    const auto first = project.analyze({});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::filesystem::path index = project.store() / "quillmark.db";
    EXPECT_GT(project.count("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'"), 0);
    std::string plan = plan_of(index, kCallersLookup);
    EXPECT_NE(plan.find("USING INDEX ix_edges_to_kind (to_id=? AND kind=?)"), std::string::npos) << plan;
    const std::string before = project.query("SELECT stat FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'");

    // Without them the same lookup walks every call edge in key order: the fixture has the fault.
    {
        auto conn = storage::Connection::open(index, storage::OpenMode::ReadWrite);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch("DROP TABLE sqlite_stat1").ok());
    }
    plan = plan_of(index, kCallersLookup);
    EXPECT_NE(plan.find("USING PRIMARY KEY (kind=?)"), std::string::npos) << plan;

    // A later run that grows the graph samples it again.
    project.put("n.fx", "def g\n  call m.f1\n  call m.f2\n");
    ASSERT_EQ(project.analyze({}).status, 0);
    const std::string after = project.query("SELECT stat FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'");
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    plan = plan_of(index, kCallersLookup);
    EXPECT_NE(plan.find("USING INDEX ix_edges_to_kind (to_id=? AND kind=?)"), std::string::npos) << plan;
}

} // namespace
} // namespace quillmark::analyze::testing
