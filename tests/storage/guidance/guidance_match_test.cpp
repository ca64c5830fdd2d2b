// Match rules against match contexts, contexts built from the index, and sheets against entities.
#include <gtest/gtest.h>

#include "storage/guidance/guidance_match.h"
#include "storage/support/guidance_index.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

using Index = storage::testing::GuidanceIndex;
using Kind = MatchRuleOutcome::Kind;

// Checks rule matching from a single rule up to a stored entity. match_rule_matches tests one rule
// against a context, and first_matching_rule runs through a list of them. match_context_for_entity
// builds the context from the index, using source_path_for_rules for the path;
// sheet_matches_entity joins these steps. The early tests use a context made by hand, the later
// ones an Index filled with entities, edges and tags.
GuidanceMatchContext sample_context() {
    GuidanceMatchContext context;
    context.kind = "function";
    context.entity_id = "py:function:app.login";
    context.source_path = "src/app/login.py";
    context.subsystem_id = "core:subsystem:auth";
    context.tags = {"auth", "entrypoint"};
    return context;
}

TEST(GuidanceMatch, RuleOutcomes) {
    // The label names the kind of rule that matched and stays empty for the other outcomes.
    struct Case {
        std::string rule;
        Kind kind;
        std::string label;
    };
    // Each type reads its own key: "value" for tag and kind, "pattern" for path, "id" for entity
    // and subsystem. Types and values are case-sensitive. A missing key, a wrong type or a rule
    // that is no object is a plain NoMatch, not an error, while tarnwick_group gives Deferred.
    const std::vector<Case> cases = {
        {R"({"type":"tag","value":"auth"})", Kind::Matched, "tag"},
        {R"({"type":"tag","value":"Auth"})", Kind::NoMatch, ""},
        {R"({"type":"tag"})", Kind::NoMatch, ""},
        {R"({"type":"tag","value":5})", Kind::NoMatch, ""},
        {R"({"type":"path","pattern":"src/**/*.py"})", Kind::Matched, "path"},
        {R"({"type":"path","pattern":"lib/**"})", Kind::NoMatch, ""},
        {R"({"type":"kind","value":"function"})", Kind::Matched, "kind"},
        {R"({"type":"entity","id":"py:function:app.login"})", Kind::Matched, "entity"},
        {R"({"type":"entity","value":"py:function:app.login"})", Kind::NoMatch, ""},
        {R"({"type":"subsystem","id":"core:subsystem:auth"})", Kind::Matched, "subsystem"},
        {R"({"type":"tarnwick_group","group":"x"})", Kind::Deferred, ""},
        {R"({"type":"Tag","value":"auth"})", Kind::NoMatch, ""},
        {R"({"value":"auth"})", Kind::NoMatch, ""},
        {R"(["tag","auth"])", Kind::NoMatch, ""},
        {R"("tag:auth")", Kind::NoMatch, ""},
    };
    const auto context = sample_context();
    for (const auto& c : cases) {
        auto outcome = match_rule_matches(QM_ASSERT_OK(base::parse_json(c.rule)), context);
        EXPECT_EQ(outcome.kind, c.kind) << c.rule;
        EXPECT_EQ(outcome.label, c.label) << c.rule;
    }
}

TEST(GuidanceMatch, PathAndSubsystemRulesNeedTheFacts) {
    GuidanceMatchContext bare;
    bare.kind = "subsystem";
    bare.entity_id = "core:subsystem:x";
    // Even a pattern for everything needs a source path to work on.
    EXPECT_EQ(match_rule_matches({{"type", "path"}, {"pattern", "**"}}, bare).kind, Kind::NoMatch);
    // The entity's own id is not taken as its subsystem, although it equals the id in the rule.
    EXPECT_EQ(match_rule_matches({{"type", "subsystem"}, {"id", "core:subsystem:x"}}, bare).kind, Kind::NoMatch);
}

TEST(GuidanceMatch, FirstMatchingRuleEndsTheScan) {
    // The deferred rule is passed over. Both rules after it match, so "kind" shows that list order
    // decides.
    const auto rules = QM_ASSERT_OK(base::parse_json(
        R"([{"type":"tarnwick_group"},{"type":"kind","value":"function"},{"type":"tag","value":"auth"}])"));
    EXPECT_EQ(first_matching_rule(rules, sample_context()), "kind");
    EXPECT_EQ(first_matching_rule(base::Json::parse(R"([{"type":"tarnwick_group"}])"), sample_context()),
              std::nullopt);
}

TEST(GuidanceMatch, SourcePathRelativeToTheRootByComponents) {
    // Doubled slashes, "." and a trailing slash on the root make no difference. "/work/rep" is a
    // prefix of the text but not of the path's components, so that path stays whole. The root
    // itself becomes an empty path, and a relative path is kept.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/work/repo/src/a.rs", "/work/repo", "src/a.rs"},
        {"/work/repo/src/a.rs", "/work/repo/", "src/a.rs"},
        {"/work/repo//src/./a.rs", "/work/repo", "src/a.rs"},
        {"/work/repo/src/a.rs", "/work/rep", "/work/repo/src/a.rs"},
        {"/work/repo", "/work/repo", ""},
        {"src/a.rs", "/work/repo", "src/a.rs"},
    };
    for (const auto& [stored, root, expected] : cases)
        EXPECT_EQ(source_path_for_rules(stored, root), expected) << stored << " under " << root;
    EXPECT_EQ(source_path_for_rules(std::nullopt, "/work/repo"), std::nullopt);
}

TEST(GuidanceMatch, ContextFromTheIndex) {
    // Containment runs m1, m2, c, f. The function has no subsystem edge, so its subsystem has to
    // be found by climbing to m1.
    Index index;
    index.add_entity("core:subsystem:s1", "subsystem");
    index.add_entity("core:subsystem:s2", "subsystem");
    index.add_entity("m1", "module", "/repo/src/m1.py");
    index.add_entity("m2", "module", "/repo/src/m1/m2.py");
    index.add_entity("c", "class", "/repo/src/m1/m2.py");
    index.add_entity("f", "function", "/repo/src/m1/m2.py");
    index.add_edge("contains", "m1", "m2");
    index.add_edge("contains", "m2", "c");
    index.add_edge("contains", "c", "f");
    // s2 is added before s1, yet s1 is expected, so insertion order must not decide between two
    // subsystems of one entity.
    index.add_edge("in_subsystem", "m1", "core:subsystem:s2");
    index.add_edge("in_subsystem", "m1", "core:subsystem:s1");
    index.add_edge("in_subsystem", "m2", "c"); // not a subsystem entity: passed over
    index.add_tag("f", "auth");
    // Tags from different plugins end up in the one set.
    index.add_tag("f", "hot", "other-plugin");

    auto context = QM_ASSERT_OK(match_context_for_entity(index.conn, "f", "/repo"));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->kind, "function");
    EXPECT_EQ(context->source_path, "src/m1/m2.py");
    EXPECT_EQ(context->subsystem_id, "core:subsystem:s1");
    EXPECT_EQ(context->tags, (std::set<std::string>{"auth", "hot"}));
    // An unknown entity is an empty result, not an error.
    EXPECT_FALSE(QM_ASSERT_OK(match_context_for_entity(index.conn, "missing", "/repo")));

    // A subsystem entity is not placed in itself, and without a stored path it has no source path
    // either.
    auto subsystem = QM_ASSERT_OK(match_context_for_entity(index.conn, "core:subsystem:s1", "/repo"));
    EXPECT_FALSE(subsystem->subsystem_id);
    EXPECT_FALSE(subsystem->source_path);
}

TEST(GuidanceMatch, SheetAgainstEntity) {
    Index index;
    index.add_entity("f", "function", "/repo/src/a.py");
    index.add_tag("f", "auth");
    const auto matches = [&](const char* properties, const char* entity) {
        return QM_ASSERT_OK(sheet_matches_entity(index.conn, base::Json::parse(properties), entity, "/repo"));
    };
    EXPECT_TRUE(matches(R"({"match_rules":[{"type":"path","pattern":"src/*.py"}]})", "f"));
    // One matching rule is enough, wherever it stands in the list.
    EXPECT_TRUE(matches(R"({"match_rules":[{"type":"tag","value":"x"},{"type":"tag","value":"auth"}]})", "f"));
    // A deferred rule does not count as a match for the sheet.
    EXPECT_FALSE(matches(R"({"match_rules":[{"type":"tarnwick_group"}]})", "f"));
    EXPECT_FALSE(matches(R"({"match_rules":[{"type":"kind","value":"function"}]})", "unknown"));
    EXPECT_FALSE(matches(R"({"match_rules":[]})", "f"));
    // The rules must be an array; a single rule object in its place matches nothing. Properties
    // that are no object, as in the last case, are treated the same way.
    EXPECT_FALSE(matches(R"({"match_rules":{"type":"kind","value":"function"}})", "f"));
    EXPECT_FALSE(matches(R"({})", "f"));
    EXPECT_FALSE(matches(R"([1,2])", "f"));
}

TEST(GuidanceMatch, SheetWithoutRulesRunsNoQuery) {
    Index index;
    index.add_entity("f", "function");
    // Without the tags table every context lookup fails, so only a sheet that reads nothing passes.
    QM_ASSERT_OK(index.conn.execute_batch("DROP VIEW guidance_sheets; DROP TABLE entity_tags;"));
    EXPECT_FALSE(QM_ASSERT_OK(sheet_matches_entity(index.conn, base::Json::object(), "f", "/repo")));
    EXPECT_FALSE(QM_ASSERT_OK(sheet_matches_entity(index.conn, {{"match_rules", base::Json::array()}}, "f", "/repo")));
    // The counter-check: with one rule present the context is looked up and the missing table
    // shows as an error, so the two successes above prove that no lookup was made.
    const base::Json with_rule = {{"match_rules", base::Json::array({{{"type", "kind"}, {"value", "function"}}})}};
    EXPECT_FALSE(sheet_matches_entity(index.conn, with_rule, "f", "/repo").ok());
}

} // namespace
} // namespace quillmark::storage::guidance
