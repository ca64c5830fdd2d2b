// The strict record reader over nested records: what it keeps, and the first fault it names
// with its line and column.
#include "base/json_record.h"

#include <array>

#include <gtest/gtest.h>

namespace quillmark::base::json_record {
namespace {

// The spelling is exact: "red" is refused below, and the message lists these names in this order.
constexpr std::array<std::string_view, 2> kColours = {"Red", "Blue"};
constexpr std::array<Field, 2> kInnerFields = {{{"n", Kind::U32}, {"note", Kind::String, true}}};
constexpr Shape kInner{"struct Inner", kInnerFields};
// The first entry has a special effect: given an array, the reader matches elements by position,
// so "[1]" fails because name expects a string, not because an array was used.
constexpr std::array<Field, 5> kOuterFields = {{
    {"name", Kind::String},
    {"colour", Kind::Variant, false, nullptr, kColours},
    {"inner", Kind::Record, false, &kInner},
    {"items", Kind::RecordList, true, &kInner},
    {"extra", Kind::Any},
}};
constexpr Shape kOuter{"struct Outer", kOuterFields};

TEST(JsonRecord, KeepsNamedMembersOfNestedRecordsAndDropsOthers) {
    // One text covers both ways of writing a record, an object with names and an array by
    // position. The items list mixes the two, and both come out as objects. The expected dump is
    // in key order, not in the order of the fields.
    auto r = read(R"({"zz": {"deep": [1, {"x": 2}]}, "name": "a", "colour": "Blue", "extra": null,
                      "inner": {"n": 4294967295, "skip": 1}, "items": [{"n": 0, "note": null}, [7, "t"]]})",
                  kOuter);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dump_compact(*r),
              R"({"colour":"Blue","extra":null,"inner":{"n":4294967295},"items":[{"n":0},{"n":7,"note":"t"}],"name":"a"})");
}

TEST(JsonRecord, ListsOfRecordsAndAnAbsentOptionalList) {
    // With true as the last argument each element is checked against kInner; without it the text
    // would have to be one record.
    auto r = read(R"([{"n": 1}, {"n": 2, "note": "x"}])", kInner, true);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(dump_compact(*r), R"([{"n":1},{"n":2,"note":"x"}])");
    auto outer = read(R"({"name": "a", "colour": "Red", "inner": {"n": 1}, "extra": 1})", kOuter);
    ASSERT_TRUE(outer.ok()) << outer.error().message();
    EXPECT_FALSE(outer->contains("items"));
}

TEST(JsonRecord, FaultsNameTheProblemLineAndColumn) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The u32 rows surround the range: -1 and 4294967296 are integers and so invalid values, while
    // 1.5 is an invalid type. A trailing comma is a syntax error at the brace after it, and it is
    // reported ahead of the fields still missing.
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
        // Stops the test at the first text that is wrongly accepted, since there would be no error
        // to read on the next line.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

} // namespace
} // namespace quillmark::base::json_record
