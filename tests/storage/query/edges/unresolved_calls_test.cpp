// Unresolved call sites: freshness, callee-name matching, limits and name matches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/edges/ambiguous_candidates.h"
#include "storage/query/edges/unresolved_calls.h"
#include "storage/support/index_fixture.h"
#include "storage/support/query_fixture.h"
#include "storage/support/statement_texts.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// "caller/expr" per site.
std::vector<std::string> sites_of(const std::vector<UnresolvedCallSiteRow>& sites) {
    std::vector<std::string> out;
    for (const auto& s : sites) out.push_back(s.caller_entity_id + "/" + s.callee_expr);
    return out;
}

// One target and eleven call sites, six of which name the target from a caller whose body is
// unchanged. The target is only a record handed to the queries; no entity row with the id "t" is
// written here.
struct Sites {
    QueryIndex index;
    EntityRecord target{.id = "t", .name = "pkg.Widget.render", .short_name = "Widget.render", .source_file_id = "F2"};
    Sites() {
        // A site counts only while the hash stored with it equals its caller's content hash. c1
        // and c2 keep that equality, "stale" has moved on from "old" to "new", and "nohash" has no
        // content hash to compare.
        index.entities({{.id = "F1", .kind = "file"}, {.id = "F2", .kind = "file"},
                        {.id = "c1", .source_file_id = "F1", .content_hash = "h1"},
                        {.id = "c2", .source_file_id = "F2", .content_hash = "h2"},
                        {.id = "stale", .source_file_id = "F2", .content_hash = "new"},
                        {.id = "nohash", .source_file_id = "F2"}});
        // Ordinals fall as n rises: the first expression gets 10 and the eighth gets 3, so ordinal
        // order is the reverse of the writing order. Braced initializers are evaluated left to
        // right, so the key reads n before the ordinal increments it.
        int n = 0;
        for (const char* expr : {"render", "w.render", "Widget::render", "prerender", "render2", "x.RENDER",
                                 "pkg.Widget.render", "RENDER"})
            index.site({.caller = "c1", .caller_hash = "h1", .key = fmt::format("k{}", n), .ordinal = 10 - n++,
                        .callee_expr = expr});
        // This caller lies in F2, the target's own file, which is what puts its site ahead of
        // those from F1.
        index.site({.caller = "c2", .caller_hash = "h2", .key = "k", .ordinal = 5, .callee_expr = "self.render"});
        index.site({.caller = "stale", .caller_hash = "old", .key = "k", .callee_expr = "render"});
        index.site({.caller = "nohash", .caller_hash = "", .key = "k", .callee_expr = "render"});
    }
};

// c2 shares the target's file and leads, although its ordinal 5 is above the 4 of
// pkg.Widget.render. The sites of c1 follow by ordinal: 4, 5, 8, 9, 10.
TEST(UnresolvedCallsTest, SitesNamingAnEntityOwnFileFirst) {
    Sites s;
    EXPECT_EQ(sites_of(QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 100))),
              (std::vector<std::string>{"c2/self.render", "c1/pkg.Widget.render", "c1/x.RENDER", "c1/Widget::render",
                                        "c1/w.render", "c1/render"}));
    // prerender and render2 hold the name without a separator before it or an end after it. Bare
    // RENDER is out because a whole name compares by case, while the part after "." or "::" does
    // not, which lets x.RENDER in.
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 6);
    // Without a file of its own the target prefers no caller, so c2 loses the lead and the two
    // lowest ordinals of c1, 4 and 5, fill the limit.
    s.target.source_file_id.reset();
    EXPECT_EQ(sites_of(QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 2))),
              (std::vector<std::string>{"c1/pkg.Widget.render", "c1/x.RENDER"}));
    // A limit of zero is raised to one row.
    EXPECT_EQ(sites_of(QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 0))),
              std::vector<std::string>{"c1/pkg.Widget.render"});
}

TEST(UnresolvedCallsTest, ACallersSitesByOrdinalWhileItsBodyIsUnchanged) {
    Sites s;
    const auto sites = QM_ASSERT_OK(unresolved_sites_of_caller(s.index.conn(), "c1", 3));
    // The callee name plays no part here, so bare RENDER with ordinal 3 is listed first.
    EXPECT_EQ(sites_of(sites), (std::vector<std::string>{"c1/RENDER", "c1/pkg.Widget.render", "c1/x.RENDER"}));
    EXPECT_EQ(sites[0].site_ordinal, 3);
    EXPECT_EQ(sites[0].source_byte_end, 1);
    EXPECT_TRUE(QM_ASSERT_OK(unresolved_sites_of_caller(s.index.conn(), "stale", 10)).empty());
    EXPECT_TRUE(QM_ASSERT_OK(has_unresolved_call_sites(s.index.conn())));
    // Only the entities change; the site rows stay. With c1 and c2 moved on, no site matches its
    // caller's hash any more, and every query must treat them as gone.
    s.index.sql("UPDATE entities SET content_hash = 'changed' WHERE id IN ('c1', 'c2')");
    EXPECT_FALSE(QM_ASSERT_OK(has_unresolved_call_sites(s.index.conn())));
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 0);
}

