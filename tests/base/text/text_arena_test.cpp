#include "base/text/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::base {
namespace {

// Kept texts stay in place while the arena grows past many blocks, a text larger than a block
// included; parts are kept side by side.
TEST(TextArenaTest, KeptTextsNeverMove) {
    TextArena arena;
    std::vector<std::string_view> kept;
    std::vector<std::string> texts;
    for (int i = 0; i < 50000; ++i) texts.push_back("p:function:pkg.module" + std::to_string(i) + ".f");
    texts.push_back(std::string(600 * 1024, 'x'));
    for (const std::string& text : texts) kept.push_back(arena.keep(text));
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(kept[i], texts[i]);
    EXPECT_EQ(arena.keep({"ab", "", "cd"}), "abcd");
    EXPECT_TRUE(arena.keep("").empty());
}

// Releasing before a text keeps that text and every later one; an empty text releases nothing.
TEST(TextArenaTest, ReleaseBeforeKeepsTheTextAndWhatFollows) {
    TextArena arena;
    std::vector<std::string_view> kept;
    for (int i = 0; i < 100000; ++i) kept.push_back(arena.keep("text number " + std::to_string(i)));
    arena.release_before(arena.keep("").data());
    arena.release_before(kept[60000].data());
    for (int i = 60000; i < 100000; ++i) ASSERT_EQ(kept[i], "text number " + std::to_string(i));
    arena.release_before(kept.back().data());
    EXPECT_EQ(kept.back(), "text number 99999");
    EXPECT_EQ(arena.keep("after"), "after");
}

} // namespace
} // namespace quillmark::base
