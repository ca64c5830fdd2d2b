// The UTF-8 check: where the first bad sequence starts, wherever it falls among runs of ASCII.
#include "base/utf8/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillmark::base::utf8 {
namespace {

TEST(Utf8, FirstInvalidAtEveryPlaceInARunOfAscii) {
    struct Case {
        const char* label;
        std::string bad_or_good; // placed after `at` ASCII bytes and before more of them
        bool valid;
    } cases[] = {
        {"two-byte", "\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"cut short", "\xE2\x82", false},
        {"overlong", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"byte FF", "\xFF", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string text = std::string(at, 'a') + c.bad_or_good + std::string(after, 'b');
                EXPECT_EQ(is_valid(text), c.valid) << c.label << " at " << at << " +" << after;
                EXPECT_EQ(first_invalid(text), c.valid ? std::string_view::npos : at) << c.label << " at " << at;
            }
        }
    }
    // At the very end, with the sequence cut by the end of the text.
    EXPECT_EQ(first_invalid(std::string(16, 'x') + "\xE2"), 16u);
    EXPECT_EQ(first_invalid(""), std::string_view::npos);
    EXPECT_EQ(first_invalid(std::string_view("\0abcdefgh", 9)), std::string_view::npos); // NUL is ASCII
    // A bad sequence after a valid one that is not ASCII.
    EXPECT_EQ(first_invalid("abc\xC3\xA9" "defghijk\x80"), 13u);
}

// Each encoded length at both of its edges, read back by the validator.
TEST(Utf8, AppendEncodesEveryLengthAtItsEdges) {
    struct Case {
        char32_t code_point;
        std::string_view bytes;
    };
    const Case cases[] = {
        {U'\0', std::string_view("\0", 1)}, {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},               {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},          {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append(out, c.code_point);
        EXPECT_EQ(out.substr(1), c.bytes) << static_cast<std::uint32_t>(c.code_point);
        EXPECT_TRUE(is_valid(out));
    }
}

TEST(Utf8Decode, OneCharacterAtAPositionAndBeforeAnEnd) {
    struct Case {
        const char* label;
        std::string bytes;
        char32_t code_point; // of the whole text as one character; 0 with length 0 when none
        std::size_t length;
    };
    const Case cases[] = {
        {"ascii", "a", U'a', 1},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2},
        {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"overlong", "\xC0\x80", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"cut short", "\xE2\x82", 0, 0},
        {"a lone continuation", "\x80", 0, 0},
        {"a lead without its continuation", "\xC3\xC3", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decoded at = decode_at(c.bytes, 0);
        EXPECT_EQ(at.length, c.length);
        EXPECT_EQ(at.code_point, c.code_point);
        const Decoded before = decode_before(c.bytes, c.bytes.size());
        EXPECT_EQ(before.length, c.length);
        EXPECT_EQ(before.code_point, c.code_point);
    }
    // Inside a text, from either side of a character, and past either end.
    const std::string text = "x\xE2\x82\xACy";
    EXPECT_EQ(decode_at(text, 1).length, 3u);
    EXPECT_EQ(decode_before(text, 4).code_point, U'\u20AC');
    EXPECT_EQ(decode_at(text, 2).length, 0u);
    EXPECT_EQ(decode_before(text, 3).length, 0u);
    EXPECT_EQ(decode_at(text, text.size()).length, 0u);
    EXPECT_EQ(decode_before(text, 0).length, 0u);
}

} // namespace
} // namespace quillmark::base::utf8
