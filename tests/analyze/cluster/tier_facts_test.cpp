// Tier facts: reading a tier out of a taint document, the two facts, and the post-commit pass
// over stored taint facts and subsystems on a real writer.
#include <gtest/gtest.h>

#include "analyze/cluster/cluster_step.h"
#include "analyze/cluster/tier_facts.h"
#include "analyze/support/cluster_index.h"

namespace quillmark::analyze::cluster {
namespace {

using testing::ClusterIndex;
using quillmark::testing::must;

// The tier comes back as text whatever its JSON type, so the number 2 and the string "2" can later
// be compared as equal. It is read from a top-level object holding a string, number or boolean.
// Null, arrays, nested objects, a missing key and text that does not parse all give no value
// instead of an error.
TEST(TierFactsTest, TierOfTaintDocument) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"tier":"T1"})", "T1"},
        {R"({"tier":2})", "2"},
        {R"({"tier":2.5})", "2.5"},
        {R"({"tier":-3})", "-3"},
        {R"({"tier":true})", "true"},
        {R"({"tier":false})", "false"},
        {R"({"tier":null})", std::nullopt},
        {R"({"tier":["T1"]})", std::nullopt},
        {R"({"tier":{"name":"T1"}})", std::nullopt},
        {R"([{"tier":"T1"}])", std::nullopt},
        {R"({"group":"a"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [document, expected] : cases) EXPECT_EQ(tier_of_taint_json(document), expected) << document;
}

