#include "base/text/ascii.h"

#include <string>
#include <string_view>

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

TEST(Ascii, LowerFoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-LENGTH.Py"), "content-length.py");
    EXPECT_EQ(ascii_lower(""), "");
    EXPECT_EQ(ascii_lower("[@]`{"), "[@]`{"); // the neighbours of A-Z and a-z stay
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // bytes of UTF-8 letters stay
}

TEST(Ascii, TrimsBlanksOrAllAsciiSpace) {
    struct Case {
        std::string_view text, blanks, space;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"\t a b \t", "a b", "a b"},
        {"\r\n v \f\v\n", "\r\n v \f\v\n", "v"},
        {" \xC2\xA0x\xC2\xA0 ", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // no-break spaces are not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_ascii_blanks(c.text), c.blanks) << ::testing::PrintToString(std::string(c.text));
        EXPECT_EQ(trim_ascii_space(c.text), c.space) << ::testing::PrintToString(std::string(c.text));
    }
}

// The one field-value check of both the server, which refuses bytes above 0x7F, and the
// clients, which pass them on.
TEST(Ascii, HeaderValueTextRefusesControlBytesAndDel) {
    struct Case {
        std::string_view value;
        bool ascii, with_obs_text;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", true, true},
        {"Bearer abc.def ~!", true, true},
        {"a\tb", true, true},
        {"a\rb", false, false},
        {"a\nb", false, false},
        {"a\0b"sv, false, false},
        {"a\x7F", false, false},
        {"a\x1F", false, false},
        {"caf\xC3\xA9", false, true},
        {"\x80", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_header_value_text(c.value), c.ascii) << ::testing::PrintToString(std::string(c.value));
        EXPECT_EQ(is_header_value_text(c.value, HeaderBytes::WithObsText), c.with_obs_text)
            << ::testing::PrintToString(std::string(c.value));
    }
}

} // namespace
} // namespace quillmark::base
