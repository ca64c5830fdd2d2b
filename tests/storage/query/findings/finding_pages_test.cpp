// The project finding page from the connection's sorted copy of the finding order: the same
// totals and rows as the plain count and page over `findings`, for every filter shape and
// window, and the plain reads again whenever the index moved or the copy cannot be written.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include <fmt/format.h>

#include "storage/query/findings/finding_pages.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

constexpr int kFindings = 240;

// Kinds, severities and statuses cycle at coprime strides so that every combination occurs,
// and created_at takes a few values only, so that many rows tie and the id decides.
void findings(QueryIndex& index, int count, int first = 0) {
    const std::array<const char*, 4> kinds = {"defect", "fact", "suggestion", "metric"};
    const std::array<const char*, 3> severities = {"WARN", "ERROR", "INFO"};
    const std::array<const char*, 4> statuses = {"open", "suppressed", "acknowledged", "open"};
    for (int i = first; i < first + count; ++i) {
        index.finding({.id = fmt::format("f{:03}", (i * 97) % 1000),
                       .run_id = "r",
                       .entity_id = i % 3 == 0 ? "a" : "b",
                       .status = statuses[i % 4],
                       .kind = kinds[i % 4 == 3 && i % 5 == 0 ? 3 : i % 3],
                       .severity = severities[i % 7 % 3],
                       .created_at = fmt::format("2026-01-{:02}T00:00:00.000Z", 1 + (i * 7) % 9)});
    }
}

QueryIndex& populated(QueryIndex& index) {
    index.entities({{.id = "a"}, {.id = "b"}});
    index.run("r");
    findings(index, kFindings);
    return index;
}

FindingPageFilter filter(std::optional<std::string> kind, std::optional<std::string> severity,
                         std::optional<std::string> status) {
    return FindingPageFilter{std::move(kind), std::move(severity), std::move(status)};
}

std::int64_t order_rows(Connection& conn) {
    return QM_ASSERT_OK(conn.query_int64("SELECT COUNT(*) FROM temp.qm_finding_order"));
}

// Every filter shape, with values that match many rows, few rows, or none.
std::vector<FindingPageFilter> filters() {
    return {
        filter(std::nullopt, std::nullopt, std::nullopt),
        filter("defect", std::nullopt, std::nullopt),
        filter("metric", std::nullopt, std::nullopt),
        filter("classification", std::nullopt, std::nullopt),
        filter(std::nullopt, "ERROR", std::nullopt),
        filter(std::nullopt, std::nullopt, "suppressed"),
        filter("fact", "INFO", std::nullopt),
        filter("defect", std::nullopt, "open"),
        filter(std::nullopt, "WARN", "acknowledged"),
        filter("suggestion", "ERROR", "open"),
        filter("DEFECT", std::nullopt, std::nullopt),
    };
}

std::vector<PageWindow> windows() {
    constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
    return {{50, 0}, {7, 13}, {200, 30}, {10, kFindings - 5}, {5, kFindings}, {1, 100000}, {3, kHuge}, {kHuge, 2}};
}

void expect_as_plain(Connection& conn, const std::string& when) {
    for (const auto& f : filters()) {
        for (const auto& w : windows()) {
            const std::string label = fmt::format("{} kind={} severity={} status={} limit={} offset={}", when,
                                                  f.kind.value_or("-"), f.severity.value_or("-"),
                                                  f.status.value_or("-"), w.limit, w.offset);
            const auto page = QM_ASSERT_OK(project_finding_page(conn, f, w));
            EXPECT_EQ(page.total, QM_ASSERT_OK(count_project_findings(conn, f))) << label;
            EXPECT_EQ(page.rows, QM_ASSERT_OK(project_findings_page(conn, f, w))) << label;
        }
    }
}

TEST(ProjectFindingPageTest, TheSortedCopyAnswersAsThePlainReads) {
    QueryIndex index;
    populated(index);
    expect_as_plain(index.conn(), "first call");
    // The index has not moved since the first call, so the copy now exists and answers.
    EXPECT_EQ(order_rows(index.conn()), kFindings);
    expect_as_plain(index.conn(), "from the copy");
    const auto first = QM_ASSERT_OK(project_finding_page(index.conn(), {}, {3, 0}));
    ASSERT_EQ(first.rows.size(), 3u);
    EXPECT_EQ(first.total, static_cast<std::uint64_t>(kFindings));
    // The newest day first, and the smaller id first within it.
    EXPECT_EQ(first.rows[0].created_at, "2026-01-09T00:00:00.000Z");
    EXPECT_LT(first.rows[0].id, first.rows[1].id);
}

TEST(ProjectFindingPageTest, FollowsWritesOfThisConnectionAndOthers) {
    QueryIndex index;
    populated(index);
    (void)QM_ASSERT_OK(project_finding_page(index.conn(), {}, {1, 0}));
    (void)QM_ASSERT_OK(project_finding_page(index.conn(), {}, {1, 0}));
    ASSERT_EQ(order_rows(index.conn()), kFindings);

    findings(index, 20, kFindings);
    for (int call = 0; call < 3; ++call) expect_as_plain(index.conn(), fmt::format("own write, call {}", call));

    Connection other = open_writer(index.dir() / "quillmark.db");
    QM_ASSERT_OK(other.execute_batch("DELETE FROM findings WHERE kind = 'fact';"
                                     "UPDATE findings SET created_at = '2027-01-01T00:00:00.000Z' WHERE id = 'f097';"));
    for (int call = 0; call < 3; ++call) expect_as_plain(index.conn(), fmt::format("other's write, call {}", call));

    // A deleted entity takes its findings with it; the copy must not keep them.
    QM_ASSERT_OK(other.execute_batch("PRAGMA foreign_keys = ON; DELETE FROM entities WHERE id = 'a';"));
    for (int call = 0; call < 3; ++call) expect_as_plain(index.conn(), fmt::format("cascade, call {}", call));
}

TEST(ProjectFindingPageTest, AConnectionThatCannotWriteReadsThePlainWay) {
    QueryIndex index;
    populated(index);
    Connection read_only = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    QM_ASSERT_OK(read_only.execute_batch("PRAGMA query_only = ON;"));
    expect_as_plain(read_only, "query only, first call");
    expect_as_plain(read_only, "query only, second call");
    EXPECT_FALSE(read_only.query_int64("SELECT COUNT(*) FROM temp.qm_finding_order").ok());
}

TEST(ProjectFindingPageTest, AnEmptyIndexHasNoPage) {
    QueryIndex index;
    for (int call = 0; call < 2; ++call) {
        const auto page =
            QM_ASSERT_OK(project_finding_page(index.conn(), filter("defect", std::nullopt, "open"), {50, 0}));
        EXPECT_EQ(page.total, 0u);
        EXPECT_TRUE(page.rows.empty());
    }
}

} // namespace
} // namespace quillmark::storage::query
