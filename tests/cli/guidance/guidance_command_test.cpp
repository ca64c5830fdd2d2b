// The pure pieces of the `guidance` commands: the `--match` grammar, the name slug, the show
// report, the list line and the invalidation line.
#include <gtest/gtest.h>

#include "cli/guidance/guidance_command.h"

namespace quillmark::cli::guidance {
namespace {

// Only the first colon separates type from value, so subsystem:core:subsystem:a keeps
// core:subsystem:a as its id. The value is not trimmed, and the member it lands in depends on the
// type: pattern for path, value for tag and kind, id for subsystem and entity.
TEST(GuidanceCommand, MatchGrammar) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"path:src/**", R"({"pattern":"src/**","type":"path"})"},
        {"tag:auth", R"({"type":"tag","value":"auth"})"},
        {"kind:function", R"({"type":"kind","value":"function"})"},
        {"subsystem:core:subsystem:a", R"({"id":"core:subsystem:a","type":"subsystem"})"},
        {"entity:a:b:c", R"({"id":"a:b:c","type":"entity"})"},
        {"tag: spaced ", R"({"type":"tag","value":" spaced "})"},
    };
    for (const auto& [text, json] : cases) {
        auto rule = parse_match_rule(text);
        ASSERT_TRUE(rule.ok()) << text;
        EXPECT_EQ(base::dump_compact(*rule), json);
    }
    // A text with no colon fails on its form, while ':x' has a colon and so fails as an unknown,
    // empty type. Type names are case-sensitive, and an empty value is refused even when the type
    // is known.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"tag", "--match 'tag': expected '<type>:<value>' (e.g. path:src/**)"},
        {"path:", "--match 'path:': empty value after 'path:'"},
        {"Path:src", "--match 'Path:src': unknown rule type 'Path' (expected one of: path, tag, kind, subsystem, entity)"},
        {":x", "--match ':x': unknown rule type '' (expected one of: path, tag, kind, subsystem, entity)"},
    };
    for (const auto& [text, message] : refusals) {
        auto rule = parse_match_rule(text);
        ASSERT_FALSE(rule.ok()) << text;
        EXPECT_EQ(rule.error().message(), message);
    }
}

// Colons, slashes and spaces become hyphens, and hyphens at either end are dropped: '::/' leaves
// nothing at all, so a caller has to expect an empty slug. Hyphens already inside the name stay,
// as in a--b.
TEST(GuidanceCommand, NameSlug) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"path:src/auth", "path-src-auth"}, {"Auth Rules", "Auth-Rules"}, {"a--b", "a--b"},
        {"::/", ""},                        {"tag:auth", "tag-auth"},     {"-x-", "x"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(slugify_name(text), slug) << text;
}

TEST(GuidanceCommand, ShowReport) {
    storage::guidance::GuidanceSheet sheet;
    sheet.id = "core:guidance:a";
    // The \r\n here are JSON escapes inside a raw literal, so the parsed content has real line
    // ends. The report drops the \r, keeps the blank line as two spaces of indent, and adds no
    // line for the final newline. The provenance member is not printed, and a rule that is no
    // object is still listed.
    sheet.properties = base::Json::parse(
        R"({"content":"one\r\n\ntwo\n","pinned":false,"provenance":{"x":1},"expires":"2026-12-31T00:00:00.000Z",)"
        R"("match_rules":[{"value":"v","type":"tag"},"odd"]})");
    EXPECT_EQ(render_sheet(sheet), "id:          core:guidance:a\n"
                                   "scope_level: ?\n"
                                   "pinned:      false\n"
                                   "expires:     2026-12-31T00:00:00.000Z\n"
                                   "match_rules:\n"
                                   "  - {\"type\":\"tag\",\"value\":\"v\"}\n"
                                   "  - \"odd\"\n"
                                   "content:\n"
                                   "  one\n"
                                   "  \n"
                                   "  two\n");
    // An empty rule list still prints its heading, and content that is not text prints the heading
    // with nothing under it. The pinned and expires lines go away with their members.
    sheet.scope_level = "class";
    sheet.properties = base::Json::parse(R"({"match_rules":[],"content":7})");
    EXPECT_EQ(render_sheet(sheet), "id:          core:guidance:a\nscope_level: class\nmatch_rules:\ncontent:\n");
    // Properties that are not an object count as having no members, so the match_rules heading
    // disappears too, while the content heading stays.
    sheet.properties = base::Json::parse("[1]");
    EXPECT_EQ(render_sheet(sheet), "id:          core:guidance:a\nscope_level: class\ncontent:\n");
}

TEST(GuidanceCommand, ListLineAndInvalidationLine) {
    storage::guidance::GuidanceSheet sheet;
    sheet.id = "core:guidance:a";
    sheet.properties = base::Json::parse(R"({"match_rules":[1,2],"pinned":true})");
    EXPECT_EQ(list_line(sheet), "core:guidance:a  (?, 2 rule(s)) [pinned]\n");
    sheet.scope_level = "module";
    // Members of the wrong type are not converted: an object in place of the rule array counts as
    // 0 rules, and the text "true" does not mark the sheet as pinned.
    sheet.properties = base::Json::parse(R"({"match_rules":{},"pinned":"true"})");
    EXPECT_EQ(list_line(sheet), "core:guidance:a  (module, 0 rule(s))\n");
    // Zero gives an empty string, so a caller can print the result without testing the count
    // first.
    EXPECT_EQ(invalidated_line(0), "");
    EXPECT_EQ(invalidated_line(1), "Invalidated 1 cached summary\n");
    EXPECT_EQ(invalidated_line(12), "Invalidated 12 cached summaries\n");
}

} // namespace
} // namespace quillmark::cli::guidance
