#include "base/ascii.h"

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

TEST(Ascii, IequalsFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-length"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("retry-after", "retry-afte"));
    EXPECT_FALSE(ascii_iequals("[", "{")); // 0x5B and 0x7B differ by the case bit but are not letters
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9")); // É and é stay distinct
}

} // namespace
} // namespace quillmark::base
