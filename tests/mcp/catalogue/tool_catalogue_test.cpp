// The tool catalogue against its golden tools/list (tests/fixtures/mcp/tools_list.json, the
// 46-tool answer pretty-printed for review) and the shapes that are easy to get subtly wrong.
// Set QUILLMARK_UPDATE_GOLDEN=1 to rewrite the golden from the tree, then review the diff.
#include "mcp/catalogue/tool_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/catalogue/tool_policy.h"
#include "mcp/catalogue/tool_schemas.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::mcp {
namespace {

using base::Json;

const char* const kGolden = QUILLMARK_FIXTURES_DIR "/mcp/tools_list.json";

// Wraps the list in the same object as the golden file, so the two can be compared as whole texts.
Json served(bool enable_write_tools) { return Json{{"tools", list_tools(enable_write_tools)}}; }

// An update writes the file before reading it, so in that run the golden comparison sets the tree
// against itself; the fixed counts and names in the tests still hold it in check. Only the exact
// value 1 triggers the rewrite.
Json golden() {
    const char* update = std::getenv("QUILLMARK_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1")
        quillmark::testing::write_file(kGolden, base::dump_pretty(served(true)) + "\n");
    auto parsed = base::parse_json(quillmark::testing::read_file(kGolden));
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // Json cannot do. On a parse failure the test is marked failed and a null Json is returned.
    EXPECT_TRUE(parsed.ok()) << kGolden;
    return parsed.ok() ? parsed.value() : Json();
}

// The result refers into `tools`, so the caller must keep that vector alive; the tests hold it in
// a local instead of passing the result of build_tool_list() directly.
const Json& schema_of(const std::vector<ToolDescriptor>& tools, std::string_view name) {
    for (const auto& t : tools)
        if (t.name == name) return t.input_schema;
    ADD_FAILURE() << "no tool " << name;
    // Static so that the reference returned for an unknown name stays valid after the call.
    static const Json none;
    return none;
}

TEST(ToolCatalogue, ListsTheGoldenCatalogueAndItsReadOnlyPart) {
    const Json expected = golden();
    ASSERT_EQ(expected["tools"].size(), 46u);
    // Comparing the dumped text makes the order of the tools count as well as their content.
    EXPECT_EQ(base::dump_compact(served(true)), base::dump_compact(expected));

    // The expected read-only list is the golden one filtered through the policy in its own order.
    // It therefore checks that list_tools drops exactly the tools the policy refuses and does not
    // reorder the rest.
    Json read_only = Json{{"tools", Json::array()}};
    for (const auto& tool : expected["tools"])
        if (tool_allowed_by_policy(false, tool["name"].get<std::string>())) read_only["tools"].push_back(tool);
    EXPECT_EQ(base::dump_compact(served(false)), base::dump_compact(read_only));

    std::set<std::string> names;
    for (const auto& tool : read_only["tools"]) names.insert(tool["name"].get<std::string>());
    // 46 tools less the five gated names listed below.
    EXPECT_EQ(names.size(), 41u);
    EXPECT_EQ(read_only["tools"].front()["name"], "entity_at");
    EXPECT_EQ(read_only["tools"].back()["name"], "entity_relation_list");
    // These two write local state but are exempt from the write gate, so they stay listed when
    // write tools are off.
    EXPECT_TRUE(names.contains("llm_config_set") && names.contains("semantic_config_set"));
    for (const char* gated : {"entity_summary_get", "analyze_start", "analyze_cancel", "propose_guidance", "promote_guidance"})
        EXPECT_FALSE(names.contains(gated)) << gated;
}

TEST(ToolCatalogue, NamesAreUniqueInCatalogueOrder) {
    const auto tools = build_tool_list();
    ASSERT_EQ(tools.size(), 46u);
    // A set drops duplicates, so 46 names in it from 46 tools means that no name occurs twice.
    std::set<std::string> names;
    for (const auto& t : tools) names.insert(t.name);
    EXPECT_EQ(names.size(), 46u);
    EXPECT_EQ(tools.front().name, "entity_at");
    EXPECT_EQ(tools.back().name, "entity_relation_list");
}

// Serve threads look tools up at once: they all read the one catalogue built for the process,
// and a lookup hands out a tool of it rather than a copy.
TEST(ToolCatalogue, IsBuiltOnceAndSharedByEveryThread) {
    // Sized before the threads start, so each thread writes only its own slot and the vectors
    // never reallocate; no lock is needed.
    std::vector<const CatalogueTool*> seen(8, nullptr);
    std::vector<const CatalogueTool*> found(8, nullptr);
    {
        // The enclosing block matters: each jthread joins when the vector is destroyed at its end,
        // so the slots are fully written before the checks read them.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                seen[i] = tool_catalogue().data();
                found[i] = find_catalogue_tool("entity_relation_list");
            });
    }
    const auto catalogue = tool_catalogue();
    ASSERT_EQ(catalogue.size(), 46u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Addresses are compared, not contents, because a copied catalogue would hold equal tools
        // at another address. For the same reason tool_catalogue() has to return a view of the
        // shared tools.
        EXPECT_EQ(seen[i], catalogue.data());
        EXPECT_EQ(found[i], &catalogue.back());
    }
    EXPECT_EQ(find_catalogue_tool("entity_at"), &catalogue.front());
}

