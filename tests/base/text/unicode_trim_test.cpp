// Trimming of Unicode white space.
#include "base/text/unicode_trim.h"

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

TEST(UnicodeTrim, Cases) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  \t\n\r\v\f", ""},
        {" a b ", "a b"},
        {"\u00a0\u2003x\u3000\u2029", "x"},
        {"\u0085x\u202f", "x"},
        {"\u200bx", "\u200bx"}, // zero-width space is not white space
        {"\xff x \xff", "\xff x \xff"},
        {" \xe3\x80", "\xe3\x80"}, // a cut-off sequence stays
        {"\xc0\xa0x", "\xc0\xa0x"}, // an over-long space is not a space
        {"é ", "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << c.input;
}

TEST(UnicodeTrim, BlankIsWhatTheTrimEmpties) {
    struct Case {
        std::string_view input;
        bool blank;
    };
    const Case cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"\u00a0\u3000\u2028", true},
        {"\u200b", false}, // zero-width space is not white space
        {" \xff ", false},  // nor is a byte that is not UTF-8
        {" x ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank(c.input), c.blank) << c.input;
}

} // namespace
} // namespace quillmark::base
