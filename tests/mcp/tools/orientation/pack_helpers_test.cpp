// The orientation pack's include reader and its suggested next reads.
#include "mcp/tools/orientation/pack_helpers.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::orientation {
namespace {

using base::Json;

// Calls the pack's two helpers directly on literal JSON, with no server or index.
// `parse_orientation_include` turns the tool's arguments into three flags or an error whose
// message is the refusal text. `suggested_next_reads` takes a pack with an optional id and kind
// and returns the list of follow-up calls, reading the first callee out of the pack's neighbors.
TEST(ParseOrientationInclude, FlagsAndRefusals) {
    struct Case {
        Json arguments;
        std::string refusal; // empty: accepted
        // Rows that name no flags expect all three to be false, which covers both an absent and an
        // empty `include`.
        bool tarnwick = false, findings = false, issues = false;
    } cases[] = {
        {Json::object(), ""},
        {{{"include", Json::array()}}, ""},
        {{{"include", {"issues", "issues"}}}, "", false, false, true},
        {{{"include", {"findings", "tarnwick"}}}, "", true, true, false},
        {{{"include", "issues"}}, "include must be an array of strings"},
        {{{"include", nullptr}}, "include must be an array of strings"},
        {{{"include", {"tarnwick", 3}}}, "each include entry must be a string"},
        {{{"include", {"Issues"}}}, "include entries must be one of: tarnwick, findings, issues"},
        {{{"include", {" issues"}}}, "include entries must be one of: tarnwick, findings, issues"},
        // The first fault met is the one reported.
        {{{"include", {"other", 1}}}, "include entries must be one of: tarnwick, findings, issues"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_orientation_include(c.arguments);
        if (!c.refusal.empty()) {
            // A fatal assertion, because the next line reads the error, which exists only when
            // parsing failed.
            ASSERT_FALSE(parsed.ok()) << c.arguments;
            EXPECT_EQ(parsed.error().message(), c.refusal) << c.arguments;
            continue;
        }
        // Fatal as well: the flags below are read through the result and need a parsed value.
        ASSERT_TRUE(parsed.ok()) << c.arguments;
        EXPECT_EQ(parsed->tarnwick, c.tarnwick) << c.arguments;
        EXPECT_EQ(parsed->findings, c.findings) << c.arguments;
        EXPECT_EQ(parsed->issues, c.issues) << c.arguments;
    }
}

std::vector<std::string> tools_of(const Json& reads) {
    std::vector<std::string> out;
    // `at` throws when a read has no `tool` key, so a malformed entry fails the test instead of
    // passing as an empty name.
    for (const auto& read : reads) out.push_back(read.at("tool"));
    return out;
}

TEST(SuggestedNextReads, DependOnThePrimaryItsKindAndItsFirstCallee) {
    const Json no_callees{{"neighbors", {{"callees", Json::array()}}}};
    // Without a primary id there is nothing to read next, so the list is empty.
    EXPECT_EQ(suggested_next_reads(no_callees, std::nullopt, std::nullopt), Json::array());

    const Json reads = suggested_next_reads(no_callees, "py:function:f", "function");
    EXPECT_EQ(reads, Json::parse(R"([
        {"args":{"id":"py:function:f"},"tool":"entity_source_get","why":"read the entity's source with line numbers"},
        {"args":{"id":"py:function:f"},"tool":"entity_summary_preview_cost_get",
         "why":"estimate the cost of an LLM briefing before spending"},
        {"args":{"id":"py:function:f"},"tool":"entity_subsystem_get","why":"see which subsystem this entity belongs to"}
    ])"));
    // For a subsystem the third read lists its members instead of asking which subsystem it
    // belongs to.
    EXPECT_EQ(suggested_next_reads(no_callees, "core:subsystem:s", "subsystem")[2],
              Json::parse(R"({"args":{"id":"core:subsystem:s"},"tool":"subsystem_member_list",
                              "why":"list the entities clustered into this subsystem"})"));

    const Json with_callee = Json::parse(R"({"neighbors":{"callees":[{"entity":{"id":"py:function:g"}}]}})");
    // A missing kind is handled like any kind other than a subsystem: the third read stays
    // `entity_subsystem_get`.
    const Json four = suggested_next_reads(with_callee, "py:function:f", std::nullopt);
    EXPECT_EQ(tools_of(four), (std::vector<std::string>{"entity_source_get", "entity_summary_preview_cost_get",
                                                        "entity_subsystem_get", "entity_orientation_pack_get"}));
    // The callee's id goes under `entity`, not `id` as in the other reads, because that is the
    // argument the orientation tool takes.
    EXPECT_EQ(four[3], Json::parse(R"({"args":{"entity":"py:function:g"},"tool":"entity_orientation_pack_get",
                                       "why":"orient on the primary callee"})"));

    // A first callee row without a string id, or no neighbours at all, stops at three.
    for (const char* pack : {R"({"neighbors":{"callees":[{"entity":{"id":null}}]}})", R"({"neighbors":null})",
                             R"({"neighbors":{"callees":[{"id":"x"}]}})", R"({})"})
        EXPECT_EQ(suggested_next_reads(Json::parse(pack), "f", "function").size(), 3u) << pack;
}

} // namespace
} // namespace quillmark::mcp::tools::orientation
