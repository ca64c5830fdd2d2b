// The entity_at evidence block: match reasons, definition ranges, stack rows and alternatives.
#include "mcp/tools/shared/entity_at_context.h"

#include <gtest/gtest.h>

#include "mcp/support/entity_rows.h"
#include "support/storage/index_writer.h"

namespace quillmark::mcp {
namespace {

using base::Json;

storage::EntityRecord with_definition(std::string definition) {
    auto e = testing::entity_record("python:function:m.f", "/r/m.py", 8, 20);
    e.parent_id = "python:module:m";
    e.source_file_id = "core:file:m.py";
    e.properties = R"({"definition":)" + definition + "}";
    return e;
}

TEST(EntityAtMatchReason, FollowsTheDefinitionRanges) {
    const auto full = with_definition(R"({"decorator_line_start":8,"decorator_line_end":9,"decl_line":10,"body_line_start":12})");
    // Without a body start the declaration covers its own line only, so 10 matches and 11 falls
    // back to containing_range.
    const auto no_body = with_definition(R"({"decorator_line_start":8,"decorator_line_end":9,"decl_line":10})");
    const auto decl_string = with_definition(R"({"decl_line":"10"})");
    const auto decl_fraction = with_definition(R"({"decl_line":10.5})");
    auto file_scope = with_definition(R"({"decl_line":10,"body_line_start":11})");
    file_scope.parent_id = file_scope.source_file_id;
    auto root_module = testing::entity_record("python:module:m", "/r/m.py", 1, 30);
    root_module.properties = R"({"definition":{"decl_line":1,"body_line_start":2}})";
    auto core_child = file_scope;
    core_child.plugin_id = "core";
    // Properties that do not parse give no ranges at all, so the answer degrades to
    // containing_range and the lookup does not fail.
    auto malformed = full;
    malformed.properties = "{";
    struct Case {
        const char* name;
        // A reference member avoids copying the records. The row that builds its record in place
        // is fine too: brace initialisation extends that temporary's lifetime to that of the
        // array.
        const storage::EntityRecord& entity;
        std::int64_t line;
        const char* reason;
    } cases[] = {
        {"decorator start", full, 8, "decorator_range"},
        {"decorator end", full, 9, "decorator_range"},
        {"declaration", full, 10, "declaration"},
        {"before the body", full, 11, "declaration"},
        {"body", full, 12, "body_range"},
        {"deep in the body", full, 20, "body_range"},
        {"no body: decorator", no_body, 9, "decorator_range"},
        {"no body: declaration", no_body, 10, "declaration"},
        {"no body: later", no_body, 11, "containing_range"},
        {"no definition", testing::entity_record("python:function:m.g", "/r/m.py", 1, 2), 1, "containing_range"},
        {"decl_line a string", decl_string, 10, "containing_range"},
        {"decl_line a fraction", decl_fraction, 10, "containing_range"},
        {"under its file", file_scope, 11, "containing_range"},
        {"root module, first line", root_module, 1, "containing_range"},
        {"core is never file scope", core_child, 12, "body_range"},
        {"malformed properties", malformed, 12, "containing_range"},
    };
    for (const auto& c : cases) EXPECT_EQ(entity_at_match_reason(c.entity, c.line), c.reason) << c.name;
}

TEST(EntityLineRanges, IntegersOnly) {
    // The negative value is kept, as no range check is made. 1e2 is a whole number but is written
    // as a floating-point one, and 9223372036854775808 is one more than a signed 64-bit integer
    // can hold, so both are dropped.
    auto r = entity_line_ranges(R"({"definition":{"decl_line":-3,"body_line_start":null,"decorator_line_start":1e2,"decorator_line_end":9223372036854775808}})");
    EXPECT_EQ(r.decl_line, -3);
    EXPECT_EQ(r.body_line_start, std::nullopt);
    EXPECT_EQ(r.decorator_line_start, std::nullopt);
    EXPECT_EQ(r.decorator_line_end, std::nullopt);
    // Valid JSON of the wrong shape, at the root or under definition, also reads as no ranges.
    EXPECT_EQ(entity_line_ranges("[]").decl_line, std::nullopt);
    EXPECT_EQ(entity_line_ranges(R"({"definition":[1]})").decl_line, std::nullopt);
}

TEST(EntityAtResult, StackOutermostFirstRangeAndFreshness) {
    quillmark::testing::IndexWriter index;
    auto module = testing::entity_record("python:module:app", "/r/app.py", 1, 40);
    auto cls = testing::entity_record("python:class:app.Engine", "/r/app.py", 5, 30);
    auto method = with_definition(R"({"decl_line":10,"body_line_start":11})");
    method.id = "python:function:app.Engine.run";
    const std::string secret = "python:class:aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5bC7dE9";
    auto blocked = testing::entity_record(secret, "/r/app.py", 2, 35);
    blocked.properties = R"({"briefing_blocked":"secret_in_source"})";
    tools::status::ProjectSnapshot snap;
    snap.last_analyzed_at = "2026-12-01T00:00:00Z";
    snap.staleness = "unknown";
    snap.degraded = true;
    const std::string sei = "quillmark:eid:" + std::string(64, 'c');
    // Only the module gets a binding, so its row must show the sei while the class row shows null.
    index.reader()
        .execute_batch("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) "
                       "VALUES ('" + sei + "', 'python:module:app', 'alive', 'r', 'r', 'u')")
        .value();
    // The ancestors go in from the innermost outwards: class, blocked class, module. The result
    // turns them round and puts the chosen entity last, giving four rows from module to method.
    const Json got = entity_at_result(index.reader(), 12, method, {method}, {cls, blocked, module}, snap);
    EXPECT_EQ(got.at("match_reason"), "body_range");
    EXPECT_EQ(got.at("query_line"), 12);
    EXPECT_EQ(got.at("freshness"), Json::parse(R"({"degraded":true,"last_analyzed_at":"2026-12-01T00:00:00Z",)"
                                               R"("scan_truncated":false,"staleness":"unknown"})"));
    const auto& stack = got.at("containing_stack");
    ASSERT_EQ(stack.size(), 4u);
    EXPECT_EQ(stack[0].at("id"), module.id);
    EXPECT_FALSE(stack[0].contains("briefing_blocked"));
    EXPECT_EQ(stack[0].at("sei"), sei);
    EXPECT_EQ(stack[2].at("sei"), nullptr);
    // A blocked ancestor keeps its place in the stack along with its kind, line span and reason.
    // Its id and names become null, so a reader can tell that a level exists without seeing what
    // it is called.
    EXPECT_EQ(stack[1], Json::parse(R"({"briefing_blocked":"secret_in_source","id":null,"kind":"class","name":null,)"
                                    R"("sei":null,"short_name":null,"source_line_end":35,"source_line_start":2})"));
    EXPECT_EQ(stack[2].at("id"), cls.id);
    EXPECT_EQ(stack[3].at("id"), method.id);
    // Definition lines that are not known appear as null, so the set of keys does not depend on
    // the entity.
    EXPECT_EQ(got.at("range"), Json::parse(R"({"body_line_start":11,"decl_line":10,"decorator_line_end":null,)"
                                           R"("decorator_line_start":null,"source_line_end":20,"source_line_start":8})"));
    // The chosen method is itself among the candidates and must not be listed as its own
    // alternative.
    EXPECT_EQ(got.at("alternatives"), Json::array());

    // A line with no entity is a normal answer with a null range and an empty stack.
    const Json none = entity_at_result(index.reader(), 3, std::nullopt, {}, {}, snap);
    EXPECT_EQ(none.at("match_reason"), "no_match");
    EXPECT_EQ(none.at("range"), nullptr);
    EXPECT_EQ(none.at("containing_stack"), Json::array());
    // With no line to place, the reason is "entity", whatever ranges the definition has.
    EXPECT_EQ(entity_at_result(index.reader(), std::nullopt, method, {method}, {}, snap).at("match_reason"), "entity");
}

TEST(EntityAtResult, AtMostEightEqualSpanAlternativesInCandidateOrder) {
    quillmark::testing::IndexWriter index;
    std::vector<storage::EntityRecord> candidates;
    candidates.push_back(testing::entity_record("python:function:m.chosen", "/r/m.py", 3, 5));
    for (int i = 0; i < 9; ++i)
        candidates.push_back(testing::entity_record("python:class:m.c" + std::to_string(i), "/r/m.py", 10, 12));
    // Lands between c0 and c1. Its longer span must be skipped without ending the scan, since c1
    // to c7 are still expected after it.
    candidates.insert(candidates.begin() + 2, testing::entity_record("python:class:m.wider", "/r/m.py", 1, 9));
    // Same id as the first candidate but other properties, so leaving the chosen entity out cannot
    // depend on the two records being identical.
    auto blocked = candidates[0];
    blocked.properties = R"({"briefing_blocked":"unscanned_source"})";
    const Json got = entity_at_result(index.reader(), 4, blocked, candidates, {}, {});
    const auto& alternatives = got.at("alternatives");
    // Nine candidates match and the ninth, c8, is cut.
    ASSERT_EQ(alternatives.size(), 8u);
    EXPECT_EQ(alternatives[0].at("entity").at("id"), "python:class:m.c0");
    EXPECT_EQ(alternatives[7].at("entity").at("id"), "python:class:m.c7");
    EXPECT_EQ(alternatives[0].at("match_reason"), "containing_range");
    // The range of a blocked entity names the reason for the block.
    EXPECT_EQ(got.at("range").at("briefing_blocked"), "unscanned_source");
}

} // namespace
} // namespace quillmark::mcp
