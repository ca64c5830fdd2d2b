// The prior-index snapshot: replaced whole through the writer, read as three maps, and kept
// unchanged when a replacement fails part-way.
#include <gtest/gtest.h>

#include "storage/prior_index/prior_index.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace prior_index;

// Both values derive from the locator, "a" giving body_hash "h-a" and signature "s-a", so a test
// can state what a row must hold from its locator alone. Repeated locators stay separate entries
// in the given order.
std::vector<PriorIndexEntry> entries(std::initializer_list<const char*> locators) {
    std::vector<PriorIndexEntry> out;
    for (const char* l : locators) out.push_back({l, std::string("h-") + l, std::string("s-") + l});
    return out;
}

class PriorIndexTest : public ::testing::Test {
protected:
    // Commits three entities, all at a.py. Locators used by the tests such as "a" or "x:gone:y"
    // have no entity row behind them.
    void SetUp() override {
        w.ok(begin_cmd("r1"));
        for (const char* id : {"core:file:a.py", "p:function:f", "p:function:g"}) {
            auto c = entity_cmd(id);
            c.entity.source_file_path = "a.py";
            w.ok(std::move(c));
        }
        w.ok(commit_cmd("r1"));
    }
    WriterFixture w;
};

TEST_F(PriorIndexTest, ReplacementKeepsExactlyTheNewEntries) {
    w.ok(writer::cmd::UpsertPriorIndex{entries({"a", "b", "c", "d", "e"}), "t1"});
    auto three = entries({"core:file:a.py", "p:function:f", "x:gone:y"});
    three[1].signature.reset();
    w.ok(writer::cmd::UpsertPriorIndex{three, "t2"});
    const auto loaded = QM_ASSERT_OK(load_prior_index(w.reader()));
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.at("p:function:f").body_hash, "h-p:function:f");
    EXPECT_FALSE(loaded.at("p:function:f").signature.has_value());
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM sei_prior_index WHERE recorded_at = 't2'"), 3);
    // An empty list is a valid replacement and leaves an empty snapshot, not the previous one.
    w.ok(writer::cmd::UpsertPriorIndex{{}, "t3"});
    EXPECT_TRUE(QM_ASSERT_OK(load_prior_index(w.reader())).empty());
}

TEST_F(PriorIndexTest, RowsInAnyOrderAndARepeatedLocatorKeepsItsLastRow) {
    auto rows = entries({"p:function:g", "a", "core:file:a.py", "p:function:g", "b"});
    // rows[3] is the second "p:function:g", so five rows load as four entries. Its missing
    // signature must win too: the last row replaces the earlier one whole, with no merging of
    // fields.
    rows[3].body_hash = "h-last";
    rows[3].signature.reset();
    w.ok(writer::cmd::UpsertPriorIndex{rows, "t"});
    const auto loaded = QM_ASSERT_OK(load_prior_index(w.reader()));
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded.at("p:function:g").body_hash, "h-last");
    EXPECT_FALSE(loaded.at("p:function:g").signature.has_value());
    EXPECT_EQ(loaded.at("a").body_hash, "h-a");
    EXPECT_EQ(loaded.at("core:file:a.py").signature, "s-core:file:a.py");
}

TEST_F(PriorIndexTest, ByPathFollowsTheEntityRowsOfNow) {
    w.ok(writer::cmd::UpsertPriorIndex{entries({"core:file:a.py", "p:function:f", "p:function:g", "x:gone:y"}), "t"});
    // The path changes after the snapshot was written, and the maps must show b.py, so paths come
    // from the entity rows at read time. "x:gone:y" has no entity and appears under no path.
    QM_ASSERT_OK(w.reader().execute_batch("UPDATE entities SET source_file_path = 'b.py' WHERE id = 'p:function:g';"));
    const auto by_path = QM_ASSERT_OK(prior_locators_by_path(w.reader()));
    ASSERT_EQ(by_path.size(), 2u);
    EXPECT_EQ(by_path.at("a.py").size(), 2u);
    EXPECT_EQ(by_path.at("b.py"), std::vector<std::string>{"p:function:g"});
    // Of the three rows with a path, only the file entity supplies a hash; b.py holds just a
    // function and is absent.
    const auto hashes = QM_ASSERT_OK(prior_file_hashes_by_path(w.reader()));
    EXPECT_EQ(hashes, (std::map<std::string, std::string>{{"a.py", "h-core:file:a.py"}}));
}

TEST_F(PriorIndexTest, AFailedReplacementKeepsThePreviousSnapshot) {
    w.ok(writer::cmd::UpsertPriorIndex{entries({"a", "b"}), "t1"});
    // The trigger refuses the single row "bad" among four acceptable ones. Finding exactly the two
    // old entries afterwards shows that the removal of "a" and "b" was undone along with any new
    // rows.
    QM_ASSERT_OK(w.reader().execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON sei_prior_index WHEN NEW.locator = "
                                          "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    auto failed = w.sender().request(writer::cmd::UpsertPriorIndex{entries({"c", "d", "e", "bad", "f"}), "t2"});
    EXPECT_EQ(outcome_text(failed), "sqlite error: refused");
    const auto loaded = QM_ASSERT_OK(load_prior_index(w.reader()));
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded.contains("a"));
}

} // namespace
} // namespace quillmark::storage::testing
