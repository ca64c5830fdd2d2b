// The duplicate-locator index: which declarations collide, in which shape, and that every id
// is reported at most once per dispatch.
#include <gtest/gtest.h>

#include "analyze/plugins/duplicate_locator.h"

namespace quillmark::analyze::plugins {
namespace {

struct Declaration {
    std::string id;
    std::string path;
    bool file_scope = false;
    bool in_run_only = false; // check_in_run instead of check_cross_run
};

struct Case {
    std::string name;
    std::map<std::string, std::string> prior;
    std::vector<Declaration> declarations;
    // Per declaration: the shape of its finding, or "" for none.
    std::vector<std::string> shapes;
};

TEST(DuplicateLocatorIndexTest, CollisionsAreReportedOncePerIdInTheirShape) {
    const std::vector<Case> cases = {
        {"two files", {}, {{"x", "a.fx"}, {"x", "b.fx"}, {"x", "c.fx"}}, {"", "in_run_cross_file", ""}},
        {"one file twice", {}, {{"x", "a.fx"}, {"x", "a.fx"}}, {"", "in_run_same_file"}},
        {"unchanged file holds it", {{"x", "old.fx"}}, {{"x", "a.fx"}}, {"cross_run_unchanged_file"}},
        {"unchanged file declares again", {{"x", "a.fx"}}, {{"x", "a.fx"}}, {""}},
        {"file scope skips prior", {{"x", "old.fx"}}, {{"x", "a.fx", true}, {"x", "b.fx"}}, {"", "in_run_cross_file"}},
        {"in-run check, same file", {}, {{"x", "a.fx"}, {"x", "a.fx", false, true}}, {"", "in_run_same_file"}},
        {"in-run check, other file", {}, {{"x", "a.fx"}, {"x", "b.fx", false, true}}, {"", ""}},
        {"in-run check records nothing", {}, {{"x", "a.fx", false, true}, {"x", "b.fx"}}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DuplicateLocatorIndex index(c.prior);
        for (std::size_t i = 0; i < c.declarations.size(); ++i) {
            const auto& d = c.declarations[i];
            auto finding = d.in_run_only ? index.check_in_run(d.id, d.path)
                                         : index.check_cross_run(d.id, d.path, d.file_scope);
            EXPECT_EQ(finding ? finding->properties.at("shape") : "", c.shapes[i]) << "declaration " << i;
        }
    }
}

TEST(DuplicateLocatorIndexTest, FindingNamesBothDeclarationsAndAnchorsOnTheFirst) {
    DuplicateLocatorIndex index(std::map<std::string, std::string>{{"fx:module:m", "/p/old.fx"}});
    auto finding = index.check_cross_run("fx:module:m", "/p/new.fx", false);
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->rule_id, "QKRN-DUPLICATE-LOCATOR");
    EXPECT_EQ(finding->message, "duplicate entity locator fx:module:m: declared in /p/old.fx and /p/new.fx; the store "
                                "keeps one row per id (last write wins), so one declaration silently shadows the other");
    EXPECT_EQ(finding->properties, (std::map<std::string, std::string>{
                                       {"anchor_file_path", "/p/old.fx"},
                                       {"colliding_source_file_path", "/p/new.fx"},
                                       {"entity_id", "fx:module:m"},
                                       {"first_source_file_path", "/p/old.fx"},
                                       {"shape", "cross_run_unchanged_file"},
                                   }));
}

// Accepted ids mark their claims; an id accepted without a claim is held aside. Each row claims
// some ids, accepts some (repeats included) and expects exactly the accepted set.
TEST(AcceptedIdsTest, AcceptedIdsAreExactlyThoseInserted) {
    struct Row {
        std::string name;
        std::vector<std::string> claimed;
        std::vector<std::string> accepted;
        std::set<std::string> expected;
        std::vector<std::string> absent;
    };
    const std::vector<Row> rows{
        {"none accepted", {"fx:a", "fx:b"}, {}, {}, {"fx:a", "fx:b", ""}},
        {"some claims accepted", {"fx:a", "fx:b", "fx:c"}, {"fx:c", "fx:a"}, {"fx:a", "fx:c"}, {"fx:b"}},
        {"repeats count once", {"fx:a"}, {"fx:a", "fx:a"}, {"fx:a"}, {"fx:b"}},
        {"an unclaimed id is kept aside", {"fx:a"}, {"fx:z", "fx:a", "fx:z"}, {"fx:a", "fx:z"}, {"fx:y"}},
        {"the empty id", {""}, {"", "fx:q"}, {"", "fx:q"}, {"fx:a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DuplicateLocatorIndex claims({});
        for (const std::string& id : row.claimed) claims.check_cross_run(id, "/p/a.fx", true);
        AcceptedIds accepted(claims);
        for (const std::string& id : row.accepted) accepted.insert(id);
        EXPECT_EQ(accepted, row.expected);
        EXPECT_EQ(accepted.size(), row.expected.size());
        for (const std::string& id : row.absent) EXPECT_FALSE(accepted.contains(id)) << id;
        std::set<std::string> more = row.expected;
        more.insert("fx:extra");
        EXPECT_FALSE(accepted == more);
    }
}

// Many claims, every other one accepted, with the marks pointed at an index that moved.
TEST(AcceptedIdsTest, MarksFollowAMovedIndex) {
    DuplicateLocatorIndex claims({});
    for (int i = 0; i < 20000; ++i) claims.check_cross_run("fx:f" + std::to_string(i), "/p/a.fx", true);
    AcceptedIds accepted(claims);
    for (int i = 0; i < 20000; i += 2) accepted.insert("fx:f" + std::to_string(i));
    DuplicateLocatorIndex moved = std::move(claims);
    accepted.rebind(moved);
    EXPECT_EQ(accepted.size(), 10000u);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(accepted.contains("fx:f" + std::to_string(i)), i % 2 == 0) << i;
}

} // namespace
} // namespace quillmark::analyze::plugins
