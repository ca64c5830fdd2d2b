// Cluster hashes, subsystem ids and display names.
#include <gtest/gtest.h>

#include "analyze/cluster/cluster_naming.h"
#include "base/ids/hash.h"

namespace quillmark::analyze::cluster {
namespace {

TEST(ClusterNamingTest, HashIsTwelveDigitsOfTheSortedConcatenation) {
    const std::vector<std::string> members = {"py:module:b", "py:module:a"};
    const std::string expected = base::sha256_hex("py:module:apy:module:b").substr(0, 12);
    EXPECT_EQ(subsystem_hash(members), expected);
    EXPECT_EQ(subsystem_hash({"py:module:a", "py:module:b"}), expected);
    EXPECT_EQ(subsystem_hash(members).size(), 12u);
    EXPECT_EQ(subsystem_entity_id(expected).value_or(""), "core:subsystem:" + expected);
    EXPECT_FALSE(subsystem_entity_id("").ok());
    EXPECT_FALSE(subsystem_entity_id("ab:cd").ok());
}

TEST(ClusterNamingTest, DisplayNameIsTheSharedLeadingSegments) {
    const std::string hash = "0123456789ab";
    const SubsystemName fallback{"Subsystem 0123456789ab", hash};
    struct Case {
        std::vector<std::string> members;
        SubsystemName expected;
    };
    const std::vector<Case> cases = {
        {{"py:module:a.b.c", "py:module:a.b.d"}, {"a.b", "a.b"}},
        {{"py:module:app.core.db", "py:module:app.core.api"}, {"app.core", "app.core"}},
        {{"py:module:a.b.c", "py:module:a.b.d", "py:module:a.e"}, {"a", "a"}},
        {{"py:module:a.x", "py:module:b.y"}, fallback},
        {{"py:module:app.db"}, {"app.db", "app.db"}},
        // Segments compare whole: "ab" is not a prefix of "abc".
        {{"py:module:ab.x", "py:module:abc.x"}, fallback},
        // The qualified name is everything after the second colon, colons included.
        {{"py:module:a.b:c", "py:module:a.b:d"}, {"a", "a"}},
        // Members without a qualified name are passed over.
        {{"nocolons", "py:module:", "py:module:lib.io"}, {"lib.io", "lib.io"}},
        {{"nocolons", "one:colon"}, fallback},
        {{}, fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(subsystem_display_name(c.members, hash), c.expected) << c.members.size();
}

} // namespace
} // namespace quillmark::analyze::cluster
