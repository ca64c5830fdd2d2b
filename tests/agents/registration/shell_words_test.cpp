/*
 * Checks quoting a word for a shell command line and the reverse, splitting the first word off a
 * command. shell_word adds single quotes where the shell would otherwise change the text, and
 * leading_shell_word removes quotes and backslashes and returns the remainder as it stands.
 */
#include "agents/registration/shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmark::agents {
namespace {

// Nothing can be escaped inside single quotes, so a quote in the text closes them, adds \' and
// opens them again. Empty text needs '' or the word would vanish, and a=b would be read as an
// assignment at the start of a command.
TEST(ShellWords, AWordIsQuotedOnlyWhenTheShellWouldReadItOtherwise) {
    struct Case {
        const char* text;
        const char* word;
    };
    const Case cases[] = {
        {"/usr/local/bin/quillmark", "/usr/local/bin/quillmark"},
        {"quillmark", "quillmark"},
        {"/opt/my tools/quillmark", "'/opt/my tools/quillmark'"},
        {"/opt/it's/quillmark", "'/opt/it'\\''s/quillmark'"},
        {"/opt/$HOME/q", "'/opt/$HOME/q'"},
        {"~/bin/q", "'~/bin/q'"},
        {"a=b", "'a=b'"},
        {"", "''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_word(c.text), c.word) << c.text;
        // What is written reads back as the same word.
        const std::string command = shell_word(c.text) + " hook";
        auto read = leading_shell_word(command);
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(read->word, c.text);
        EXPECT_EQ(read->rest, " hook");
    }
}

// The rest keeps its leading space and its own quoting. A semicolon ends a word without any space,
// and an unclosed quote or a blank command gives no word.
TEST(ShellWords, TheLeadingWordAsTheShellReadsIt) {
    struct Case {
        const char* command;
        std::optional<std::string> word;
        const char* rest;
    };
    const Case cases[] = {
        {"quillmark hook session-start --path '/r'", "quillmark", " hook session-start --path '/r'"},
        {"  '/a b/quillmark' hook", "/a b/quillmark", " hook"},
        {"\"/a \\\"b\\\"/q\" x", "/a \"b\"/q", " x"},
        {"/a\\ b/q x", "/a b/q", " x"},
        {"cd /x && quillmark hook", "cd", " /x && quillmark hook"},
        {"q;echo", "q", ";echo"},
        {"q", "q", ""},
        {"'unclosed", std::nullopt, ""},
        {"   ", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto read = leading_shell_word(c.command);
        ASSERT_EQ(read.has_value(), c.word.has_value()) << c.command;
        if (!read) continue;
        EXPECT_EQ(read->word, *c.word) << c.command;
        EXPECT_EQ(read->rest, c.rest) << c.command;
    }
}

} // namespace
} // namespace quillmark::agents
