// One table of `git diff --name-status -M` lines and what the parser makes of each, and the
// splitting of a whole output.
#include "mcp/catalogue/name_status.h"

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

// Only the first character of the status is kept, so R100 becomes R, and a two-byte character is
// not cut in half. R and C take the second path and give nothing when it is missing or empty; the
// other statuses take the first and ignore further fields.
TEST(ParseNameStatusLine, StatusAndCurrentPath) {
    struct Case {
        std::string line;
        std::optional<NameStatusEntry> entry;
    };
    // Quoted paths are unescaped byte by byte: \303\251 becomes one UTF-8 character, while a lone
    // \377 is not valid UTF-8 and turns into U+FFFD. An unknown escape keeps its backslash, and a
    // quote that is never closed stays part of the path.
    const Case cases[] = {
        {"M\tsrc/a.py", NameStatusEntry{"M", "src/a.py"}},
        {"A\tnew.py\textra", NameStatusEntry{"A", "new.py"}},
        {"R100\told.py\tnew.py", NameStatusEntry{"R", "new.py"}},
        {"C75\tsrc.py\tcopy.py", NameStatusEntry{"C", "copy.py"}},
        {"R100\told.py", std::nullopt},
        {"R100\told.py\t", std::nullopt},
        {"M src/a.py", std::nullopt},
        {"", std::nullopt},
        {"\tsrc/a.py", std::nullopt},
        {"M\t", std::nullopt},
        {"\xC3\xA9\tx", NameStatusEntry{"\xC3\xA9", "x"}}, // a whole character
        {"M\t\"caf\\303\\251.py\"", NameStatusEntry{"M", "caf\xC3\xA9.py"}},
        {"M\t\"bad\\377.py\"", NameStatusEntry{"M", "bad\xEF\xBF\xBD.py"}},
        {"M\t\"x\\777\"", NameStatusEntry{"M", "x\xEF\xBF\xBD"}}, // 0o777 mod 256 is 0xFF
        {"M\t\"a\\tb\\\"c\\\\d\"", NameStatusEntry{"M", "a\tb\"c\\d"}},
        {"M\t\"\\a\\b\\f\\n\\r\\v\"", NameStatusEntry{"M", "\a\b\f\n\r\v"}},
        {"M\t\"\\101\\0619\"", NameStatusEntry{"M", "A19"}}, // at most three octal digits
        {"M\t\"\\q\"", NameStatusEntry{"M", "\\q"}},
        {"M\t\"end\\\"", NameStatusEntry{"M", "end\\"}},
        {"M\t\"\"", NameStatusEntry{"M", ""}},
        {"M\t\"", NameStatusEntry{"M", "\""}},
        {"M\t\"open.py", NameStatusEntry{"M", "\"open.py"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_name_status_line(c.line), c.entry) << c.line;
}

TEST(ParseNameStatusOutput, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
    // The blank line gives no entry, the line ending in two carriage returns keeps one of them,
    // and the last line counts without a line feed.
    const std::string output = "M\ta.py\r\n\nD\tb.py\nR90\tc.py\td.py\r\r\nA\te.py";
    EXPECT_EQ(parse_name_status_output(output), (std::vector<NameStatusEntry>{
                                                    {"M", "a.py"}, {"D", "b.py"}, {"R", "d.py\r"}, {"A", "e.py"}}));
    EXPECT_TRUE(parse_name_status_output("").empty());
}

} // namespace
} // namespace quillmark::mcp
