// The tier and group filter over entity rows and the map of their stored taint blobs.
#include "mcp/catalogue/faceted/tier_group_filter.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::catalogue::faceted {
namespace {

using base::Json;

// Filters are matched against the text of a scalar: the number 2 and the string "2" both match
// "2", and true matches "true", while an object matches nothing, even one that holds a 2. With two
// filters both must match, so tier 2 with group sql fails for xss.
TEST(TierGroupFilter, KeepsRowsWhoseBlobSpellsEveryGivenFilter) {
    // p:function:none has no entry here and plays the entity without a stored blob: it is kept
    // when no filter is given and dropped by either one.
    const std::map<std::string, Json> blobs = {
        {"p:function:two", Json{{"tier", 2}, {"group", "sql"}}},
        {"p:function:flag", Json{{"tier", true}}},
        {"p:function:object", Json{{"tier", Json{{"level", 2}}}}},
        {"p:function:text", Json{{"tier", "2"}, {"group", "xss"}}},
    };
    struct Case {
        const char* id;
        std::optional<std::string_view> tier;
        std::optional<std::string_view> group;
        bool kept;
    };
    const Case cases[] = {
        {"p:function:none", std::nullopt, std::nullopt, true},
        {"p:function:two", std::nullopt, std::nullopt, true},
        {"p:function:none", "2", std::nullopt, false},
        {"p:function:two", "2", std::nullopt, true},
        {"p:function:text", "2", std::nullopt, true},
        {"p:function:flag", "true", std::nullopt, true},
        {"p:function:object", "2", std::nullopt, false},
        {"p:function:two", "2", "sql", true},
        {"p:function:two", "2", "xss", false},
        {"p:function:text", std::nullopt, "xss", true},
        {"p:function:none", std::nullopt, "sql", false},
    };
    for (const auto& c : cases) {
        const Json row{{"id", c.id}, {"kind", "function"}};
        auto kept = tier_group_filter(row, blobs, c.tier, c.group);
        ASSERT_EQ(kept.has_value(), c.kept) << c.id << " " << c.tier.value_or("-") << " " << c.group.value_or("-");
        if (!kept) continue;
        EXPECT_EQ(kept->first, row);
        auto blob = blobs.find(c.id);
        // A kept row without a blob is paired with a null Json, so callers can tell it from a
        // stored value.
        EXPECT_EQ(kept->second, blob == blobs.end() ? Json() : blob->second) << c.id;
    }
}

} // namespace
} // namespace quillmark::mcp::catalogue::faceted
