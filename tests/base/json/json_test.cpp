/*
 * Pins down the JSON layer by feeding it short texts and comparing exact output or exact error
 * messages, so a change of wording or column counting shows up here. Reading is covered twice,
 * once into a value and once as a stream of events handed to a JsonEvents handler, and the two
 * must refuse the same texts in the same words. Writing is covered through the compact and pretty
 * dumps, and the size functions are held to the length of the compact dump. The cases share no
 * state, so they can run in any order.
 */
#include "base/json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8/utf8.h"

namespace quillmark::base {
namespace {

// The second "b" replaces the first, so 2 survives, and "a" is written first although it came
// second. The blank before the text and the newline after it are accepted.
TEST(Json, ParsesOneValueWithSortedMembersAndLastDuplicateWins) {
    auto r = parse_json(" {\"b\": 1, \"a\": [true, null], \"b\": 2}\n");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dump_compact(*r), R"({"a":[true,null],"b":2})");
}

TEST(Json, SyntaxErrorsNameTheReasonLineAndColumn) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
        {"[1,", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 4"},
        {"{\"a\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6"},
        {"{} {}", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 4"},
        {"{\n  \"a\": 1,\n  \"b\": tru\n}", "syntax error while parsing value - invalid literal; last read: '\"b\": tru<U+000A>' at line 3 column 11"},
        {"[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
        {"1e999", "number overflow parsing '1e999' at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(Json, InvalidUtf8InTheTextIsRefusedWithAReadableMessage) {
    auto r = parse_json("{\"k\": \"a\xff\"}");
    ASSERT_FALSE(r.ok());
    // The refused byte must not be copied raw into the message, or the message itself would stop
    // being valid UTF-8.
    EXPECT_TRUE(utf8::is_valid(r.error().message()));
    EXPECT_NE(r.error().message().find("ill-formed UTF-8"), std::string::npos);
}

// A depth of 2 gives [[]], so the depth equals the number of brackets open at the middle of the
// text.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
    EXPECT_TRUE(parse_json(nested_arrays(kDefaultMaxJsonDepth)).ok());

    // One bracket more than the limit is refused at the bracket that exceeds it. Column 129
    // therefore also fixes the default limit at 128.
    auto deeper = parse_json(nested_arrays(kDefaultMaxJsonDepth + 1));
    ASSERT_FALSE(deeper.ok());
    EXPECT_EQ(deeper.error().message(), "recursion limit exceeded at line 1 column 129");

    // Objects and arrays count towards the same limit: with a limit of 2, the two braces use it up
    // and the bracket at column 13 is the third level.
    auto custom = parse_json(R"({"a": {"b": [1]}})", 2);
    ASSERT_FALSE(custom.ok());
    EXPECT_EQ(custom.error().message(), "recursion limit exceeded at line 1 column 13");
    EXPECT_TRUE(parse_json(R"({"a": {"b": 1}})", 2).ok());
}

TEST(Json, HugeNestingIsRefusedWithoutExhaustingTheStack) {
    // The brackets are never closed, yet the depth is what gets reported: reading ends at the
    // 129th bracket, long before the end of the text.
    auto r = parse_json(std::string(1'000'000, '['));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 129");
}

TEST(Json, BracketsInsideStringsDoNotCountTowardsTheDepth) {
    // The 300 brackets, the escaped quote and the brace all lie inside one string. Were the
    // escaped quote taken for the end of the string, the brace after it would count. Outside the
    // string the nesting is exactly 3, the limit passed below.
    std::string text = "[\"" + std::string(300, '[') + "\\\"{\", [[1]]]";
    auto r = parse_json(text, 3);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The three brackets in the string are ignored here too, so the fourth real one, at column 11,
    // is the one refused.
    auto refused = parse_json("[\"[[[\", [[[1]]]]", 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "recursion limit exceeded at line 1 column 11");
}

// Counts the events of a text and, when asked, stops at the first string.
class CountingEvents final : public JsonEvents {
public:
    explicit CountingEvents(bool stop_at_string = false) : m_stop(stop_at_string) {}
    // Handlers raise this before they answer, so an event that stops the reading is counted as
    // well.
    int events = 0;
    bool null() override { return ++events, true; }
    bool boolean(bool) override { return ++events, true; }
    bool number_integer(number_integer_t) override { return ++events, true; }
    bool number_unsigned(number_unsigned_t) override { return ++events, true; }
    bool number_float(number_float_t, const string_t&) override { return ++events, true; }
    // Returning false asks the reader to stop, and this is the one counted event that can do so.
    // Keys arrive through key() and do not stop it.
    bool string(string_t&) override { return ++events, !m_stop; }
    bool binary(binary_t&) override { return ++events, true; }
    bool start_object(std::size_t) override { return ++events, true; }
    bool key(string_t&) override { return ++events, true; }
    bool end_object() override { return ++events, true; }
    bool start_array(std::size_t) override { return ++events, true; }
    bool end_array() override { return ++events, true; }
    // Not counted as an event. The tests take the error from the result of read_json_events, so
    // nothing is stored here.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool m_stop;
};

TEST(Json, EventReadingRefusesWhatParsingRefusesWithTheSameMessage) {
    const std::string texts[] = {"", "[1,", "{} {}", "1e999", "{\"k\": \"a\xff\"}", nested_arrays(kDefaultMaxJsonDepth + 1),
                                 std::string(1'000'000, '[')};
    for (const auto& text : texts) {
        CountingEvents events;
        auto read = read_json_events(text, events);
        // Only the first 20 characters are shown on failure, since one of the texts is a million
        // brackets long.
        ASSERT_FALSE(read.ok()) << text.substr(0, 20);
        EXPECT_EQ(read.error().message(), parse_json(text).error().message()) << text.substr(0, 20);
    }
    CountingEvents counted;
    ASSERT_TRUE(read_json_events(R"({"a": [1, -2, 3.5, "s", true, null]})", counted).ok());
    // Eleven events: the start and end of the object, its key, the start and end of the array, and
    // six values.
    EXPECT_EQ(counted.events, 11);
    CountingEvents stopping(true);
    // The text is well formed, so the failure can come only from the handler's false on "s".
    auto stopped = read_json_events(R"(["s", 1])", stopping);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message(), "reading stopped by the reader");
    CountingEvents custom;
    EXPECT_EQ(read_json_events(R"({"a": {"b": [1]}})", custom, 2).error().message(),
              "recursion limit exceeded at line 1 column 13");
}

TEST(Json, DumpReplacesInvalidUtf8LikeLossyConversion) {
    // The sequences are a stray byte, a cut three-byte character, an encoded surrogate, a cut
    // four-byte character, an overlong form and a code point above U+10FFFF. The first literal is
    // split so that b is not read as another digit of the hex escape.
    const std::string_view bad[] = {"a\xff" "b", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F\x98", "ok\xC0\xAF", "\xF4\x90\x80\x80"};
    for (auto text : bad) {
        // The same bad text serves as both key and value, because both must be repaired the same
        // way. The nested braces make an object with one member.
        Json value = {{std::string(text), std::string(text)}};
        std::string lossy = utf8::lossy(text);
        EXPECT_EQ(dump_compact(value), "{\"" + lossy + "\":\"" + lossy + "\"}") << lossy;
    }
}

TEST(Json, DumpKeepsNonAsciiAndRecordOrder) {
    OrderedJson record;
    record["zeta"] = "é";
    record["alpha"] = 1;
    EXPECT_EQ(dump_compact(record), "{\"zeta\":\"é\",\"alpha\":1}");
    EXPECT_EQ(dump_pretty(record), "{\n  \"zeta\": \"é\",\n  \"alpha\": 1\n}");
    // OrderedJson keeps the order of insertion, and to_sorted gives that up for key order.
    EXPECT_EQ(dump_compact(to_sorted(record)), "{\"alpha\":1,\"zeta\":\"é\"}");
    EXPECT_EQ(dump_pretty(Json::array({1}), 4), "[\n    1\n]");
}

TEST(Json, CompactSizeIsTheLengthOfTheCompactText) {
    // Each row aims at a place where the written length is easy to get wrong: 99 and 100 differ by
    // a digit, a control character grows into an escape, and an invalid byte is replaced. The
    // control characters need an explicit length of 4, because the first of them is a NUL that
    // would end a plain literal.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"null", nullptr},
        {"booleans", Json::array({true, false})},
        {"integers", Json::array({0, 7, -1, 10, 99, 100, INT64_MIN, INT64_MAX, UINT64_MAX, std::uint64_t{0}})},
        {"floats", Json::array({1.5, -0.0, 1e300, 0.1, 3.0, -2.5e-7})},
        {"empty containers", Json::array({Json::array(), Json::object(), ""})},
        {"escapes", "quote \" backslash \\ slash / \b\f\n\r\t"},
        {"control characters", std::string("\x00\x01\x1f\x7f", 4)},
        {"non-ASCII", "\u00e9 \u2028 \U0001F600"},
        {"invalid UTF-8", std::string("a\xff\xc0\xaf" "b")},
        {"members", Json{{"b", 1}, {"a", Json::array({"x", nullptr, Json{{"k\n", "v"}}})}, {"\xfe", "bad name"}}},
        {"nested", Json::array({Json::array({Json::array({1, 2}), Json::object()}), Json{{"c", Json{{"d", -3}}}}})},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(compact_size(value), dump_compact(value).size()) << dump_compact(value);
        // Objects and strings can also be measured without a Json around them. The string size
        // includes the quotes, so an empty string measures 2.
        if (value.is_object()) { EXPECT_EQ(compact_size(value.get_ref<const Json::object_t&>()), dump_compact(value).size()); }
        if (value.is_string()) {
            EXPECT_EQ(compact_string_size(value.get_ref<const std::string&>()), dump_compact(value).size());
        }
    }
}

TEST(Json, DebugQuoteEscapesLikeTheSystemMessages) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain é ☃", R"("plain é ☃")"},
        {"say \"hi\" \\ 'x'", R"("say \"hi\" \\ 'x'")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string_view("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"c1:\xC2\x85", R"("c1:\u{85}")"},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

} // namespace
} // namespace quillmark::base
