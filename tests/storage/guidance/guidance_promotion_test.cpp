// Promotion of a proposal into a stored sheet: the sheet it replaces and the sheet itself both
// drop the summaries they guide, counted in rows, and a failure anywhere leaves nothing written.
#include "storage/guidance/guidance_promotion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/guidance/guidance_store.h"
#include "storage/support/guidance_index.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

using base::Json;
using Index = storage::testing::GuidanceIndex;

// Promotion turns a proposal into a stored sheet and deletes cached summaries of the entities that
// the replaced sheet and the new one guide. The tests seed an index with summaries, call
// promote_guidance_proposal and count the rows left for each entity. Because the sheet write and
// the deletes must stand or fall together, they also check that no transaction stays open after
// success or failure. This helper builds the match rule that ties a sheet to one entity by id.
Json entity_rule(const std::string& id) { return Json{{"type", "entity"}, {"id", id}}; }

// The fixed name makes each promotion here land on the id core:guidance:rule, so a sheet stored
// under that id beforehand is the one replaced. The single entity rule limits the proposal to the
// given entity.
GuidanceProposal proposal_for(const std::string& entity_id) {
    GuidanceProposal proposal;
    proposal.entity_id = entity_id;
    proposal.content = "Use the helper";
    proposal.scope_level = "function";
    proposal.match_rules = {entity_rule(entity_id)};
    proposal.name = "rule";
    return proposal;
}

// Three functions with summaries, two of them for `old`.
struct Cached : Index {
    Cached() {
        for (const char* id : {"old", "new", "other"}) {
            add_entity(id, "function");
            add_summary(id);
        }
        // The second row for old makes a count of rows differ from a count of entities: clearing
        // old and new removes 3 rows but touches 2 entities.
        add_summary("old", "b");
    }
    std::int64_t remaining(const char* id) { return summaries_of(id); }
};

TEST(GuidancePromotion, DropsTheSummariesOfTheReplacedAndTheStoredSheet) {
    struct Case {
        const char* label;
        const char* previously_guided; // the entity the sheet stored under the id guided, if any
        const char* now_guided;
        // Summary rows deleted, not entities affected.
        std::uint64_t invalidated;
        std::int64_t old_left, new_left;
    };
    // Replacing a sheet for old by one for new removes 2 + 1 = 3 rows. When both sheets guide new,
    // its single row is counted once, giving 1 and not 2, and the two rows of old stay.
    const Case cases[] = {
        {"first promotion", nullptr, "new", 1, 2, 0},
        {"replacing a sheet that guided something else", "old", "new", 3, 0, 0},
        {"replacing a sheet that guided the same", "new", "new", 1, 2, 0},
    };
    for (const auto& c : cases) {
        Cached index;
        // A null entity means that nothing is stored under the id, so the promotion creates the
        // sheet.
        if (c.previously_guided)
            QM_ASSERT_OK(upsert_guidance_sheet(
                index.conn, {"core:guidance:rule", "rule", "rule",
                             Json{{"content", "before"}, {"match_rules", Json::array({entity_rule(c.previously_guided)})}}}));
        auto promoted = promote_guidance_proposal(index.conn, proposal_for(c.now_guided), index.dir.path());
        ASSERT_TRUE(promoted.ok()) << c.label << ": " << promoted.error().joined();
        EXPECT_EQ(promoted->sheet.id, "core:guidance:rule") << c.label;
        EXPECT_EQ(promoted->invalidated_summaries, c.invalidated) << c.label;
        EXPECT_EQ(index.remaining("old"), c.old_left) << c.label;
        EXPECT_EQ(index.remaining("new"), c.new_left) << c.label;
        // Neither sheet guides this entity, so its summary must outlive each of the promotions.
        EXPECT_EQ(index.remaining("other"), 1) << c.label;
        auto stored = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:rule"));
        ASSERT_TRUE(stored) << c.label;
        EXPECT_EQ(stored->properties["content"], "Use the helper") << c.label;
        // Promotion must have closed its own transaction by the time it returns, or the caller's
        // next write would join it.
        EXPECT_FALSE(index.conn.in_transaction()) << c.label;
    }
}

TEST(GuidancePromotion, AuthoredAtIsMintedAsSqlWritesTimestamps) {
    Cached index;
    // The proposal carries no authoring time; the promotion supplies it.
    auto promoted = QM_ASSERT_OK(promote_guidance_proposal(index.conn, proposal_for("new"), index.dir.path()));
    auto stored = QM_ASSERT_OK(get_guidance_sheet(index.conn, promoted.sheet.id));
    ASSERT_TRUE(stored);
    const std::string authored = stored->properties["authored_at"].get<std::string>();
    EXPECT_THAT(authored, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    // The returned sheet and the stored row must show the same instant, so the time may not be
    // taken twice.
    EXPECT_EQ(promoted.sheet.properties["authored_at"], authored);
}

// A failing summary delete stands for any failure after the sheet's write: the old sheet and
// every summary are still there, and a proposal that cannot become a sheet says so.
TEST(GuidancePromotion, AFailureLeavesTheIndexAsItWas) {
    Cached index;
    QM_ASSERT_OK(upsert_guidance_sheet(
        index.conn, {"core:guidance:rule", "rule", "rule",
                     Json{{"content", "before"}, {"match_rules", Json::array({entity_rule("old")})}}}));
    // RAISE(ABORT) undoes only the failing DELETE and leaves the surrounding transaction open. The
    // sheet written before it would therefore survive unless the promotion rolls back itself.
    QM_ASSERT_OK(index.conn.execute_batch(
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON summary_cache BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    auto failed = promote_guidance_proposal(index.conn, proposal_for("new"), index.dir.path());
    ASSERT_FALSE(failed.ok());
    // The sheet was built and the database refused later, so the error must not be reported as a
    // build failure.
    EXPECT_FALSE(failed.error().find<PromotedSheetBuildFailed>());
    auto stored = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:rule"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->properties["content"], "before");
    // The counts are those of the fixture: two rows for old and one for new, as before the
    // attempt.
    EXPECT_EQ(index.remaining("old"), 2);
    EXPECT_EQ(index.remaining("new"), 1);
    EXPECT_FALSE(index.conn.in_transaction());

    // Without a match rule the proposal is refused while the sheet is being built, so the trigger,
    // still in place, plays no part.
    GuidanceProposal ruleless = proposal_for("new");
    ruleless.match_rules.clear();
    auto unbuilt = promote_guidance_proposal(index.conn, ruleless, index.dir.path());
    ASSERT_FALSE(unbuilt.ok());
    EXPECT_TRUE(unbuilt.error().find<PromotedSheetBuildFailed>());
    // The outermost message names the step that failed, and the typed error found above lets a
    // caller tell this case from a database failure.
    EXPECT_EQ(unbuilt.error().message(), "build promoted guidance sheet");
    EXPECT_EQ(QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:rule"))->properties["content"], "before");
    EXPECT_FALSE(index.conn.in_transaction());
}

} // namespace
} // namespace quillmark::storage::guidance
