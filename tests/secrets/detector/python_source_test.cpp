// The light reading of Python source: statements across brackets and continuations, strings with
// their prefixes and quotes, comments, and text that is not valid Python.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "secrets/detector/python_source.h"

namespace quillmark::secrets {
namespace {

std::vector<std::string> statements_of(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& s : read_python_source(text).statements) out.emplace_back(text.substr(s.start, s.end - s.start));
    return out;
}

std::vector<std::string> strings_of(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& s : read_python_source(text).strings) out.emplace_back(text.substr(s.start, s.end - s.start));
    return out;
}

TEST(PythonSource, Statements) {
    const struct {
        std::string text;
        std::vector<std::string> statements;
    } cases[] = {
        {"a = 1\nb = 2\n", {"a = 1", "b = 2"}},
        {"x = f(\n    1,  # one\n    2)\ny = 3", {"x = f(\n    1,  # one\n    2)", "y = 3"}},
        {"x = 1 + \\\n    2\n", {"x = 1 + \\\n    2"}},
        {"a = 1; b = 2\n", {"a = 1", "b = 2"}},
        {"s = '''one\ntwo''' ; t = 'x;y'\n", {"s = '''one\ntwo'''", "t = 'x;y'"}},
        {"# only a comment\n\n   \n", {}},
        {"x = '(' + \")\"\ny = 1", {"x = '(' + \")\"", "y = 1"}},
        // A bracket never closed ends at the next definition.
        {"x = f(\n\ndef g():\n    pass\n", {"x = f(", "def g():", "pass"}},
        {"s = 'never closed\nt = 1\n", {"s = 'never closed", "t = 1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(statements_of(c.text), c.statements) << c.text;
}

TEST(PythonSource, StringsAndTheirStatements) {
    const struct {
        std::string text;
        std::vector<std::string> strings;
    } cases[] = {
        {"x = rb'a' Rb\"b\" f'{c}' u'd'", {"rb'a'", "Rb\"b\"", "f'{c}'", "u'd'"}},
        {"x = 'it\\'s' \"q\\\"\"", {"'it\\'s'", "\"q\\\"\""}},
        {"x = \"\"\"a \"quoted\" b\"\"\"", {"\"\"\"a \"quoted\" b\"\"\""}},
        {"bar'x'", {"'x'"}}, // no prefix: a name, then a string
        {"# 'not a string'\nx = 1", {}},
        {"'''open to the end", {"'''open to the end"}},
    };
    for (const auto& c : cases) EXPECT_EQ(strings_of(c.text), c.strings) << c.text;
    const std::string text = "a = 1\nb = (\n    'x'\n    'y'\n)\n";
    const PythonSource source = read_python_source(text);
    ASSERT_EQ(source.strings.size(), 2u);
    EXPECT_EQ(source.strings[0].statement, 1u);
    EXPECT_EQ(source.strings[1].statement, 1u);
    EXPECT_EQ(text.substr(source.strings[0].body_start, source.strings[0].body_end - source.strings[0].body_start), "x");
}

TEST(PythonSource, CommentsInsideAndOutsideStatements) {
    const std::string text = "# top\nx = [  # open\n    1,\n]\n    # indented\r\n";
    const PythonSource source = read_python_source(text);
    ASSERT_EQ(source.comments.size(), 3u);
    EXPECT_EQ(text.substr(source.comments[0].start, source.comments[0].end - source.comments[0].start), "# top");
    EXPECT_EQ(source.comments[0].statement, kNoStatement);
    EXPECT_EQ(source.comments[1].statement, 0u);
    EXPECT_EQ(text.substr(source.comments[2].start, source.comments[2].end - source.comments[2].start), "# indented");
    EXPECT_EQ(source.comments[2].statement, kNoStatement);
    ASSERT_EQ(source.statements.size(), 1u);
    EXPECT_EQ(source.statements[0].indent, 0u);
}

TEST(PythonSource, IndentsAndBytesThatAreNotText) {
    using namespace std::string_literals;
    const std::string text = "def f():\n    h = 1\n\tif h:\nx = '\xff\x00\xfe'\n"s;
    const PythonSource source = read_python_source(text);
    ASSERT_EQ(source.statements.size(), 4u);
    EXPECT_EQ(source.statements[1].indent, 4u);
    EXPECT_EQ(source.statements[2].indent, 1u);
    ASSERT_EQ(source.strings.size(), 1u);
    EXPECT_EQ(source.strings[0].end, text.size() - 1);
    EXPECT_TRUE(read_python_source("").statements.empty());
}

// Text made of the bytes the reader turns on, in any order: every range it gives lies in the
// text, in order, and the reading ends.
TEST(PythonSource, AnyBytesGiveOrderedRangesInsideTheText) {
    std::mt19937 rng(16);
    const std::string alphabet = "\n\r\\#;\"'()[]{} \trbfx=:@def class\xff";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t size = rng() % 200;
        for (std::size_t i = 0; i < size; ++i) text += alphabet[rng() % alphabet.size()];
        const PythonSource source = read_python_source(text);
        std::size_t last = 0;
        for (const auto& s : source.statements) {
            EXPECT_LE(last, s.start) << text;
            EXPECT_LE(s.start, s.end) << text;
            EXPECT_LE(s.end, text.size()) << text;
            last = s.end;
        }
        last = 0;
        for (const auto& s : source.strings) {
            EXPECT_LE(last, s.start) << text;
            EXPECT_TRUE(s.start <= s.body_start && s.body_start <= s.body_end && s.body_end <= s.end) << text;
            EXPECT_LE(s.end, text.size()) << text;
            EXPECT_TRUE(s.statement == kNoStatement || s.statement < source.statements.size()) << text;
            last = s.end;
        }
        for (const auto& c : source.comments) EXPECT_TRUE(c.start < c.end && c.end <= text.size()) << text;
    }
}

} // namespace
} // namespace quillmark::secrets
