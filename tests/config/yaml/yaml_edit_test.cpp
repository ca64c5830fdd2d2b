/*
 * Checks the text that emit_document writes for a tree of nodes. Some trees come from
 * parse_document; others are built by hand with mapping_node, string_node and set_value, which
 * also allows trees that no parse would give, such as one holding invalid UTF-8. Where a fixed
 * result is known, the written text is compared exactly. The sweep over texts and styles asks just
 * for success, relying on emit_document to refuse text that does not read back as its tree. The
 * refusals have their own tests, which compare the messages.
 */
#include "config/yaml/yaml_edit.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

#include <string>
#include <vector>

namespace quillmark::config::yaml {
namespace {

// A failure comes back as text that names its stage, so a case that does not parse or emit shows
// up as an ordinary mismatch beside the expected document and the loop goes on.
std::string rewrite(const std::string& text) {
    auto root = parse_document(text);
    if (!root.ok()) return "<parse> " + root.error().message();
    auto out = emit_document(*root);
    if (!out.ok()) return "<emit> " + out.error().message();
    return *out;
}

TEST(YamlEdit, RewritesDocumentsInBlockStyle) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Scalars keep their spelling (0x300, 1.50, True), but layout is normalised: comments and
    // blank lines between entries go, non-empty flow collections become block ones, and sequences
    // are indented two spaces under their key. An alias is written out in full, so b: *x becomes
    // its own k: 1 and the anchor disappears. A plain value holding a tab has to change to double
    // quotes.
    const std::vector<Case> cases = {
        {"a: 'x'\nb: \"y\"\nc: z\n", "a: 'x'\nb: \"y\"\nc: z\n"},
        {"# header\na: 1 # trailing\n\n# between\nb: true\n", "a: 1\nb: true\n"},
        {"a: |\n  one\n  two\n", "a: |\n  one\n  two\n"},
        {"a: |-\n  one\nb: |+\n  two\n\n", "a: |-\n  one\nb: |+\n  two\n\n"},
        {"a: >\n  one\n  two\n\n  three\n", "a: >\n  one two\n\n  three\n"},
        {"a: {b: 1, c: [x, y]}\n", "a:\n  b: 1\n  c:\n    - x\n    - y\n"},
        {"a: {}\nb: []\nc: !t {}\n", "a: {}\nb: []\nc: !t {}\n"},
        {"a:\nb: ~\nc: null\n", "a:\nb: ~\nc: null\n"},
        {"a: &x {k: 1}\nb: *x\n", "a:\n  k: 1\nb:\n  k: 1\n"},
        {"a: !!str 1\nb: !foo x\nc: !<tag:ex.com,2000:x> y\nd: ! z\n",
         "a: !!str 1\nb: !foo x\nc: !<tag:ex.com,2000:x> y\nd: ! z\n"},
        {"a: !<tag:x%20y%21> w\nb: !<!foo!bar> v\n", "a: !<tag:x%20y!> w\nb: !<!foo!bar> v\n"},
        {"s:\n- a: 1\n  b: 2\n- - x\n  - y\n- !m\n  k: v\n", "s:\n  - a: 1\n    b: 2\n  - - x\n    - y\n  - !m\n    k: v\n"},
        {"? [a, b]\n: 1\n\"\": 2\n!!str k: 3\n", "? - a\n  - b\n: 1\n\"\": 2\n!!str k: 3\n"},
        {"a: one\n  two\nb: x\ty\n", "a: one two\nb: \"x\\ty\"\n"},
        {"dimensions: 0x300\nratio: 1.50\nflag: True\n", "dimensions: 0x300\nratio: 1.50\nflag: True\n"},
        {"- |\n  text\n- k: |2\n     lead\n", "- |\n  text\n- k: |2\n     lead\n"},
        {"!root\na: 1\n", "!root\na: 1\n"},
        {"{}\n", "{}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

// Every text in every style, as a value, a key and a nested item, reads back as itself.
TEST(YamlEdit, EveryTextReadsBackInEveryStyle) {
    // The text with a NUL needs its length of 5, or it would end at the NUL. The byte order mark
    // is a separate literal because the b of "bom" would otherwise be read as another hex digit of
    // the escape. The text of 2000 letters is there to pass the 1024-byte limit for short keys.
    const std::vector<std::string> texts = {
        "", " ", "a", " lead", "trail ", "a: b", "a #b", "#x", "- x", "-x", "-", "---", "--- x", "...", "?x", "? x",
        ":x", "x:", "true", "~", "null", "1e3", "0x10", "it's", "say \"hi\"", "back\\slash", "line\nbreak",
        "two\n\nbreaks\n", "trailing\n\n\n", "\n", "\n\n", "\nleading", "  indented\nline", "tab\tin", "\ttab lead",
        "cr\r", std::string("nul\0x", 5), "bell\x07", "del\x7f", "\xc3\xa9 \xc3\xbc", "\xc2\x85", "\xe2\x80\xa8",
        "\xef\xbb\xbf" "bom", "emoji \xf0\x9f\x98\x80", "a\n  b", "a\n \nb", "a  \nb", "[x]", "{x}", "a,b", "%x", "@x",
        "`x", "!x", "&x", "*x", "|x", ">x", "'x", "\"x", "x'", "a\n#b", "  ", "\n  \n", std::string(2000, 'k'),
    };
    const std::vector<ScalarStyle> styles = {ScalarStyle::Plain, ScalarStyle::SingleQuoted, ScalarStyle::DoubleQuoted,
                                             ScalarStyle::Literal, ScalarStyle::Folded};
    auto sequence = [](std::vector<Node> items, std::string tag = {}) {
        Node seq;
        seq.kind = NodeKind::Sequence;
        seq.items = std::move(items);
        seq.tag = std::move(tag);
        return seq;
    };
    for (const auto& text : texts) {
        for (ScalarStyle style : styles) {
            for (const char* tag : {"", "!t", "tag:yaml.org,2002:str"}) {
                Node scalar;
                scalar.text = text;
                scalar.style = style;
                scalar.tag = tag;
                // Plain, untagged text such as true or ~ stands for a boolean or null, not for a
                // string. The tag turns it back into a text, so for these the untagged round
                // equals the round with the str tag.
                if (style == ScalarStyle::Plain && scalar.tag.empty() && plain_text_is_not_a_string(text))
                    scalar.tag = "tag:yaml.org,2002:str";
                Node inner = mapping_node();
                inner.entries.push_back({scalar, scalar});
                Node tagged_inner = inner;
                tagged_inner.tag = "!m";
                Node deep = mapping_node();
                deep.entries.push_back({string_node("k"), sequence({scalar, tagged_inner})});
                Node root = mapping_node();
                root.entries.push_back({string_node("v"), scalar});
                root.entries.push_back({scalar, string_node("as key")});
                // The deepest scalar sits five collections below the root: this sequence, the "!s"
                // sequence, the mapping in it, the sequence under "k" and the "!m" mapping. A
                // mistake in adding up indentation therefore has room to show.
                root.entries.push_back({string_node("nested"), sequence({scalar, inner, sequence({scalar, deep}, "!s")})});
                // A key over 1024 bytes takes the explicit form, which the reader cannot take
                // inside another explicit key; that one case is refused (see below).
                if (text.size() <= 1024) root.entries.push_back({inner, sequence({sequence({scalar})})});
                // Success is the whole check here: emit_document returns an error when its text
                // does not read back as the tree, so no second parse is needed.
                auto out = emit_document(root);
                ASSERT_TRUE(out.ok()) << base::debug_quote(text) << " style " << int(style) << " tag " << tag << ": "
                                      << out.error().message();
            }
        }
    }
}

// The root's key is itself a mapping, and the key inside that mapping has 1500 bytes, over the
// 1024 that the short form allows. Both would need the explicit form, one inside the other, so the
// writer must fail rather than return text that reads differently.
TEST(YamlEdit, RefusesWhatWouldNotReadBack) {
    Node long_key = mapping_node();
    long_key.entries.push_back({string_node(std::string(1500, 'k')), string_node("v")});
    Node root = mapping_node();
    root.entries.push_back({long_key, string_node("x")});
    auto out = emit_document(root);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "the written YAML text does not read back as the document it was written from");
}

TEST(YamlEdit, KeepsEachStyleWhereTheTextAllows) {
    struct Case {
        ScalarStyle style;
        std::string text;
        std::string written;
    };
    // A style that cannot hold the text gives way to another: a line break in single quotes or a
    // carriage return in a literal block leads to double quotes, and a folded text with an
    // indented line becomes a literal block. " lead" needs the indicator in |2, since its own
    // space would pass for indentation; two spaces of indentation plus that one give three.
    // Folding turns one break into a space, so "a\nb" is written with a blank line between.
    const std::vector<Case> cases = {
        {ScalarStyle::Plain, "plain words", "v: plain words\n"},
        {ScalarStyle::Plain, "a: b", "v: \"a: b\"\n"},
        {ScalarStyle::SingleQuoted, "it's", "v: 'it''s'\n"},
        {ScalarStyle::SingleQuoted, "two\nlines", "v: \"two\\nlines\"\n"},
        {ScalarStyle::DoubleQuoted, "tab\there", "v: \"tab\\there\"\n"},
        {ScalarStyle::DoubleQuoted, "\xc2\x85\xef\xbb\xbf\x7f", "v: \"\\N\\uFEFF\\x7F\"\n"},
        {ScalarStyle::Literal, "a\nb\n", "v: |\n  a\n  b\n"},
        {ScalarStyle::Literal, "a\nb", "v: |-\n  a\n  b\n"},
        {ScalarStyle::Literal, " lead\n", "v: |2\n   lead\n"},
        {ScalarStyle::Literal, "cr\r\n", "v: \"cr\\r\\n\"\n"},
        {ScalarStyle::Folded, "a\nb\n", "v: >\n  a\n\n  b\n"},
        {ScalarStyle::Folded, "a\n  b\n", "v: |\n  a\n    b\n"},
    };
    for (const auto& c : cases) {
        Node scalar;
        scalar.style = c.style;
        scalar.text = c.text;
        Node root = mapping_node();
        set_value(root, "v", scalar);
        auto out = emit_document(root);
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(*out, c.written) << base::debug_quote(c.text);
    }
}

TEST(YamlEdit, NewStringsReadBackAsStrings) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Quotes appear where the bare text would be read as null, a boolean or a number, or would
    // break the syntax. The URL stays plain because its colons are not followed by a space, unlike
    // the one in "a: b".
    const std::vector<Case> cases = {
        {"", "\"\""},           {"~", "\"~\""},   {"null", "\"null\""}, {"true", "\"true\""}, {"False", "\"False\""},
        {"yes", "\"yes\""},     {"off", "\"off\""}, {"123", "\"123\""}, {"-1", "\"-1\""},     {"1e3", "\"1e3\""},
        {"0x1F", "\"0x1F\""},   {".inf", "\".inf\""}, {"nomic-embed-text", "nomic-embed-text"},
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"}, {"a: b", "\"a: b\""}, {" x", "\" x\""},
    };
    for (const auto& c : cases) {
        Node root = mapping_node();
        set_value(root, "k", string_node(c.text));
        auto out = emit_document(root);
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(*out, "k: " + c.written + "\n");
        auto back = parse_document(*out);
        ASSERT_TRUE(back.ok());
        // Fails just when both hold: the value came back plain, and its text would then not be a
        // string. A quoted "true" passes.
        EXPECT_FALSE(back->entries[0].value.is_plain_scalar() && plain_text_is_not_a_string(c.text)) << c.text;
        EXPECT_EQ(back->entries[0].value.text, c.text);
    }
    // The number is 2^64 - 1, the largest 64-bit unsigned value, which would come out changed if
    // it went through a signed integer or a double.
    EXPECT_EQ(*emit_document([] {
        Node root = mapping_node();
        set_value(root, "b", bool_node(true));
        set_value(root, "num", uint_node(18446744073709551615ULL));
        return root;
    }()),
              "b: true\nnum: 18446744073709551615\n");
}

TEST(YamlEdit, SetValueReplacesInPlaceOrAppends) {
    Node root = *parse_document("a: 1\nb: 'old'\nc: 3\n");
    // The whole value node is replaced, style included, so the single quotes around old do not
    // carry over to new. The key d is absent and goes to the end.
    set_value(root, "b", string_node("new"));
    set_value(root, "d", bool_node(false));
    EXPECT_EQ(*emit_document(root), "a: 1\nb: new\nc: 3\nd: false\n");
    ASSERT_NE(find_value(root, "c"), nullptr);
    EXPECT_EQ(find_value(root, "c")->text, "3");
    EXPECT_EQ(find_value(root, "zz"), nullptr);
}

TEST(YamlEdit, RefusesTextThatIsNotUtf8) {
    Node root = mapping_node();
    // The byte E9 opens a three-byte UTF-8 sequence, but the text ends right after it.
    set_value(root, "k", string_node("caf\xe9"));
    auto out = emit_document(root);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "cannot write YAML text that is not valid UTF-8");
}

} // namespace
} // namespace quillmark::config::yaml
