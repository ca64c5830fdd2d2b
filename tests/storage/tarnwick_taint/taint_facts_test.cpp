// Taint facts: written whole per entity through the writer, read by entity ids and by SEIs in
// chunks of 500, and the alive SEIs of locators.
#include <gtest/gtest.h>

#include <unordered_map>

#include "storage/sei/sei_reads.h"
#include "storage/support/query_fixture.h"
#include "storage/support/writer_fixture.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace quillmark::storage::testing {
namespace {

using namespace tarnwick_taint;

// The three entities are committed before a test starts, so each fact is written outside a run.
// Facts refer to entities by foreign key, which is why the entities have to be there first.
class TaintFactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        w.ok(begin_cmd("r1"));
        for (const char* id : {"p:function:a", "p:function:b", "p:function:old"}) {
            auto c = entity_cmd(id);
            // Only a and b get a source path. The entity "old" has none, which lets a test see the
            // path come back empty on a fact row.
            if (std::string(id) != "p:function:old") c.entity.source_file_path = "a.py";
            w.ok(std::move(c));
        }
        w.ok(commit_cmd("r1"));
    }
    // The SEI and the scan id may be absent. An absent value is passed on as such, so it can
    // overwrite one stored earlier.
    void fact(const std::string& entity, const std::string& blob, const std::string& at,
              std::optional<std::string> sei, std::optional<std::string> scan = std::nullopt) {
        w.ok(writer::cmd::UpsertTaintFacts{TaintFactUpsert{entity, blob, at, std::move(scan), "h", std::move(sei)}});
    }
    WriterFixture w;
};

TEST_F(TaintFactsTest, ASecondWriteReplacesEveryColumn) {
    fact("p:function:a", "{\"v\":1}", "t1", "S-A", "scan-1");
    fact("p:function:a", "{\"v\":2}", "t2", std::nullopt);
    // Joining with || gives NULL as soon as one part is NULL, so COALESCE prints "-" instead. The
    // "--" at the end shows that the second write cleared both "S-A" and "scan-1" and did not keep
    // them.
    EXPECT_EQ(w.text("SELECT tarnwick_json || updated_at || COALESCE(sei, '-') || COALESCE(scan_id, '-') FROM "
                     "tarnwick_taint_facts"),
              "{\"v\":2}t2--");
    // No entity "p:function:none" exists, so the request fails on the foreign key and the error
    // can be recognised as such.
    auto missing = w.sender().request(writer::cmd::UpsertTaintFacts{TaintFactUpsert{"p:function:none", "{}", "t"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(find_storage_error(missing.error())->is_foreign_key_violation());
}

TEST_F(TaintFactsTest, BySeiGivesTheNewestFactOncePerSeiInRequestOrder) {
    // Two entities carry "S-B", at t1 and t2, and the later time must win.
    fact("p:function:old", "old", "t1", "S-B");
    fact("p:function:b", "new", "t2", "S-B");
    fact("p:function:a", "a", "t1", "S-A");
    // Four SEIs are asked for and two rows come back: the repeated "S-B" adds no second row and
    // "S-none" adds none. The text "newa" shows that "S-B" comes before "S-A", as requested.
    const std::vector<std::string> seis = {"S-B", "S-A", "S-B", "S-none"};
    const auto rows = QM_ASSERT_OK(taint_facts_by_seis(w.reader(), seis));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].tarnwick_json + rows[1].tarnwick_json, "newa");
    EXPECT_EQ(rows[0].source_file_path, "a.py");
}

TEST_F(TaintFactsTest, ByEntityIdsInChunks) {
    fact("p:function:a", "a", "t1", std::nullopt);
    fact("p:function:old", "old", "t1", std::nullopt);
    std::vector<std::string> ids;
    // None of these 1198 ids has a fact. With one id put in at index 700 and one added at the end,
    // the list is 1200 long, and the two hits lie in the second and third chunks.
    for (int i = 0; i < 1198; ++i) ids.push_back("p:function:n" + std::to_string(i));
    ids.insert(ids.begin() + 700, "p:function:a");
    ids.push_back("p:function:old");
    ASSERT_EQ(ids.size(), 1200u);
    StatementCounter statements(w.reader());
    const auto rows = QM_ASSERT_OK(taint_facts_by_entity_ids(w.reader(), ids));
    EXPECT_EQ(statements.count(), 3); // 500, 500 and 200 ids
    ASSERT_EQ(rows.size(), 2u);
    // The rows follow the order of the ids across chunks, so a comes before old.
    EXPECT_EQ(rows[0].entity_id, "p:function:a");
    EXPECT_FALSE(rows[1].source_file_path.has_value());
    EXPECT_TRUE(QM_ASSERT_OK(taint_facts_by_entity_ids(w.reader(), {})).empty());
    EXPECT_EQ(statements.count(), 3); // an empty list runs nothing
}

TEST_F(TaintFactsTest, AliveSeisOfLocators) {
    // Both locators have a binding, but the one of b is orphaned, so only a may appear in the
    // result.
    QM_ASSERT_OK(w.reader().execute_batch(
        "INSERT INTO sei_bindings VALUES ('S-A', 'p:function:a', NULL, NULL, 'alive', 'r1', 'r1', 't'),"
        "('S-O', 'p:function:b', NULL, NULL, 'orphaned', 'r1', 'r1', 't');"));
    // The same locator 1000 times still fills two chunks, so repeats are not removed before the
    // list is cut. The two locators with bindings fall in the last chunk of two.
    std::vector<std::string> locators(1000, "p:function:x");
    locators.push_back("p:function:a");
    locators.push_back("p:function:b");
    StatementCounter statements(w.reader());
    EXPECT_EQ(QM_ASSERT_OK(sei::alive_seis_for_locators(w.reader(), locators)),
              (std::unordered_map<std::string, std::string>{{"p:function:a", "S-A"}}));
    EXPECT_EQ(statements.count(), 3); // 500, 500 and 2 locators
}

// A list holding one text is still a list: into_single gives a value for One and nothing for Many
// or Neither.
TEST(OneOrMany, OnlyTheOneTextFormIsSingle) {
    EXPECT_EQ(OneOrMany(OneOrMany::One{"x"}).into_single(), "x");
    EXPECT_EQ(OneOrMany(OneOrMany::Many{{"x"}}).into_single(), std::nullopt);
    EXPECT_EQ(OneOrMany(OneOrMany::Neither{}).into_single(), std::nullopt);
}

} // namespace
} // namespace quillmark::storage::testing
