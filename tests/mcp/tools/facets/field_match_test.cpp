// A filter text against one member: each row is the document, the expected text (or none) and
// whether the member `tier` matches.
#include "mcp/tools/facets/field_match.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::facets {
namespace {

// A string matches by its contents and a number or boolean by its JSON text, so both 3 and "3"
// match the filter "3", but 3 does not match "3.0". Null, arrays and objects match no text, not
// even their own spelling. Without a filter everything matches, including a document that is no
// object.
TEST(JsonFieldEquals, MatchesTheMemberByItsText) {
    struct Case {
        const char* document;
        const char* expected; // nullptr: no filter
        bool matches;
    };
    const Case cases[] = {
        {R"({"tier":"high"})", nullptr, true},
        {"null", nullptr, true},
        {R"({"tier":"high"})", "high", true},
        {R"({"tier":"high"})", "High", false},
        {R"({"tier":"high"})", "high ", false},
        {R"({"tier":""})", "", true},
        {R"({"tier":3})", "3", true},
        {R"({"tier":"3"})", "3", true},
        {R"({"tier":3})", "3.0", false},
        {R"({"tier":-2})", "-2", true},
        {R"({"tier":1.5})", "1.5", true},
        {R"({"tier":true})", "true", true},
        {R"({"tier":false})", "false", true},
        {R"({"tier":true})", "false", false},
        {R"({"tier":"true"})", "true", true},
        {R"({"tier":null})", "null", false},
        {R"({"tier":[]})", "[]", false},
        {R"({"tier":{}})", "{}", false},
        {R"({"group":"high"})", "high", false},
        {R"(["high"])", "high", false},
        {R"("high")", "high", false},
        {"null", "null", false},
    };
    for (const auto& c : cases) {
        const auto document = base::parse_json(c.document).value();
        // Stays empty for nullptr, since a string_view must not be built from a null pointer. No
        // filter is also different from the filter "", which matches only an empty text.
        std::optional<std::string_view> expected;
        if (c.expected != nullptr) expected = c.expected;
        EXPECT_EQ(json_field_equals(document, "tier", expected), c.matches)
            << c.document << " vs " << (c.expected ? c.expected : "no filter");
    }
}

} // namespace
} // namespace quillmark::mcp::tools::facets
