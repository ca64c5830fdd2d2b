/*
 * Checks the node tree that parse_document builds and the errors it returns instead. The accepted
 * documents show what the tree retains (styles, tags, positions, repeated keys) and what it
 * resolves (aliases). Error cases go through error_of, which reduces a result to one string, so
 * that message and position are compared together. Positions count lines and columns from 1.
 */
#include "config/yaml/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::config::yaml {
namespace {

// The "<untyped>" prefix marks an error without a YamlError in it, so such an error cannot match
// an expected text even if its message is the same.
std::string error_of(std::string_view text) {
    auto result = parse_document(text);
    if (result.ok()) return "<ok>";
    const YamlError* err = result.error().find<YamlError>();
    return err == nullptr ? "<untyped> " + result.error().message() : err->text;
}

TEST(YamlTree, KeepsStylesTagsPositionsAndRepeatedKeys) {
    auto root = parse_document("a: 1\nb: 'q'\nc: !!str x\nd:\na: \"2\"\n");
    ASSERT_TRUE(root.ok()) << root.error().message();
    ASSERT_TRUE(root->is_mapping());
    // Fatal on purpose: the checks below index up to e[4]. Five entries also means that the second
    // "a" was neither merged with the first nor refused.
    ASSERT_EQ(root->entries.size(), 5u);
    const auto& e = root->entries;
    EXPECT_EQ(e[0].key.text, "a");
    EXPECT_TRUE(e[0].value.is_plain_scalar());
    EXPECT_EQ(e[0].value.mark.line, 1);
    // In "a: 1" the value is the fourth character.
    EXPECT_EQ(e[0].value.mark.column, 4);
    EXPECT_EQ(e[1].value.style, ScalarStyle::SingleQuoted);
    EXPECT_EQ(e[2].value.tag, "tag:yaml.org,2002:str");
    // The x is written without quotes, but its tag alone stops it from counting as a plain scalar.
    EXPECT_FALSE(e[2].value.is_plain_scalar());
    EXPECT_TRUE(e[3].value.is_empty_plain());
    EXPECT_EQ(e[4].key.text, "a");
    EXPECT_EQ(e[4].value.style, ScalarStyle::DoubleQuoted);
    EXPECT_EQ(e[4].value.mark.line, 5);
}

TEST(YamlTree, EmptyTextAndCommentsGiveTheEmptyPlainScalar) {
    for (std::string_view text : {"", "# only a comment\n", "---\n"}) {
        auto root = parse_document(text);
        ASSERT_TRUE(root.ok()) << text;
        EXPECT_TRUE(root->is_empty_plain()) << text;
    }
}

TEST(YamlTree, AliasesAreReplacedByCopies) {
    auto root = parse_document("base: &b {x: 1, y: [a, b]}\ncopy: *b\n");
    ASSERT_TRUE(root.ok()) << root.error().message();
    // The copy is a complete mapping with its nested sequence, so code walking the tree needs no
    // case for aliases.
    const Node& copy = root->entries[1].value;
    ASSERT_TRUE(copy.is_mapping());
    EXPECT_EQ(copy.entries[1].value.items[1].text, "b");
}

TEST(YamlTree, EqualityIgnoresPositionsButNotStyles) {
    auto a = parse_document("x: [1, 'two']\n");
    // Two leading lines and wider spacing move the nodes, while the document c differs from a just
    // by the missing quotes.
    auto b = parse_document("\n\nx:   [1,   'two']\n");
    auto c = parse_document("x: [1, two]\n");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
}

TEST(YamlTree, NullSpellings) {
    auto root = parse_document("a: ~\nb: null\nc: NULL\nd: 'null'\ne: nil\nf:\n");
    ASSERT_TRUE(root.ok());
    // Quotes make 'null' a text, nil is not a spelling of null, and a missing value counts as
    // null.
    std::vector<bool> expected{true, true, true, false, false, true};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(root->entries[i].value.is_null(), expected[i]) << i;
}

TEST(YamlTree, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 127 nested sequences must pass. In too_deep the brackets fill columns 4 to 131, so the error
    // at column 131 falls on the last of the 128; the mapping and the 127 sequences before it were
    // still accepted.
    std::string deep_ok(127, '[');
    deep_ok += std::string(127, ']');
    std::string too_deep = "a: " + std::string(128, '[') + std::string(128, ']');
    // Each level names the one before it ten times.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // The size grows tenfold per line: a holds 10 scalars, b 100, and h would hold 100 million if
    // it were expanded.
    for (char c = 'b'; c <= 'h'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
        bomb += "]\n";
    }
    // For aliases the column is that of the name after the star. An anchor is not yet known inside
    // its own node, hence the error for [*a]. The text with a NUL is given its length of 7, or it
    // would be cut at "a: x".
    const Case cases[] = {
        {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
        {"a: 1\n...\n---\n", "deserializing from YAML containing more than one document is not supported"},
        {"a: *nope\n", "unknown anchor at line 1 column 5"},
        {"a: &a [*a]\n", "unknown anchor at line 1 column 9"},
        {too_deep, "recursion limit exceeded at line 1 column 131"},
        {"a: \xff\n", "invalid UTF-8 in the input at line 1 column 4"},
        {"a: \"x\x01y\"\n", "control characters are not allowed at line 1 column 6"},
        {std::string("a: x\0y\n", 7), "control characters are not allowed at line 1 column 5"},
        {"a: [1, 2\n", "flow sequence without a closing bracket at line 2 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    EXPECT_EQ(error_of(deep_ok), "<ok>");
    EXPECT_EQ(error_of(bomb).rfind("repetition limit exceeded at line 5 column ", 0), 0u) << error_of(bomb);
}

// A single-quoted scalar of many doubled quotes, as the secrets baseline fuzz target found it:
// libfyaml loses a 1 KiB buffer of its own formatting it (exempt from the leak check in the
// reader, which says why); the text itself must still come out whole, whatever the line endings.
TEST(YamlTree, ManyDoubledQuotesInASingleQuotedScalar) {
    for (std::string_view eol : {"\r", "\n", ""}) {
        std::string text = std::string(eol) + "'''.NAN'''''''''''''''''" + std::string(eol);
        auto root = parse_document(text);
        ASSERT_TRUE(root.ok()) << root.error().message();
        EXPECT_EQ(root->style, ScalarStyle::SingleQuoted);
        // The first quote opens the scalar and the next two stand for one quote. After .NAN each
        // pair again gives one, and the odd quote at the end closes the scalar.
        EXPECT_EQ(root->text, "'.NAN''''''''");
    }
}

} // namespace
} // namespace quillmark::config::yaml
