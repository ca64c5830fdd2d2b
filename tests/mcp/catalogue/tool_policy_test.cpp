/*
 * Checks what the policy says about a tool given its name: its metadata, whether it is offered
 * while write tools are off, and whether its arguments ask for inferred confidence. Names are
 * matched exactly, and an unknown one gets the read-only metadata and passes the write gate. One
 * test walks the whole table of tool entries, so a row that departs from the defaults must also be
 * added to the expected names there.
 */
#include "mcp/catalogue/tool_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillmark::mcp {
namespace {

TEST(ToolPolicy, MetadataByName) {
    struct Case {
        const char* name;
        // The flags are positional: read_only, writes_local_state, writes_external_state,
        // spawns_process, may_call_llm. For analyze_start the second and fourth are set, so it
        // writes local state and spawns a process.
        ToolMetadata metadata;
    } cases[] = {
        {"analyze_start", {false, true, false, true, false}},
        {"analyze_cancel", {false, true, false, false, false}},
        {"llm_config_set", {false, true, false, false, false}},
        {"semantic_config_set", {false, true, false, false, false}},
        {"promote_guidance", {false, true, false, false, false}},
        {"propose_guidance", {false, false, true, false, false}},
        {"entity_summary_get", {false, true, false, false, true}},
        {"entity_callers_list", {true, false, false, false, true}},
        {"entity_neighborhood_get", {true, false, false, false, true}},
        {"entity_execution_path_list", {true, false, false, false, true}},
        {"entity_find", {true, false, false, false, false}},
        {"Analyze_Start", {true, false, false, false, false}},
        {"", {true, false, false, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_metadata_for(c.name), c.metadata) << c.name;
}

// The policies sit in the table's rows: a row given the wrong one, or a tool added without
// thought, shows here.
TEST(ToolPolicy, OnlyTheNamedToolsLeaveTheReadOnlyPolicy) {
    std::set<std::string> other;
    // Vectors keep the order of the table, so moving these rows changes the expected lists below;
    // the set above does not depend on order.
    std::vector<std::string> exempt;
    std::vector<std::string> llm_tier;
    for (const ToolEntry& tool : tool_entries()) {
        // A default ToolMetadata is the read-only one, so this collects each tool that differs
        // from it in at least one flag.
        if (!(tool.policy.metadata == ToolMetadata{})) other.emplace(tool.name);
        if (tool.policy.write_gate_exempt) exempt.emplace_back(tool.name);
        if (tool.policy.llm_tier) llm_tier.emplace_back(tool.name);
    }
    EXPECT_EQ(other, (std::set<std::string>{"analyze_cancel", "analyze_start", "entity_callers_list",
                                               "entity_execution_path_list", "entity_neighborhood_get",
                                               "entity_summary_get", "llm_config_set", "promote_guidance",
                                               "propose_guidance", "semantic_config_set"}));
    EXPECT_EQ(exempt, (std::vector<std::string>{"llm_config_set", "semantic_config_set"}));
    // entity_summary_get is absent although it may call the LLM: llm_tier is a separate mark and
    // does not follow from that flag.
    EXPECT_EQ(llm_tier, (std::vector<std::string>{"entity_callers_list", "entity_execution_path_list", "entity_neighborhood_get"}));
}

TEST(ToolPolicy, WriteGate) {
    for (const char* gated : {"entity_summary_get", "analyze_start", "analyze_cancel", "propose_guidance", "promote_guidance"}) {
        EXPECT_FALSE(tool_allowed_by_policy(false, gated)) << gated;
        EXPECT_TRUE(tool_allowed_by_policy(true, gated)) << gated;
    }
    // The first two write local state but are exempt, entity_find only reads, and not_a_tool shows
    // that an unknown name is not refused by this gate.
    for (const char* open : {"llm_config_set", "semantic_config_set", "entity_find", "not_a_tool"})
        EXPECT_TRUE(tool_allowed_by_policy(false, open)) << open;

    std::vector<ToolDescriptor> tools = {{"entity_find", "", {}}, {"analyze_start", "", {}}, {"llm_config_set", "", {}}};
    // Filters the vector in place and keeps the order of the tools that remain.
    filter_write_gated_tools(tools, false);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "entity_find");
    EXPECT_EQ(tools[1].name, "llm_config_set");
}

// A call is refused only when three things meet: write tools are off, the tool is in the LLM tier,
// and confidence is exactly "inferred" or "all". A missing or null confidence passes, as does
// "Inferred" with a capital, and entity_relation_list passes because it is outside the tier.
TEST(ToolPolicy, InferredConfidenceGate) {
    auto args = [](const char* text) { return base::parse_json(text).value(); };
    struct Case {
        bool write_tools;
        const char* name;
        const char* arguments;
        bool allowed;
    } cases[] = {
        {false, "entity_callers_list", R"({"confidence":"inferred"})", false},
        {false, "entity_neighborhood_get", R"({"confidence":"all"})", false},
        {false, "entity_execution_path_list", R"({"confidence":"inferred"})", false},
        {false, "entity_callers_list", R"({"confidence":"resolved"})", true},
        {false, "entity_callers_list", R"({"confidence":"ambiguous"})", true},
        {false, "entity_callers_list", R"({})", true},
        {false, "entity_callers_list", R"({"confidence":null})", true},
        {false, "entity_callers_list", R"({"confidence":"Inferred"})", true},
        {false, "entity_relation_list", R"({"confidence":"inferred"})", true},
        {true, "entity_callers_list", R"({"confidence":"all"})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inferred_confidence_allowed(c.write_tools, c.name, args(c.arguments)), c.allowed) << c.name << c.arguments;
}

} // namespace
} // namespace quillmark::mcp
