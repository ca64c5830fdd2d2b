// Guidance proposals: the rendered text, reading it back from inside other text, validation,
// the promoted sheet and the name slug.
#include <gtest/gtest.h>

#include "storage/guidance/guidance_proposal.h"
#include "storage/sqlite/errors.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

// A proposal is rendered as a JSON block between two marker lines, found again inside a longer
// observation, validated, and turned into a sheet whose id comes from a slug. The tests follow
// that path in order, starting from this valid sample with no name and no expiry. Tests that need
// another case change single fields of it or write the block by hand.
GuidanceProposal sample() {
    GuidanceProposal proposal;
    proposal.entity_id = "core:file:src/auth.rs";
    proposal.content = "Use the helper";
    proposal.scope_level = "module";
    proposal.match_rules = {{{"type", "tag"}, {"value", "auth"}}};
    return proposal;
}

// Gives the bare InvalidQuery text. Another kind of error comes back with a prefix and its whole
// chain, so a comparison fails with the real cause in the output instead of dereferencing null.
std::string refusal(const base::Error& error) {
    const auto* e = find_storage_error(error);
    return e != nullptr && e->is<StorageError::InvalidQuery>() ? e->get<StorageError::InvalidQuery>()->text
                                                               : "other: " + error.joined();
}

TEST(GuidanceProposal, RenderedText) {
    // Keys follow the order of the proposal's fields, not the alphabet as in a stored sheet. An
    // unset name or expiry is written as null rather than left out.
    EXPECT_EQ(QM_ASSERT_OK(render_guidance_proposal(sample())),
              "Quillmark guidance proposal. Promote with `quillmark guidance promote` after review.\n"
              "\n"
              "BEGIN_QUILLMARK_GUIDANCE_PROPOSAL_V1\n"
              "{\n"
              "  \"entity_id\": \"core:file:src/auth.rs\",\n"
              "  \"content\": \"Use the helper\",\n"
              "  \"scope_level\": \"module\",\n"
              "  \"match_rules\": [\n"
              "    {\n"
              "      \"type\": \"tag\",\n"
              "      \"value\": \"auth\"\n"
              "    }\n"
              "  ],\n"
              "  \"name\": null,\n"
              "  \"pinned\": false,\n"
              "  \"expires\": null\n"
              "}\n"
              "END_QUILLMARK_GUIDANCE_PROPOSAL_V1\n");
}

TEST(GuidanceProposal, ParsesFromInsideOtherText) {
    auto proposal = sample();
    proposal.name = "Auth rules!";
    proposal.expires = "2026-12-31";
    const auto text = QM_ASSERT_OK(render_guidance_proposal(proposal));
    // Drops the introductory sentence, which the reader does not need; it looks for the markers
    // alone.
    const auto body = text.substr(text.find("BEGIN"));
    // The begin marker may follow other words on its line and text may follow the end marker. In
    // the last form a second block comes after the first, and the first one wins.
    for (const auto& wrapped : {text, body, "Observation:\n" + body + "trailing words",
                                "x " + body + "BEGIN_QUILLMARK_GUIDANCE_PROPOSAL_V1 {} END_QUILLMARK_GUIDANCE_PROPOSAL_V1"})
        EXPECT_EQ(QM_ASSERT_OK(parse_guidance_proposal(wrapped)), proposal);
}

