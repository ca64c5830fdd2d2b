// The one reader of kest.toml: unknown tables and keys ignored at every level, a known one of
// another TOML type refused with the whole document.
#include "config/store/kest_toml.h"

#include <gtest/gtest.h>

namespace quillmark::config::store {
namespace {

// Unknown names are skipped at both levels: the keys "colour" and "extra" and the table "other".
// An absent table and an absent key inside a present table both show up as an empty optional.
TEST(KestToml, DecodesWithUnknownKeysIgnored) {
    auto kest = parse_kest_toml(
        "[quillmark]\nstore_dir = \".store\"\ncolour = 1\n[vosel]\nurl = \"http://127.0.0.1:9\"\nextra = []\n[other]\nx = 1\n");
    ASSERT_TRUE(kest.ok()) << kest.error().message();
    ASSERT_TRUE(kest->quillmark.has_value());
    EXPECT_EQ(kest->quillmark->store_dir, ".store");
    EXPECT_FALSE(kest->quillmark->url.has_value());
    EXPECT_FALSE(kest->brindlet.has_value());
    EXPECT_FALSE(kest->tarnwick.has_value());
    ASSERT_TRUE(kest->vosel.has_value());
    EXPECT_EQ(kest->vosel->url, "http://127.0.0.1:9");

    // An empty text is a valid document with no tables, not an error.
    auto empty = parse_kest_toml("");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->quillmark.has_value());
}

// The message names the dotted path, the expected type and the type found. An array in place of a
// table is refused, not read as a list of field values.
TEST(KestToml, AKnownKeyOfAnotherTypeRefusesTheDocument) {
    const struct {
        const char* name;
        const char* toml;
        const char* message;
    } cases[] = {
        {"wrong value type", "[quillmark]\nstore_dir = 5\n", "quillmark.store_dir: expected a string, found an integer"},
        {"section not a table", "quillmark = \"x\"\n", "quillmark: expected a table, found a string"},
        {"section as an array", "quillmark = [\"dir\", \"http://x\"]\n", "quillmark: expected a table, found an array"},
        {"sibling url not a string", "[brindlet]\nurl = 5\n", "brindlet.url: expected a string, found an integer"},
        {"syntax", "[quillmark\n", nullptr},
    };
    // A null message marks the syntax error, where only the failure is checked and the wording is
    // left open.
    for (const auto& c : cases) {
        // Names the case in a failure report, as the assertion below does not show which document
        // was parsed.
        SCOPED_TRACE(c.name);
        auto kest = parse_kest_toml(c.toml);
        ASSERT_FALSE(kest.ok());
        if (c.message != nullptr) {
            EXPECT_EQ(kest.error().message(), c.message);
        }
    }
}

} // namespace
} // namespace quillmark::config::store