// Pins the whole descriptor as text, so a change to its wording, schema or flags shows here. The
// metadata leaves out read_only and the other false flags.
TEST(ToolCatalogue, SummaryDescriptorReadsExactly) {
    for (const auto& tool : build_tool_list()) {
        if (tool.name != "entity_summary_get") continue;
        EXPECT_EQ(base::dump_compact(tool_descriptor_json(tool)),
                  R"({"description":"On-demand cached LLM summary for one entity (leaf scope: module summaries do not )"
                  R"(aggregate members). Non-JSON LLM output degrades to a cached deterministic structural fallback, so )"
                  R"(a retry is a cache hit, not a re-billed failure.","inputSchema":{"additionalProperties":false,)"
                  R"("properties":{"id":{"minLength":1,"type":"string"}},"required":["id"],"type":"object"},)"
                  R"("metadata":{"may_call_llm":true,"writes_local_state":true},"name":"entity_summary_get"})");
        // Leaves the test once the tool has been checked, so the FAIL below is reached only when
        // the loop found no such tool.
        return;
    }
    FAIL() << "entity_summary_get is missing";
}

// entity_resolve asks for either qualnames or identifiers through anyOf and has no required member
// of its own. entity_tarnwick_list is the one tool that writes an empty required array; the others
// leave the member out when they need no argument.
TEST(ToolCatalogue, ResolveAndTarnwickListAreTheOddSchemas) {
    const auto tools = build_tool_list();
    const Json& resolve = schema_of(tools, "entity_resolve");
    std::vector<std::string> members;
    for (auto it = resolve.begin(); it != resolve.end(); ++it) members.push_back(it.key());
    // Listing all the member names also proves that required is absent, which a look at anyOf
    // alone would not show.
    EXPECT_EQ(members, (std::vector<std::string>{"additionalProperties", "anyOf", "properties", "type"}));
    EXPECT_EQ(base::dump_compact(resolve["anyOf"]), R"([{"required":["qualnames"]},{"required":["identifiers"]}])");

    const Json& tarnwick = schema_of(tools, "entity_tarnwick_list");
    EXPECT_EQ(base::dump_compact(tarnwick["required"]), "[]");
    EXPECT_EQ(base::dump_compact(tarnwick["properties"]["tier"]), R"({"type":["string","integer"]})");
    EXPECT_EQ(base::dump_compact(tarnwick["properties"]["has_findings"]), R"({"type":"boolean"})");

    for (const auto& t : tools) {
        auto required = t.input_schema.find("required");
        // A schema without required is skipped, since leaving it out is the normal form for a tool
        // with no mandatory argument.
        if (t.name == "entity_tarnwick_list" || required == t.input_schema.end()) continue;
        EXPECT_FALSE(required->empty()) << t.name << " writes an empty required";
    }
}

// The flag of tool_schema_scoped_page adds the since property. tool_schema_keyed_page takes pairs
// of a name and whether it is required: {"tag", true} adds tag to the common page properties and
// lists it under required.
TEST(ToolCatalogue, SharedSchemaBuildersWriteTheirShapes) {
    struct Case {
        Json schema;
        const char* text;
    } cases[] = {
        {tool_schema_id_only(),
         R"({"additionalProperties":false,"properties":{"id":{"minLength":1,"type":"string"}},"required":["id"],"type":"object"})"},
        {tool_schema_confidence(), R"({"default":"resolved","enum":["resolved","ambiguous","inferred"],"type":"string"})"},
        {tool_schema_scoped_page(false),
         R"({"additionalProperties":false,"properties":{"limit":{"maximum":200,"minimum":1,"type":"integer"},)"
         R"("offset":{"minimum":0,"type":"integer"},"scope":{"minLength":1,"type":"string"}},"type":"object"})"},
        {tool_schema_scoped_page(true),
         R"({"additionalProperties":false,"properties":{"limit":{"maximum":200,"minimum":1,"type":"integer"},)"
         R"("offset":{"minimum":0,"type":"integer"},"scope":{"minLength":1,"type":"string"},)"
         R"("since":{"minLength":1,"type":"string"}},"type":"object"})"},
        {tool_schema_keyed_page({{"tag", true}}),
         R"({"additionalProperties":false,"properties":{"limit":{"maximum":200,"minimum":1,"type":"integer"},)"
         R"("offset":{"minimum":0,"type":"integer"},"scope":{"minLength":1,"type":"string"},)"
         R"("tag":{"minLength":1,"type":"string"}},"required":["tag"],"type":"object"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::dump_compact(c.schema), c.text);
}

// A false flag is left out rather than written as false, so a reader of the metadata has to take a
// missing flag as false.
TEST(ToolCatalogue, MetadataHoldsOnlyTrueFlags) {
    EXPECT_EQ(base::dump_compact(tool_metadata_json(tool_metadata_for("entity_find"))), R"({"read_only":true})");
    EXPECT_EQ(base::dump_compact(tool_metadata_json(tool_metadata_for("entity_callers_list"))),
              R"({"may_call_llm":true,"read_only":true})");
    EXPECT_EQ(base::dump_compact(tool_metadata_json(tool_metadata_for("analyze_start"))),
              R"({"spawns_process":true,"writes_local_state":true})");
    EXPECT_EQ(base::dump_compact(tool_metadata_json(tool_metadata_for("propose_guidance"))),
              R"({"writes_external_state":true})");
}

} // namespace
} // namespace quillmark::mcp