TEST(GuidanceProposal, Refusals) {
    const std::string begin = "BEGIN_QUILLMARK_GUIDANCE_PROPOSAL_V1\n";
    const std::string end = "\nEND_QUILLMARK_GUIDANCE_PROPOSAL_V1";
    // Leaves out pinned, name and expires. Only pinned is required, which the missing field case
    // and the parse after the loop show between them. An empty object is enough to count as a
    // match rule.
    const std::string base_fields = R"("entity_id":"e","content":"c","scope_level":"module","match_rules":[{}])";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing here", "observation does not contain a Quillmark guidance proposal"},
        {begin + "{}", "Quillmark guidance proposal is missing its end marker"},
        {begin + "{" + base_fields + "}" + end,
         "parse Quillmark guidance proposal: missing field `pinned` at line 1 column 73"},
        {begin + R"(["e","c","module",[{}],null])" + end,
         "parse Quillmark guidance proposal: invalid length 5, expected struct GuidanceProposal with 7 elements at "
         "line 1 column 28"},
        {begin + R"({"entity_id":" ","content":"c","scope_level":"module","match_rules":[],"pinned":true})" + end,
         "guidance proposal missing entity_id"},
        {begin + R"({"entity_id":"e","content":"\n","scope_level":"module","match_rules":[],"pinned":true})" + end,
         "guidance proposal content is empty"},
        {begin + R"({"entity_id":"e","content":"c","scope_level":"Module","match_rules":[],"pinned":true})" + end,
         "guidance proposal scope_level 'Module' is invalid"},
        {begin + R"({"entity_id":"e","content":"c","scope_level":"module","match_rules":[],"pinned":true})" + end,
         "guidance proposal needs at least one match rule"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_guidance_proposal(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(refusal(parsed.error()), message) << text;
    }
    // Absent optional fields read the same as null ones: no value, and no error.
    auto without_optionals = parse_guidance_proposal(begin + "{" + base_fields + R"(,"pinned":true})" + end);
    ASSERT_TRUE(without_optionals.ok());
    EXPECT_FALSE(without_optionals->name);
    EXPECT_FALSE(without_optionals->expires);
}

TEST(GuidanceProposal, SheetFromProposal) {
    auto proposal = sample();
    // With no name the entity id supplies one: colons and the slash become dashes and the dot
    // stays, giving core-file-src-auth.rs. The short name is what follows the last dot, here rs.
    auto sheet = QM_ASSERT_OK(sheet_from_proposal(proposal, "2026-01-01T00:00:00.000Z"));
    EXPECT_EQ(sheet.id, "core:guidance:core-file-src-auth.rs");
    EXPECT_EQ(sheet.name, "core-file-src-auth.rs");
    EXPECT_EQ(sheet.short_name, "rs");
    // Stored properties are sorted by key, and an expiry that is not set is left out instead of
    // stored as null.
    EXPECT_EQ(base::dump_compact(sheet.properties),
              R"({"authored_at":"2026-01-01T00:00:00.000Z","content":"Use the helper","match_rules":[{"type":"tag",)"
              R"("value":"auth"}],"pinned":false,"proposed_for_entity":"core:file:src/auth.rs",)"
              R"("provenance":"brindlet_promotion","scope_level":"module"})");

    // A blank name still counts as given, so it does not fall back to the entity id; its slug is
    // empty and becomes the word guidance.
    proposal.name = "  ";
    // The expiry is free text at this point: it is copied into the sheet without being parsed as a
    // date.
    proposal.expires = "tomorrow-ish";
    sheet = QM_ASSERT_OK(sheet_from_proposal(proposal, "t"));
    EXPECT_EQ(sheet.id, "core:guidance:guidance");
    EXPECT_EQ(sheet.properties["expires"], "tomorrow-ish");

    // Building a sheet validates the proposal again, since one made in code has not passed through
    // the parser. The scope level is case-sensitive.
    proposal.scope_level = "Module";
    EXPECT_EQ(refusal(sheet_from_proposal(proposal, "t").error()), "guidance proposal scope_level 'Module' is invalid");
}

TEST(GuidanceProposal, Slugs) {
    // A run of characters that a slug cannot hold becomes one dash, and dashes at the ends are
    // trimmed, so the exclamation mark vanishes. Dashes already in the text are kept and not
    // merged: in the case of a, space, dash, b, the space adds one dash next to the existing one.
    // If nothing is left, the slug is guidance.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Auth rules!", "Auth-rules"},
        {"   ", "guidance"},
        {"\xc3\xa9t\xc3\xa9", "t"},
        {"a -b", "a--b"},
        {"a--b", "a--b"},
        {"path:src/auth", "path-src-auth"},
        {"A  B//C", "A-B-C"},
        {"release.notes", "release.notes"},
        {"::/", "guidance"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(slugify_guidance_name(text), slug) << text;
    // The fallback word belongs to slugify_guidance_name; this lower step returns the empty
    // result, so a caller can see that nothing usable was left.
    EXPECT_EQ(slug_characters("::/"), "");
}

} // namespace
} // namespace quillmark::storage::guidance
