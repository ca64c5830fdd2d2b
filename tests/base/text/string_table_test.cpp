#include "base/text/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::base {
namespace {

// Each step interns a text or looks one up; the table numbers texts in first-seen order and
// answers a repeat with the number it gave first.
TEST(StringTableTest, InternsAndFindsByNumber) {
    struct Case {
        const char* name;
        std::vector<std::string> interned;
        std::vector<std::uint32_t> numbers; // one per interned text
        std::vector<bool> added;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases{
        {"distinct texts", {"a", "b", "c"}, {0, 1, 2}, {true, true, true}, {"d", "ab", ""}},
        {"duplicates keep the first number", {"x", "y", "x", "y", "x"}, {0, 1, 0, 1, 0}, {true, true, false, false, false},
         {"z"}},
        {"the empty text is a text", {"", "a", ""}, {0, 1, 0}, {true, true, false}, {"b"}},
        {"prefixes differ from their texts", {"core:file:a", "core:file:ab", "core:file:"}, {0, 1, 2},
         {true, true, true}, {"core:file:abc", "core:fil"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringTable table;
        EXPECT_TRUE(table.empty());
        for (std::size_t i = 0; i < c.interned.size(); ++i) {
            const auto [number, added] = table.intern(c.interned[i]);
            EXPECT_EQ(number, c.numbers[i]) << c.interned[i];
            EXPECT_EQ(added, c.added[i]) << c.interned[i];
        }
        for (std::size_t i = 0; i < c.interned.size(); ++i) {
            EXPECT_EQ(table.find(c.interned[i]), c.numbers[i]);
            EXPECT_EQ(table.text(c.numbers[i]), c.interned[i]);
        }
        for (const std::string& text : c.absent) {
            EXPECT_FALSE(table.contains(text)) << text;
            EXPECT_EQ(table.find(text), std::nullopt) << text;
        }
    }
}

// An empty table finds nothing, and a cleared one starts numbering again from 0.
TEST(StringTableTest, EmptyAndClearedTablesHoldNothing) {
    StringTable table;
    EXPECT_EQ(table.find(""), std::nullopt);
    EXPECT_EQ(table.find("a"), std::nullopt);
    EXPECT_EQ(table.size(), 0u);
    table.intern("a");
    table.intern("b");
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.contains("a"));
    EXPECT_EQ(table.intern("b"), (std::pair<std::uint32_t, bool>{0, true}));
    EXPECT_EQ(table.text(0), "b");
}

// Many texts force the table to grow many times; every number and text survives each growth,
// texts that differ in one byte stay apart, and a second pass adds nothing.
TEST(StringTableTest, GrowthKeepsEveryNumberAndText) {
    StringTable table;
    std::vector<std::string> texts;
    for (int i = 0; i < 200000; ++i) texts.push_back("fx:function:src/d" + std::to_string(i % 97) + "/m" + std::to_string(i));
    texts.push_back(std::string(300 * 1024, 'x')); // larger than an arena block
    for (std::uint32_t i = 0; i < texts.size(); ++i) ASSERT_EQ(table.intern(texts[i]), (std::pair{i, true}));
    ASSERT_EQ(table.size(), texts.size());
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(table.intern(texts[i]), (std::pair{i, false}));
        ASSERT_EQ(table.text(i), texts[i]);
    }
    EXPECT_EQ(table.size(), texts.size());
    EXPECT_FALSE(table.contains("fx:function:src/d0/m200000"));
    EXPECT_FALSE(table.contains(std::string(300 * 1024 - 1, 'x')));
}

} // namespace
} // namespace quillmark::base
