// The strict record reader over nested records: what it keeps, and the first fault it names
// with its line and column.
#include "base/json_record/json_record.h"

#include <array>

#include <gtest/gtest.h>

namespace quillmark::base::json_record {
namespace {

constexpr std::array<std::string_view, 2> kColours = {"Red", "Blue"};
// The true after the kind lets note be null or absent, while n has to be present. The order of the
// fields matters as well, since a record written as an array is matched to them by position.
constexpr std::array<Field, 2> kInnerFields = {{{"n", Kind::U32}, {"note", Kind::String, true}}};
constexpr Shape kInner{"struct Inner", kInnerFields};
// colour carries the list of names it accepts, and inner and items carry the address of kInner,
// which must therefore be declared first. items may be left out, the other four may not.
constexpr std::array<Field, 5> kOuterFields = {{
    {"name", Kind::String},
    {"colour", Kind::Variant, false, nullptr, kColours},
    {"inner", Kind::Record, false, &kInner},
    {"items", Kind::RecordList, true, &kInner},
    {"extra", Kind::Any},
}};
constexpr Shape kOuter{"struct Outer", kOuterFields};

TEST(JsonRecord, KeepsNamedMembersOfNestedRecordsAndDropsOthers) {
    // zz and skip are named by no field and vanish, nested content included. The null of extra is
    // kept because its kind accepts anything, while the null of the optional note is dropped. The
    // array [7, "t"] is read by position into n and note. 4294967295 is the largest u32.
    auto r = read(R"({"zz": {"deep": [1, {"x": 2}]}, "name": "a", "colour": "Blue", "extra": null,
                      "inner": {"n": 4294967295, "skip": 1}, "items": [{"n": 0, "note": null}, [7, "t"]]})",
                  kOuter);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dump_compact(*r),
              R"({"colour":"Blue","extra":null,"inner":{"n":4294967295},"items":[{"n":0},{"n":7,"note":"t"}],"name":"a"})");
}

TEST(JsonRecord, ListsOfRecordsAndAnAbsentOptionalList) {
    // The last argument says that the top level is a list of records of this shape instead of a
    // single one.
    auto r = read(R"([{"n": 1}, {"n": 2, "note": "x"}])", kInner, true);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dump_compact(*r), R"([{"n":1},{"n":2,"note":"x"}])");
    auto outer = read(R"({"name": "a", "colour": "Red", "inner": {"n": 1}, "extra": 1})", kOuter);
    ASSERT_TRUE(outer.ok()) << outer.error().message();
    // An optional list that was not given stays absent from the result; it is not filled in as an
    // empty array or null.
    EXPECT_FALSE(outer->contains("items"));
}

TEST(JsonRecord, FaultsNameTheProblemLineAndColumn) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Only the first fault counts, so most of these texts can leave out required fields. A bad
    // scalar is reported at its last character, -1 at column 18, but a map in place of a sequence
    // at its opening brace. A repeated key is reported at its closing quote, before its value is
    // looked at. A missing field is noticed at the brace that closes its own record, which is why
    // n is reported at column 23 and not at the end of the text.
    const Case cases[] = {
        {R"({"name": "a", "colour": "Red", "inner": {"n": 1}})", "missing field `extra` at line 1 column 49"},
        {"{\"name\": \"a\", \"colour\": \"Red\", \"extra\": 0,\n \"inner\": {\"note\": \"q\"}}",
         "missing field `n` at line 2 column 23"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {R"({"inner": {"n": 1, "n": 2}})", "duplicate field `n` at line 1 column 22"},
        {R"({"inner": {"n": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
        {R"({"inner": {"n": 4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
        {R"({"inner": {"n": 1.5}})", "invalid type: floating point `1.5`, expected u32 at line 1 column 19"},
        {R"({"colour": "red"})", "unknown variant `red`, expected `Red` or `Blue` at line 1 column 16"},
        {R"({"inner": "x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 13"},
        {R"({"items": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
        {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {"7", "invalid type: integer `7`, expected struct Outer at line 1 column 1"},
        {R"({"name": "a",})", "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto r = read(c.text, kOuter);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

// A record whose second field has two keys, whose last two may be missing (the array form
// included), one of them also null, and whose integers are 64-bit.
constexpr std::array<Field, 4> kWideFields = {{
    {"first", Kind::I64},
    {"second", Kind::String, false, nullptr, {}, "alias"},
    {"third", Kind::U64, true, nullptr, {}, {}, true},
    {"fourth", Kind::String, false, nullptr, {}, {}, true},
}};
// The alias is a second key for the same field. The closing true on third and fourth lets them be
// left out, and only third has the earlier true that also admits null.
constexpr Shape kWide{"struct Wide", kWideFields};

TEST(JsonRecord, AliasesDefaultsAndSixtyFourBitIntegers) {
    struct Case {
        std::string_view text;
        // Holds the compact dump of the record when ok is true and the error message otherwise.
        std::string_view result_or_message;
        bool ok;
    };
    // An alias fills the slot of its field: the result says "second", and giving both keys is a
    // duplicate of second. In array form [1, "s"] is enough because the last two may be missing,
    // [1] is too short, and a fifth element is refused where it stands, at column 18. The integers
    // sit at the edges of their types: 9223372036854775808 is one too many for i64. 2.0 is refused
    // for its type, although its value is whole.
    const Case cases[] = {
        {R"({"first": -9223372036854775808, "alias": "a"})", R"({"first":-9223372036854775808,"second":"a"})", true},
        {R"({"first": 1, "second": "s", "third": 18446744073709551615, "fourth": "f"})",
         R"({"first":1,"fourth":"f","second":"s","third":18446744073709551615})", true},
        {R"({"first": 1, "second": "s", "third": null})", R"({"first":1,"second":"s"})", true},
        {R"([1, "s"])", R"({"first":1,"second":"s"})", true},
        {R"({"first": 1, "alias": "a", "second": "s"})", "duplicate field `second` at line 1 column 35", false},
        {R"({"first": 1})", "missing field `second` at line 1 column 12", false},
        {R"([1])", "invalid length 1, expected struct Wide with 4 elements at line 1 column 3", false},
        {R"([1, "s", 2, "f", 3])", "trailing characters at line 1 column 18", false},
        {R"({"first": 9223372036854775808, "second": "s"})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29", false},
        {R"({"first": 2.0, "second": "s"})", "invalid type: floating point `2.0`, expected i64 at line 1 column 13", false},
        {R"({"first": 1, "second": "s", "third": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 39",
         false},
        {R"({"first": 1, "second": "s", "fourth": null})", "invalid type: null, expected a string at line 1 column 42",
         false},
    };
    for (const auto& c : cases) {
        auto r = read(c.text, kWide);
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
            EXPECT_EQ(dump_compact(*r), c.result_or_message) << c.text;
            // Skips the failure checks below, which would not hold for a text that was read.
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.result_or_message) << c.text;
    }
}

} // namespace
} // namespace quillmark::base::json_record
