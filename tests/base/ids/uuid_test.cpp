/*
 * Tests making, parsing and printing UUIDs. Random ones are checked by shape and distinctness,
 * since their values cannot be known, and fixed texts check the byte layout. Uuid::parse takes
 * only the hyphenated form, while parse_any_form accepts three more; both are given near misses
 * that differ from a good text in one respect.
 */
#include "base/ids/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

TEST(Uuid, V4TextIsHyphenatedLowerCaseWithVersionAndVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto text = new_uuid_v4_text();
        ASSERT_TRUE(text.ok()) << text.error().message();
        ASSERT_EQ(text->size(), 36u);
        for (std::size_t k = 0; k < text->size(); ++k) {
            char c = (*text)[k];
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(c, '-');
                continue;
            }
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *text;
        }
        // Character 14 is the version digit. Character 19 holds the variant, whose top two bits
        // are 10, leaving 8, 9, a or b.
        EXPECT_EQ((*text)[14], '4') << *text;
        EXPECT_NE(std::string_view("89ab").find((*text)[19]), std::string_view::npos) << *text;
        seen.insert(*text);
    }
    // A set drops duplicates, so a size of 200 means no two were equal.
    EXPECT_EQ(seen.size(), 200u);
}

// Upper-case digits are accepted, but the text always comes back in lower case. Byte 6 opens the
// third group, "42d3", and so is 0x42.
TEST(Uuid, ParseAndTextRoundTrip) {
    auto id = Uuid::parse("123E4567-e89b-42d3-A456-426614174000");
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(id->bytes[0], 0x12);
    EXPECT_EQ(id->bytes[15], 0x00);
    EXPECT_EQ(id->bytes[6], 0x42);
    EXPECT_EQ(id->to_string(), "123e4567-e89b-42d3-a456-426614174000");

    auto fresh = Uuid::v4();
    ASSERT_TRUE(fresh.ok());
    auto again = Uuid::parse(fresh->to_string());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *fresh);
}

TEST(Uuid, ParseRefusesOtherShapes) {
    // Several of these keep the right length of 36, so a length check alone would pass them: one
    // has a plus for a hyphen, one ends in "g", and one has its first hyphen a place too early.
    const std::string_view bad[] = {
        "",
        "123e4567e89b42d3a456426614174000",
        "{123e4567-e89b-42d3-a456-426614174000}",
        "123e4567-e89b-42d3-a456-42661417400",
        "123e4567-e89b-42d3-a456-4266141740000",
        "123e4567+e89b-42d3-a456-426614174000",
        "123e4567-e89b-42d3-a456-42661417400g",
        "123e456-7e89b-42d3-a456-426614174000",
    };
    for (auto text : bad) EXPECT_FALSE(Uuid::parse(text).ok()) << text;
    auto r = Uuid::parse("nope");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid UUID \"nope\": expected 8-4-4-4-12 hex digits");
}

TEST(Uuid, AnyFormReadsFourShapes) {
    const std::string want = "123e4567-e89b-42d3-a456-426614174000";
    for (std::string_view text : {"123e4567-e89b-42d3-a456-426614174000", "123E4567E89B42D3A456426614174000",
                                  "{123e4567-e89b-42d3-a456-426614174000}", "urn:uuid:123e4567-E89B-42d3-a456-426614174000"}) {
        auto id = Uuid::parse_any_form(text);
        ASSERT_TRUE(id.ok()) << text;
        EXPECT_EQ(id->to_string(), want) << text;
    }
    // The forms do not mix: braces need the hyphens inside them, and the "urn:uuid:" prefix must
    // be lower case. The third to last has 36 characters but one hyphen missing and one digit too
    // many.
    for (std::string_view text : {"", "URN:UUID:123e4567-e89b-42d3-a456-426614174000", "{123e4567e89b42d3a456426614174000}",
                                  "123e4567-e89b42d3-a456-4266141740000", "123e4567e89b42d3a45642661417400g",
                                  "(123e4567-e89b-42d3-a456-426614174000)"})
        EXPECT_FALSE(Uuid::parse_any_form(text).ok()) << text;
}

} // namespace
} // namespace quillmark::base