TEST(UnresolvedCallsTest, TheNameTableNarrowsWithoutChangingTheAnswer) {
    Sites s;
    // This answer comes before the name table is in use and is the reference for the later calls.
    const auto first = QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 100));
    // The index held still since the first call: the table is built now and used from here on.
    const auto second = QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 100));
    EXPECT_EQ(second, first);
    {
        // The block ends the counter's life before the next write, so only these two calls are
        // counted.
        StatementCounter counter(s.index.conn());
        EXPECT_EQ(QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 100)), first);
        EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 6);
        EXPECT_EQ(counter.count(), 10); // per call four version checks and the read; no rebuild
    }
    // A site written since is seen at once: the stale table is not trusted.
    s.index.site({.caller = "c1", .caller_hash = "h1", .key = "late", .callee_expr = "y::Render"});
    // Asked twice on purpose: once when the table is out of date and once more when it may have
    // been built again. y::Render matches through its "::" suffix regardless of case, which makes
    // seven.
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 7);
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 7);
    EXPECT_EQ(QM_ASSERT_OK(unresolved_sites_matching_callee(s.index.conn(), s.target, 100)).size(), 7u);
}

// After an analyze run, what a serving session commits (an inferred edge, a summary-cache row)
// leaves the name table standing; the next run, and a site it writes, make it be built again.
TEST(UnresolvedCallsTest, TheNameTableOutlivesCommitsOutsideARun) {
    Sites s;
    // One completed run to start from. It is resumed at the end of the test, when r2 is the latest
    // row.
    s.index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES ('r1', 'unix:1', "
                "'unix:2', '{}', '{}', 'completed')");
    // The changes are committed through a second connection, so the reading connection has to
    // notice work that it did not do itself.
    Connection other = open_writer(s.index.dir() / "quillmark.db");
    // Each call does two things: it checks the count against a direct join over the spelled-out
    // expressions, and it tells whether the name table was filled during the call. Calls whose
    // result is discarded therefore still check the count. The list already holds y::Render and
    // z.render, which add nothing until their sites are written.
    auto rebuilt = [&] {
        StatementTexts texts(s.index.conn());
        EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)),
                  QM_ASSERT_OK(other.query_int64("SELECT COUNT(*) FROM entity_unresolved_call_sites u JOIN entities c "
                                                 "ON c.id = u.caller_entity_id AND c.content_hash = u.caller_content_hash "
                                                 "WHERE u.callee_expr IN ('render', 'w.render', 'Widget::render', 'x.RENDER', "
                                                 "'pkg.Widget.render', 'self.render', 'y::Render', 'z.render')")));
        return texts.containing("INSERT INTO temp.qm_site_tails") > 0;
    };
    (void)rebuilt();
    // The rhythm after each change is the same: one call notes the new version, the next builds
    // the table, and the third reads it as it stands.
    EXPECT_TRUE(rebuilt());
    EXPECT_FALSE(rebuilt());
    QM_ASSERT_OK(other.execute_batch(
        "INSERT INTO edges (kind, from_id, to_id, properties, confidence) VALUES ('calls', 'c1', 'c2', '{}', 'inferred');"
        "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
        "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out, "
        "stale_semantic) VALUES ('c1', 'h1', 'leaf-v1', 'm', 'guidance-empty', '{}', 0, 0, 0, 'unix:3', 'unix:3', 0, 0, 0);"));
    EXPECT_FALSE(rebuilt());
    // The new run and its site arrive in one batch; from here the expected count is seven.
    QM_ASSERT_OK(other.execute_batch(
        "INSERT INTO runs (id, started_at, config, stats, status) VALUES ('r2', 'unix:4', '{}', '{}', 'running');"
        "INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_file_id, source_byte_start, source_byte_end, callee_expr, created_at) VALUES ('c1', 'h1', 'late', 0, "
        "'F1', 0, 1, 'y::Render', 'unix:4');"));
    (void)rebuilt(); // a run in progress: its first sight only notes the version
    EXPECT_TRUE(rebuilt());
    EXPECT_FALSE(rebuilt());
    // No site is written here. The change to the run's row alone must lead to a new build.
    QM_ASSERT_OK(other.execute_batch("UPDATE runs SET status = 'completed', completed_at = 'unix:5' WHERE id = 'r2'"));
    (void)rebuilt();
    EXPECT_TRUE(rebuilt());
    EXPECT_FALSE(rebuilt());
    // The older run resumed and ended between two calls: the latest row never moved.
    QM_ASSERT_OK(other.execute_batch(
        "UPDATE runs SET status = 'running', completed_at = NULL WHERE id = 'r1';"
        "INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_file_id, source_byte_start, source_byte_end, callee_expr, created_at) VALUES ('c2', 'h2', 'resumed', 1, "
        "'F2', 0, 1, 'z.render', 'unix:6');"
        "UPDATE runs SET status = 'completed', completed_at = 'unix:7' WHERE id = 'r1';"));
    (void)rebuilt(); // counts the resumed run's site: the stale table is not trusted
    // Both later sites are in the table now, so the count is eight.
    EXPECT_TRUE(rebuilt());
    EXPECT_FALSE(rebuilt());
}