TEST(TierFactsTest, MixingAndUnanimousFacts) {
    // T1 occurs twice and T2 once, which gives the distribution {"T1":2,"T2":1}. The message
    // counts distinct tiers, 2, and not the three members.
    const std::vector<TierMember> mixed = {{"py:function:a", "T1"}, {"py:function:b", "T2"}, {"py:function:c", "T1"}};
    // The timestamp is passed in and not read from a clock, so created_at can be compared exactly.
    // The finding id is built from the subsystem id, which leaves one mixing fact per subsystem.
    auto mixing = tier_mixing_finding("core:subsystem:abc", mixed, "run-1", "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(mixing.id, "core:finding:tier-mixing:core:subsystem:abc");
    EXPECT_EQ(mixing.rule_id, "QKRN-FACT-TIER-SUBSYSTEM-MIXING");
    EXPECT_EQ(mixing.severity, "WARN");
    EXPECT_EQ(mixing.message, "Subsystem core:subsystem:abc mixes 2 Tarnwick tiers");
    EXPECT_EQ(mixing.evidence, R"({"tier_distribution":{"T1":2,"T2":1}})");
    EXPECT_EQ(mixing.related_entities, R"(["py:function:a","py:function:b","py:function:c"])");
    EXPECT_EQ(mixing.confidence_basis, "subsystem members declare disagreeing Tarnwick tiers");

    const std::vector<TierMember> same = {{"py:function:a", "T1"}, {"py:function:b", "T1"}, {"py:function:c", "T1"}};
    // The shared tier is a separate argument, and the evidence carries it with the member count
    // instead of a distribution.
    auto unanimous = tier_unanimous_finding("core:subsystem:abc", "T1", same, "run-1", "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(unanimous.id, "core:finding:tier-unanimous:core:subsystem:abc");
    EXPECT_EQ(unanimous.severity, "INFO");
    EXPECT_EQ(unanimous.message, "Subsystem core:subsystem:abc is unanimous in Tarnwick tier T1");
    EXPECT_EQ(unanimous.evidence, R"({"member_count":3,"tier":"T1"})");
    // Both facts must agree on these fields. They differ in id, rule, severity, message and
    // evidence.
    for (const auto* f : {&mixing, &unanimous}) {
        EXPECT_EQ(f->kind, "fact");
        EXPECT_EQ(f->tool, "quillmark");
        EXPECT_EQ(f->tool_version, "1.2.0");
        EXPECT_EQ(f->confidence, 1.0);
        EXPECT_EQ(f->entity_id, "core:subsystem:abc");
        EXPECT_EQ(f->properties, "{}");
        EXPECT_EQ(f->supports, "[]");
        EXPECT_EQ(f->supported_by, "[]");
        EXPECT_EQ(f->created_at, "2026-02-01T00:00:00.000Z");
    }
}

// Three subsystems of three modules each (m1, m2, m3 with a function apiece), joined by imports.
class TierPassTest : public ::testing::Test {
protected:
    // Builds and commits the clustered index that the tier pass reads, so the tests only add taint
    // facts. Changes to the groups or bridges here can alter the number of subsystems that the
    // tests depend on.
    TierPassTest() {
        index.begin("run-0");
        for (const std::string group : {"a", "b", "c"}) {
            std::vector<std::string> names = {group + ".m1", group + ".m2", group + ".m3"};
            index.modules(names);
            for (const auto& from : names) {
                index.function(from, from + ".f");
                for (const auto& to : names)
                    if (from != to) index.imports(from, to);
            }
        }
        // Single imports link a to b and b to c, making one connected component that still has to
        // split into three groups.
        index.imports("a.m1", "b.m1");
        index.imports("b.m1", "c.m1");
        // Without any import this module joins no cluster, which gives the tests a module outside
        // all subsystems.
        index.modules({"loose"});
        auto result = must(run_module_clustering(index.writer(), index.run_reader(), "run-0", std::nullopt, {}), "cluster");
        index.commit("run-0");
        // A fatal gtest assertion cannot be used in a constructor because it returns from the
        // function, so a wrong setup is reported by throwing.
        if (result.subsystems_inserted != 3) throw std::runtime_error("expected three subsystems");
    }

    // Looks the id up through the stored membership edge. The result is dereferenced unchecked, so
    // the module must belong to a subsystem; passing the loose one would not work.
    std::string subsystem_of(const std::string& module) {
        return *index.text("SELECT to_id FROM edges WHERE kind = 'in_subsystem' AND from_id = 'py:module:" + module +
                           "'");
    }

    ClusterIndex index;
};

TEST_F(TierPassTest, GroupsOfTwoOrMoreMembersGetTheirFact) {
    // Subsystem a: functions in T1, T2, T1 (found through their modules).
    index.taint("py:function:a.m1.f", R"({"tier":"T1"})");
    index.taint("py:function:a.m2.f", R"({"tier":"T2"})");
    index.taint("py:function:a.m3.f", R"({"tier":"T1"})");
    // Subsystem b: the number 2 and the string "2" are one tier; a fact without a tier is passed over.
    index.taint("py:module:b.m1", R"({"tier":2})");
    // The first fact sits on a module and this one on a function of another module. Both count as
    // members of b, so facts on either kind of entity are grouped together.
    index.taint("py:function:b.m2.f", R"({"tier":"2"})");
    // Without a tier this function does not count, so b ends with member_count 2 and stays
    // unanimous.
    index.taint("py:function:b.m3.f", R"({"group":"x"})");
    // Subsystem c: a single member. The loose module lies in no subsystem.
    index.taint("py:function:c.m1.f", R"({"tier":"T9"})");
    index.taint("py:module:loose", R"({"tier":"T9"})");

    // The two facts are the mixing one for a and the unanimous one for b. Subsystem c has one
    // tiered member, below the minimum of two, and the loose module is not counted anywhere.
    EXPECT_EQ(must(run_tier_subsystem_findings(index.writer(), index.run_reader(), "run-0"), "tier pass"), 2u);
    const std::string a = subsystem_of("a.m1"), b = subsystem_of("b.m1");
    // Related entities are listed by id and not in the order the facts were stored:
    // py:function:b.m2.f comes before py:module:b.m1, although the module's fact was added first.
    EXPECT_EQ(index.column("SELECT id || ' ' || entity_id || ' ' || evidence || ' ' || related_entities FROM findings "
                           "WHERE rule_id LIKE '%TIER%' ORDER BY id"),
              (std::vector<std::string>{
                  "core:finding:tier-mixing:" + a + " " + a + R"( {"tier_distribution":{"T1":2,"T2":1}} )" +
                      R"(["py:function:a.m1.f","py:function:a.m2.f","py:function:a.m3.f"])",
                  "core:finding:tier-unanimous:" + b + " " + b + R"( {"member_count":2,"tier":"2"} )" +
                      R"(["py:function:b.m2.f","py:module:b.m1"])",
              }));
    EXPECT_EQ(index.text("SELECT message FROM findings WHERE rule_id = 'QKRN-FACT-TIER-SUBSYSTEM-MIXING'"),
              "Subsystem " + a + " mixes 2 Tarnwick tiers");

    // A second pass over unchanged facts replaces the same rows.
    EXPECT_EQ(must(run_tier_subsystem_findings(index.writer(), index.run_reader(), "run-0"), "tier pass"), 2u);
    // The ids depend on the subsystem and the type of fact, so the second pass writes to the same
    // two rows. The returned count is still 2 because it covers findings written, not rows added.
    EXPECT_EQ(index.count("SELECT COUNT(*) FROM findings WHERE rule_id LIKE '%TIER%'"), 2);
}

TEST_F(TierPassTest, FailuresCarryTheirContext) {
    // The parent directory does not exist either, so the open fails and the failed result is
    // handed to the pass, which must add its own context.
    storage::Result<storage::Connection> unopened = storage::Connection::open(
        index.index_path().parent_path() / "no-such-dir" / "quillmark.db", storage::OpenMode::ReadOnly);
    auto missing = run_tier_subsystem_findings(index.writer(), unopened, "run-0");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "open read connection for tier-subsystem findings");
    // An index with subsystems but no taint facts is a normal case: the pass succeeds and reports
    // zero findings.
    EXPECT_EQ(must(run_tier_subsystem_findings(index.writer(), index.run_reader(), "run-0"), "no facts"), 0u);
}

} // namespace
} // namespace quillmark::analyze::cluster
