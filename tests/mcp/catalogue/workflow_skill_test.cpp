// The built-in workflow skill: the exact bytes of its Markdown source, its fixed size and
// outline, and only real catalogue tool names.
#include "mcp/catalogue/workflow_skill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mcp/catalogue/tool_catalogue.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::mcp {
namespace {

// The tool catalogue, in catalogue order.
const std::vector<std::string> kCatalogueTools = {
    "entity_at", "entity_find", "entity_callers_list", "entity_execution_path_list",
    "entity_summary_get", "entity_issue_list", "entity_neighborhood_get", "subsystem_member_list",
    "entity_subsystem_get", "project_status_get", "llm_config_get", "llm_config_set",
    "semantic_config_get", "semantic_config_set", "entity_summary_preview_cost_get",
    "entity_source_get", "entity_call_site_list", "entity_orientation_pack_get", "analyze_start",
    "analyze_status_get", "analyze_cancel", "index_diff_get", "entity_guidance_list",
    "propose_guidance", "promote_guidance", "entity_finding_list", "entity_tarnwick_get",
    "entity_tag_list", "entity_kind_list", "entity_tarnwick_list", "module_circular_import_list",
    "entity_coupling_hotspot_list", "entity_entry_point_list", "entity_http_route_list",
    "entity_data_model_list", "entity_test_list", "entity_deprecation_list", "entity_todo_list",
    "entity_test_caller_list", "entity_high_churn_list", "entity_recent_change_list",
    "entity_dead_list", "entity_semantic_search_list", "project_finding_list", "entity_resolve",
    "entity_relation_list",
};

// Every heading of the document, in order; nothing else may start a line with '#'.
const std::vector<std::string> kHeadings = {
    "# Quillmark Workflow",
    "## Overview",
    "## When to use",
    "## Entity IDs — the model",
    "### `id` vs `sei` — which one to bind on",
    "## Tools",
    "### Ids, SEIs, and `entity_resolve`",
    "### How `entity_find` matches — the grep replacement for \"find the thing that does Y\"",
    "## Catalogue tools — inspection · faceted search · shortcuts",
    "### Tool notes (depth the tools/list descriptions deliberately omit)",
    "## Workflow: orient, then navigate",
    "## Gotchas (read before hunting for a subsystem)",
    "## Launch",
};

// Cuts the text at each line feed and drops the feed itself; an empty line stays as an empty
// string. Text after the last line feed is not returned, so "a\nb" gives only "a". That loses
// nothing for a document that ends in a line feed, which the size test below checks.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Walks the text one sequence at a time: the lead byte gives the length, and each following byte
// must have the top bits 10. An empty text passes.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte choose the length. The em dash is E2 80 94: 0xE2 >> 4 is
        // 0xE, so three bytes. A stray continuation byte such as 0x80 matches no row and gets 0.
        const std::size_t length = lead < 0x80          ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // Must come before the loop below, which would otherwise read past the end on a cut-off
        // sequence. A length of 0 must also stop here, since it would never move i forward.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

// The Markdown is read from the source tree at run time, so an edit to it that has not reached the
// built-in text fails here. The check for an empty source keeps two empty texts from passing as
// equal.
TEST(WorkflowSkill, IsTheMarkdownSourceByteForByte) {
    const auto source = quillmark::testing::read_file(QUILLMARK_SOURCE_DIR "/src/mcp/catalogue/workflow_skill.md");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(workflow_skill_text(), source);
}

// The size counts bytes, not characters, so an em dash adds three. Any edit of the Markdown has to
// update both numbers here. The ASSERT_GE guards the read of the last but one byte.
TEST(WorkflowSkill, HasItsFixedSizeAndEndsWithOneLineFeed) {
    const auto text = workflow_skill_text();
    EXPECT_EQ(text.size(), 25811u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 412);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_TRUE(is_valid_utf8(text));
}

// The search for the closing "---" starts at the fourth line, because from the top it would find
// the opening one. Lines between the two must be indented, which keeps them part of the folded
// YAML value.
TEST(WorkflowSkill, OpensWithTheSkillFrontMatter) {
    const auto lines = lines_of(workflow_skill_text());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "---");
    EXPECT_EQ(lines[1], "name: quillmark-workflow");
    EXPECT_EQ(lines[2], "description: >");
    const auto close = std::find(lines.begin() + 3, lines.end(), "---");
    ASSERT_NE(close, lines.end());
    EXPECT_GE(close - (lines.begin() + 3), 3) << "the folded description spans several lines";
    for (auto it = lines.begin() + 3; it != close; ++it) EXPECT_TRUE(it->starts_with("  ")) << *it;
    EXPECT_EQ(*(close + 1), "");
    EXPECT_EQ(*(close + 2), kHeadings.front());
}

