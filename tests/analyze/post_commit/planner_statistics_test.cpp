// A run leaves the planner statistics current, so a plain lookup of an entity's callers is
// answered from the callee index rather than by a walk over every call edge.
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
    EXPECT_GT(project.count("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'"), 0);
    const std::string plan =
        plan_of(project.store() / "quillmark.db", "SELECT from_id FROM edges WHERE to_id = 'x' AND kind = 'calls'");
    EXPECT_NE(plan.find("ix_edges_to_kind"), std::string::npos) << plan;

    // A later run that grows the graph samples it again.
    const std::string before = project.query("SELECT stat FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'");
    project.put("n.fx", "def g\n  call m.f1\n  call m.f2\n");
    ASSERT_EQ(project.analyze({}).status, 0);
    EXPECT_NE(project.query("SELECT stat FROM sqlite_stat1 WHERE idx = 'ix_edges_to_kind'"), before);
}

} // namespace
} // namespace quillmark::analyze::testing
