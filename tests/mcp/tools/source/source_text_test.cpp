// Line splitting, bounded line texts and recomputed content hashes.
#include "mcp/tools/source/source_text.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "mcp/support/entity_rows.h"

namespace quillmark::mcp {
namespace {

// Wraps each line in brackets, so that no lines ("") can be told from one empty line ("[]") and a
// leftover carriage return stays visible. The tests below pin how text is split, cut and hashed,
// which the line numbers and drift checks of source results depend on.
std::string joined(const std::vector<std::string_view>& lines) {
    std::string out;
    for (auto l : lines) out += "[" + std::string(l) + "]";
    return out;
}

// Only one carriage return goes with the line feed, so "a\r\r\n" keeps the other. A final line
// feed ends a line and opens no new one: "\n\n" is two lines, not three.
TEST(SplitSourceLines, DropsOneCarriageReturnAndNoEmptyLastLine) {
    struct Case {
        std::string text;
        std::string lines;
    } cases[] = {
        {"", ""},
        {"a", "[a]"},
        {"a\n", "[a]"},
        {"a\nb", "[a][b]"},
        {"a\r\nb\r\n", "[a][b]"},
        {"a\r\r\n", "[a\r]"},
        {"\n\n", "[][]"},
        {"caf\xc3\xa9\r\n", "[caf\xc3\xa9]"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(split_source_lines(c.text)), c.lines) << c.text;
}

TEST(NthLineText, OneBasedWithoutTerminator) {
    const std::string text = "one\r\ntwo\nthree";
    EXPECT_EQ(nth_line_text(text, 1), "one");
    EXPECT_EQ(nth_line_text(text, 2), "two");
    EXPECT_EQ(nth_line_text(text, 3), "three");
    EXPECT_EQ(nth_line_text(text, 4), "");
    EXPECT_EQ(nth_line_text(text, 0), "");
    EXPECT_EQ(nth_line_text("a\n", 2), "");
}

TEST(BoundedLineText, CutsAt4096BytesOnACharacterBoundary) {
    EXPECT_EQ(bounded_line_text(std::string(4096, 'x')).size(), 4096u);
    EXPECT_EQ(bounded_line_text(std::string(5000, 'x')).size(), 4096u);
    // A two-byte character across the cut stays whole or goes whole.
    const std::string across = std::string(4095, 'x') + "\xc3\xa9" + "tail";
    // The character takes bytes 4096 and 4097, so a cut at 4096 would split it; the result is one
    // byte under the limit.
    EXPECT_EQ(bounded_line_text(across), std::string(4095, 'x'));
    // Three of the four bytes would fit after 4093, yet all four are dropped.
    const std::string four = std::string(4093, 'x') + "\xf0\x9f\x98\x80" + "tail";
    EXPECT_EQ(bounded_line_text(four), std::string(4093, 'x'));
}

TEST(CurrentContentHash, LinesJoinedWithLineFeedsOrTheWholeFile) {
    const std::string lf = "a\nb\nc\n";
    const std::string crlf = "a\r\nb\r\nc\r\n";
    auto fn = testing::entity_record("python:function:m.f", "/r/m.py", 2, 3);
    EXPECT_EQ(current_content_hash(fn, lf, lf), base::blake3_hex("b\nc"));
    EXPECT_EQ(current_content_hash(fn, crlf, crlf), base::blake3_hex("b\nc"));
    fn.source_line_end = 99; // past the end: the lines that exist
    EXPECT_EQ(current_content_hash(fn, lf, lf), base::blake3_hex("b\nc"));
    // The text has three lines, so a start of 4 selects nothing and gives no hash, unlike an end
    // past the last line, which is only shortened.
    fn.source_line_start = 4;
    EXPECT_EQ(current_content_hash(fn, lf, lf), std::nullopt);
    fn.source_line_start = 0;
    EXPECT_EQ(current_content_hash(fn, lf, lf), std::nullopt);
    fn.source_line_start = 3;
    fn.source_line_end = 2;
    EXPECT_EQ(current_content_hash(fn, lf, lf), std::nullopt);
    EXPECT_EQ(current_content_hash(fn, lf, std::nullopt), std::nullopt);

    auto file = testing::entity_record("core:file:m.py");
    // A file entity is hashed over its raw bytes and needs no decoded text, so the CRLF endings do
    // count here.
    EXPECT_EQ(current_content_hash(file, crlf, std::nullopt), base::blake3_hex(crlf));
    auto module = testing::entity_record("python:module:m", "/r/m.py", 1, 3);
    // Having the file as its parent makes the module hash as the whole file, despite its own range
    // of 1 to 3.
    module.parent_id = module.source_file_id = "core:file:m.py";
    EXPECT_EQ(current_content_hash(module, crlf, crlf), base::blake3_hex(crlf));
}

} // namespace
} // namespace quillmark::mcp