TEST(UnresolvedCallsTest, TwoDerivedTablesOnOneConnectionBothStayBuilt) {
    // Building one table writes to the temporary database; that must not make the other stale.
    Sites s;
    // The two queries alternate, so each table is built between uses of the other. Three rounds
    // leave room to note the version, build, and use the table again.
    for (int round = 0; round < 3; ++round) {
        (void)QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target));
        (void)QM_ASSERT_OK(ambiguous_edges_naming(s.index.conn(), "t", CandidateFamily::Calls));
    }
    // Each table keeps its own state row in the temporary database, and both must read as built at
    // the same time.
    EXPECT_EQ(QM_ASSERT_OK(s.index.conn().query_int64("SELECT built FROM temp.qm_site_tails_state")), 1);
    EXPECT_EQ(QM_ASSERT_OK(s.index.conn().query_int64("SELECT built FROM temp.qm_candidate_state")), 1);
    StatementCounter counter(s.index.conn());
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(s.index.conn(), s.target)), 6);
    EXPECT_EQ(counter.count(), 5); // four version checks and the count: nothing rebuilt
}

// In LIKE an underscore matches any one character, so an unescaped get_value would also match
// getXvalue. The two callees differ in that one place only.
TEST(UnresolvedCallsTest, UnderscoresInTheTailMatchThemselvesOnly) {
    QueryIndex index;
    index.entity({.id = "c", .content_hash = "h"});
    index.site({.caller = "c", .caller_hash = "h", .key = "1", .callee_expr = "x.getXvalue"});
    index.site({.caller = "c", .caller_hash = "h", .key = "2", .callee_expr = "x.get_value"});
    const EntityRecord target{.id = "t", .name = "get_value", .short_name = "get_value"};
    EXPECT_EQ(sites_of(QM_ASSERT_OK(unresolved_sites_matching_callee(index.conn(), target, 10))),
              std::vector<std::string>{"c/x.get_value"});
    const auto patterns = callee_name_patterns(target);
    // The doubled backslash is one character in the pattern. SQLite's LIKE has no escape character
    // by default, so the pattern works only with an ESCAPE clause that names the backslash.
    EXPECT_EQ(patterns.dotted_suffix, "%.get\\_value");
    EXPECT_EQ(patterns.path_suffix, "%::get\\_value");
}

TEST(UnresolvedCallsTest, RowQueriesStopAtFiveHundred) {
    QueryIndex index;
    index.entity({.id = "c", .content_hash = "h"});
    // One site more than the cap, each with a key of its own: "000" to "500".
    for (int i = 0; i < 501; ++i)
        index.site({.caller = "c", .caller_hash = "h", .key = fmt::format("{:03}", i), .callee_expr = "f"});
    EXPECT_EQ(QM_ASSERT_OK(unresolved_sites_of_caller(index.conn(), "c", 10000)).size(), 500u);
    // The limit is held between 1 and 500, so zero still reads one row.
    EXPECT_EQ(QM_ASSERT_OK(unresolved_sites_of_caller(index.conn(), "c", 0)).size(), 1u);
    // The cap is on rows read, not on counting: all 501 are reported.
    EXPECT_EQ(QM_ASSERT_OK(count_unresolved_sites_matching_callee(index.conn(), {.name = "f", .short_name = "f"})), 501);
}

TEST(UnresolvedCallsTest, NameMatchesTakeTheIdentifierAtTheEnd) {
    QueryIndex index;
    // r1 and r2 share a short name and must both be returned. r3 is named "run()" in full, to show
    // that a call expression is not compared as a whole.
    index.entities({{.id = "c", .content_hash = "h"}, {.id = "r1", .short_name = "run"}, {.id = "r2", .short_name = "run"},
                    {.id = "r3", .short_name = "run()"}, {.id = "z", .short_name = "zap"}, {.id = "s", .content_hash = "x"}});
    {
        // Without any call site one statement is enough to answer.
        StatementCounter counter(index.conn());
        EXPECT_TRUE(QM_ASSERT_OK(unresolved_callee_name_matches(index.conn())).empty());
        EXPECT_EQ(counter.count(), 1);
    }
    int n = 0;
    // The first two end in the identifier run, the second after its trailing space is dropped. The
    // other three end in ")", "]" and ".", so they give no name to look up.
    for (const char* expr : {"self.run", "Runner::run ", "run()", "a.b[0]", "x."})
        index.site({.caller = "c", .caller_hash = "h", .key = fmt::format("{}", n++), .callee_expr = expr});
    // The expression names an existing entity, z, but the stored hash differs from the caller's
    // "x", so z must not appear.
    index.site({.caller = "s", .caller_hash = "stale", .key = "k", .callee_expr = "zap"});
    EXPECT_EQ(QM_ASSERT_OK(unresolved_callee_name_matches(index.conn())), (std::set<std::string>{"r1", "r2"}));
}

} // namespace
} // namespace quillmark::storage::query
