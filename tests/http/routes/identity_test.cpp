// The locator check of the identity routes.
#include <gtest/gtest.h>

#include "http/routes/identity.h"

namespace quillmark::http {
namespace {

// Checks that parse_locator returns nothing for a valid locator and otherwise the text of the
// refusal.
TEST(IdentityTest, LocatorCheck) {
    constexpr std::string_view kPieces = "not a valid locator: expected {plugin}:{kind}:{qualname}";
    constexpr std::string_view kSei = "not a valid locator: input is an SEI (reserved quillmark:eid: prefix)";
    // Later colons belong to the third piece, so a:b:c:d passes, and a blank counts as a non-empty
    // piece. The reserved prefix is case-sensitive and wins over the piece check: "quillmark:eid:"
    // has an empty third piece but gets the SEI text.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"a:b:c", std::nullopt},  {"a:b:c:d", std::nullopt},    {" : : ", std::nullopt},
        {"Quillmark:eid:x", std::nullopt},
        {"a::c", kPieces},        {"a:b:", kPieces},            {":b:c", kPieces},
        {"a:b", kPieces},         {"", kPieces},                {"quillmark:eid:", kSei},
        {"quillmark:eid:x", kSei}, {"quillmark:eid:a:b:c", kSei},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_locator(text), expected) << text;
}

} // namespace
} // namespace quillmark::http