// A line counts as a heading by its first character alone, so a '#' comment at the start of a line
// in a code block would fail this too.
TEST(WorkflowSkill, HasExactlyTheOutlineHeadingsInOrder) {
    std::vector<std::string> headings;
    for (const auto& line : lines_of(workflow_skill_text()))
        if (line.starts_with("#")) headings.push_back(line);
    EXPECT_EQ(headings, kHeadings);
}

// The text ends in a single line feed, so the last blank line is the one before the closing
// paragraph. A second trailing line feed would leave that paragraph empty and fail both searches.
TEST(WorkflowSkill, ClosesOnTheContextResourceAndProjectStatus) {
    const auto text = std::string(workflow_skill_text());
    const auto last_paragraph = text.substr(text.rfind("\n\n") + 2);
    EXPECT_NE(last_paragraph.find("`quillmark://context`"), std::string::npos) << last_paragraph;
    EXPECT_NE(last_paragraph.find("`project_status_get`"), std::string::npos) << last_paragraph;
}

// A tool-shaped name is a snake_case word ending in one of the catalogue's verbs; every one
// inside backticks must be a catalogue tool, and every catalogue tool must be covered.
TEST(WorkflowSkill, NamesOnlyCatalogueToolsAndAllOfThem) {
    std::vector<std::string> built;
    for (const auto& tool : build_tool_list()) built.push_back(tool.name);
    // The order is compared too, so moving a tool in the catalogue means moving it in the list
    // above.
    ASSERT_EQ(built, kCatalogueTools) << "the skill's tool list and the catalogue must agree";
    const std::set<std::string> catalogue(kCatalogueTools.begin(), kCatalogueTools.end());
    // A set drops duplicates, so a name listed twice would make it smaller than 46.
    ASSERT_EQ(catalogue.size(), 46u);
    // Excluding the line feed keeps an unpaired backtick from joining up with one on a later line.
    const std::regex code_span("`([^`\n]*)`");
    const std::regex word("[a-z_]+");
    // At least two parts are needed: "entity_find" matches as entity plus _find, while
    // "subsystem_of" does not, as "of" is no listed ending. A tool with a new ending has to be
    // added here, or it is reported as never named.
    const std::regex tool_shape("[a-z]+(_[a-z]+)*_(list|get|set|start|cancel|find|at|resolve|guidance)");
    // The regex iterators point into the string they search, so the text, and each span's inside
    // below, must be held in a named string while they run.
    const auto text = std::string(workflow_skill_text());
    std::set<std::string> named;
    for (std::sregex_iterator span(text.begin(), text.end(), code_span), end; span != end; ++span) {
        const std::string inside = (*span)[1];
        for (std::sregex_iterator w(inside.begin(), inside.end(), word); w != end; ++w)
            if (std::regex_match(w->str(), tool_shape)) named.insert(w->str());
    }
    for (const auto& name : named) EXPECT_TRUE(catalogue.contains(name)) << name << " is not a catalogue tool";
    for (const auto& name : catalogue) EXPECT_TRUE(named.contains(name)) << name << " is never named";
}

} // namespace
} // namespace quillmark::mcp
