// The argument readers and the unknown-argument check, as tables: each row is the value sent
// (or none, for an absent key) and what the reader makes of it, a value or its exact text.
#include "mcp/pipeline/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/tools/tool_entries.h"
#include "mcp/catalogue/tool_catalogue.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// {name: value} from the value's JSON text, or {} when the value is absent.
Json arguments_with(std::string_view name, const char* value) {
    // An absent key and a JSON null are different inputs, and several readers treat them
    // differently, so nullptr gives an object without the key while the text "null" gives the key
    // with a null.
    if (value == nullptr) return Json::object();
    return Json{{std::string(name), base::parse_json(value).value()}};
}

// One overload for each type a reader returns. Signed and unsigned stay apart so that both ends of
// the 64-bit ranges print unchanged. A bare string literal would pick the bool overload, since
// pointer to bool beats the conversion to string_view.
std::string shown(std::uint64_t v) { return std::to_string(v); }
std::string shown(std::int64_t v) { return std::to_string(v); }
std::string shown(bool v) { return v ? "true" : "false"; }
// The quotes keep an empty string ('') apart from an absent value (none), and make kept spaces
// visible.
std::string shown(std::string_view v) {
    std::string out = "'";
    out.append(v);
    out += '\'';
    return out;
}
std::string shown(storage::EdgeConfidence v) { return std::string(storage::edge_confidence_text(v)); }
// The overloads for the plain types have to stand above this template: numbers and bools bring no
// namespace to search, so only what is declared by now can be found.
template <class T>
std::string shown(const std::optional<T>& v) {
    return v ? shown(*v) : "none";
}
// Nests with the optional printer above: a successful result holding an empty optional prints
// "none", one holding 7 prints "7". A failure prints "error: " and the message, so the rows below
// pin the exact wording.
template <class T>
std::string shown(const base::Result<T>& r) {
    return r.ok() ? shown(r.value()) : "error: " + r.error().message();
}

// The expected text is what shown() prints for the reader's result, not the raw value.
struct Case {
    const char* value; // JSON text; nullptr for an absent key
    const char* expected;
};

// The upper end is 2^64-1; one more is refused rather than wrapped or rounded. 5.0 and 1e3 are
// whole in value but written as floating-point numbers, and are refused too. A null is not taken
// as absent here.
TEST(ToolArguments, OptionalU64) {
    const Case cases[] = {
        {nullptr, "none"},
        {"0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-1", "error: limit must be a non-negative integer"},
        {"2.5", "error: limit must be a non-negative integer"},
        {"5.0", "error: limit must be a non-negative integer"},
        {"1e3", "error: limit must be a non-negative integer"},
        {"18446744073709551616", "error: limit must be a non-negative integer"},
        {R"("5")", "error: limit must be a non-negative integer"},
        {"null", "error: limit must be a non-negative integer"},
        {"true", "error: limit must be a non-negative integer"},
        {"[]", "error: limit must be a non-negative integer"},
        {"{}", "error: limit must be a non-negative integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(optional_u64_arg(arguments_with("limit", c.value), "limit")), c.expected) << c.value;
    // A count built in code as a signed number is still a count.
    EXPECT_EQ(shown(optional_u64_arg(Json{{"limit", std::int64_t{7}}}, "limit")), "7");
}

// Both ends of the signed range pass. 9223372036854775808 is one past the top: it would fit an
// unsigned number, but must not wrap to a negative one. An absent key gets the same message as a
// wrong type.
TEST(ToolArguments, RequiredI64) {
    const Case cases[] = {
        {"-1", "-1"},
        {"0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "error: line must be an integer"},
        {"18446744073709551615", "error: line must be an integer"},
        {"3.0", "error: line must be an integer"},
        {"2.5", "error: line must be an integer"},
        {"1e3", "error: line must be an integer"},
        {R"("3")", "error: line must be an integer"},
        {"null", "error: line must be an integer"},
        {"false", "error: line must be an integer"},
        {nullptr, "error: line must be an integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(required_i64_arg(arguments_with("line", c.value), "line")), c.expected) << c.value;
}

// Only the empty string is refused for its content: a single space passes and nothing is trimmed,
// unlike optional_nonempty_string_arg further down, which refuses blanks. Absent, null and wrong
// types share the one message.
TEST(ToolArguments, RequiredString) {
    const Case cases[] = {
        {R"("python:function:a.b")", "'python:function:a.b'"},
        {R"(" ")", "' '"},
        {R"("  x ")", "'  x '"},
        {R"("")", "error: id must be a non-empty string"},
        {"5", "error: id must be a non-empty string"},
        {"null", "error: id must be a non-empty string"},
        {R"(["a"])", "error: id must be a non-empty string"},
        {nullptr, "error: id must be a non-empty string"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(required_string_arg(arguments_with("id", c.value), "id")), c.expected) << c.value;
}

// There is no coercion: 1, 0 and the string "true" are errors. An absent flag stays "none", so the
// caller can tell it from an explicit false.
TEST(ToolArguments, OptionalBool) {
    const Case cases[] = {
        {nullptr, "none"},
        {"false", "false"},
        {"true", "true"},
        {"null", "error: pinned must be a boolean"},
        {R"("true")", "error: pinned must be a boolean"},
        {"1", "error: pinned must be a boolean"},
        {"0", "error: pinned must be a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(optional_bool_arg(arguments_with("pinned", c.value), "pinned")), c.expected) << c.value;
}

// The defaulted flag reads a null as "not set", where optional_bool_arg refuses it.
TEST(ToolArguments, ArgOptionalBool) {
    const Case cases[] = {
        {nullptr, "false"},
        {"null", "false"},
        {"false", "false"},
        {"true", "true"},
        {R"("true")", "error: include_tests must be a boolean"},
        {"1", "error: include_tests must be a boolean"},
        {"[]", "error: include_tests must be a boolean"},
        {"{}", "error: include_tests must be a boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(arg_optional_bool(arguments_with("include_tests", c.value), "include_tests")), c.expected)
            << (c.value ? c.value : "absent");
    // Arguments that are not an object at all read as if the key were absent, giving the default
    // instead of an error.
    EXPECT_EQ(shown(arg_optional_bool(Json::array(), "include_tests")), "false");
}

// A number comes back as its text, so 42 and "42" would read the same. 2^64-1 keeps all its digits
// and 2.5 its fraction. The empty string is passed on, and null counts as absent, but booleans are
// refused.
TEST(ToolArguments, ArgStringOrNumber) {
    const Case cases[] = {
        {nullptr, "none"},
        {"null", "none"},
        {R"("alpha")", "'alpha'"},
        {R"("")", "''"},
        {R"("3")", "'3'"},
        {"42", "'42'"},
        {"-7", "'-7'"},
        {"2.5", "'2.5'"},
        {"18446744073709551615", "'18446744073709551615'"},
        {"true", "error: tier must be a string or number"},
        {"false", "error: tier must be a string or number"},
        {"[1]", "error: tier must be a string or number"},
        {R"({"a":1})", "error: tier must be a string or number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(arg_string_or_number(arguments_with("tier", c.value), "tier")), c.expected)
            << (c.value ? c.value : "absent");
}

TEST(ToolArguments, OptionalNonemptyString) {
    const Case cases[] = {
        {nullptr, "none"},
        {R"("  x ")", "'  x '"},
        {R"("explicit")", "'explicit'"},
        {R"("\u2003x")", "'\u2003x'"},
        {R"("   ")", "error: roots must be a non-empty string"},
        {R"("")", "error: roots must be a non-empty string"},
        {R"("\t\n\r")", "error: roots must be a non-empty string"},
        {R"("\u00a0\u2003\u3000")", "error: roots must be a non-empty string"},
        {"null", "error: roots must be a non-empty string"},
        {"5", "error: roots must be a non-empty string"},
        {"false", "error: roots must be a non-empty string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(optional_nonempty_string_arg(arguments_with("roots", c.value), "roots")), c.expected) << c.value;
}

// Refuses blank text like the reader above, but takes a null as absent. What passes is returned as
// sent: " fn " keeps its spaces and "FILE" its capitals, so any folding is left to the caller.
TEST(ToolArguments, ArgOptionalNonBlankString) {
    const Case cases[] = {
        {nullptr, "none"},
        {"null", "none"},
        {R"(" fn ")", "' fn '"},
        {R"("FILE")", "'FILE'"},
        {R"("   ")", "error: kind must be a non-blank string"},
        {R"("")", "error: kind must be a non-blank string"},
        {R"("\u3000")", "error: kind must be a non-blank string"},
        {"7", "error: kind must be a non-blank string"},
        {"[]", "error: kind must be a non-blank string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(arg_optional_non_blank_string(arguments_with("kind", c.value), "kind")), c.expected) << c.value;
}

// An absent key means resolved, but a null is an error. There are two messages: one for a value
// that is not a string, one for a string outside the three tiers. Case and spaces count, and "all"
// is no tier.
TEST(ToolArguments, Confidence) {
    const Case cases[] = {
        {nullptr, "resolved"},
        {R"("resolved")", "resolved"},
        {R"("ambiguous")", "ambiguous"},
        {R"("inferred")", "inferred"},
        {R"("all")", "error: confidence must be one of resolved, ambiguous, inferred"},
        {R"("Inferred")", "error: confidence must be one of resolved, ambiguous, inferred"},
        {R"("Resolved")", "error: confidence must be one of resolved, ambiguous, inferred"},
        {R"("resolved ")", "error: confidence must be one of resolved, ambiguous, inferred"},
        {R"("")", "error: confidence must be one of resolved, ambiguous, inferred"},
        {"null", "error: confidence must be a string"},
        {"1", "error: confidence must be a string"},
        {R"(["resolved"])", "error: confidence must be a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(parse_confidence_arg(arguments_with("confidence", c.value))), c.expected) << c.value;
}

// A cursor travels as a string of decimal digits, and absent or null starts at 0. Leading zeros
// and a single plus are accepted, so "00042" is 42. A minus is refused even in "-0", as is
// anything past 2^64-1. A JSON number is refused for its type, even though its value would do.
TEST(ToolArguments, Cursor) {
    const Case cases[] = {
        {nullptr, "0"},
        {"null", "0"},
        {R"("0")", "0"},
        {R"("00042")", "42"},
        {R"("+7")", "7"},
        {R"("18446744073709551615")", "18446744073709551615"},
        {R"("18446744073709551616")", "error: cursor must be a numeric offset"},
        {R"("-0")", "error: cursor must be a numeric offset"},
        {R"("-5")", "error: cursor must be a numeric offset"},
        {R"("")", "error: cursor must be a numeric offset"},
        {R"("+")", "error: cursor must be a numeric offset"},
        {R"("-")", "error: cursor must be a numeric offset"},
        {R"("++1")", "error: cursor must be a numeric offset"},
        {R"(" 1")", "error: cursor must be a numeric offset"},
        {R"("1 ")", "error: cursor must be a numeric offset"},
        {R"("0x10")", "error: cursor must be a numeric offset"},
        {R"("1.5")", "error: cursor must be a numeric offset"},
        {"5", "error: cursor must be a string or null"},
        {"5.0", "error: cursor must be a string or null"},
        {"false", "error: cursor must be a string or null"},
        {"{}", "error: cursor must be a string or null"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(parse_cursor_arg(arguments_with("cursor", c.value))), c.expected) << c.value;
}

// The reader gets the default 50 and the bound 100. An absent limit becomes 50, 0 is raised to 1
// and 101 lowered to 100. Only values that are no unsigned integer, such as -1 or null, are
// errors.
TEST(ToolArguments, LimitsAreClampedNeverRefusedForTheirSize) {
    const Case cases[] = {
        {nullptr, "50"},
        {"0", "1"},
        {"1", "1"},
        {"100", "100"},
        {"101", "100"},
        {"18446744073709551615", "100"},
        {"-1", "error: limit must be a non-negative integer"},
        {"null", "error: limit must be a non-negative integer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(limit_arg(arguments_with("limit", c.value), "limit", 50, 100)), c.expected) << c.value;
    // The path depth has its own default and bound.
    EXPECT_EQ(clamp_limit(std::nullopt, 3, 8), 3u);
    // A request of 20 is over the bound of 8 and comes back as 8.
    EXPECT_EQ(clamp_limit(20, 3, 8), 8u);
}

TEST(ToolArguments, ClosedChoices) {
    // The reader is handed its refusal text and returns it as it stands. The text and the list of
    // choices are separate arguments, so a new choice has to be added to both.
    const char* refusal = "role must be \"caller\" or \"callee\"";
    const Case cases[] = {
        {nullptr, "none"},
        {"null", "none"},
        {R"("caller")", "'caller'"},
        {R"("callee")", "'callee'"},
        {R"("Caller")", "error: role must be \"caller\" or \"callee\""},
        {R"(" callee")", "error: role must be \"caller\" or \"callee\""},
        {R"("")", "error: role must be \"caller\" or \"callee\""},
        {"1", "error: role must be \"caller\" or \"callee\""},
        {"[]", "error: role must be \"caller\" or \"callee\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(optional_choice_arg(arguments_with("role", c.value), "role", {"caller", "callee"}, refusal)),
                  c.expected)
            << c.value;
}

// Compares the enum values themselves. The Confidence table above sees them only after
// edge_confidence_text has turned them back into text.
TEST(ToolArguments, StorageConfidenceKeepsTheTier) {
    // A refused value becomes an empty optional, so it fails the comparison instead of being read
    // as a result.
    auto tier = [](const char* value) -> std::optional<storage::EdgeConfidence> {
        auto parsed = parse_confidence_arg(arguments_with("confidence", value));
        if (!parsed.ok()) return std::nullopt;
        return *parsed;
    };
    EXPECT_EQ(tier(R"("resolved")"), storage::EdgeConfidence::Resolved);
    EXPECT_EQ(tier(R"("ambiguous")"), storage::EdgeConfidence::Ambiguous);
    EXPECT_EQ(tier(R"("inferred")"), storage::EdgeConfidence::Inferred);
}

// Takes a name as a client may send it, legacy names included, and finds the row by the canonical
// one: "subsystem_of" leads to entity_subsystem_get.
const ToolDescriptor& catalogue_tool(std::string_view sent_name) {
    // Static because the function returns a reference into this list; a local one would be gone
    // before the caller used it.
    static const auto tools = build_tool_list();
    const std::string_view name = canonical_tool_name(sent_name);
    for (const auto& t : tools)
        if (t.name == name) return t;
    // A mistyped tool name in a table ends the test with this text instead of checking some other
    // tool.
    throw std::runtime_error("no tool " + std::string(sent_name));
}

// The message gives the canonical tool name even when a legacy one was sent. Of several unknown
// names the first in sorted order is reported: "alpha" here, although "zeta" was sent before it.
// Case counts, so "Id" is not "id", and a null value does not excuse an unknown name.
TEST(ToolArguments, UnknownArgumentsAreRefusedByName) {
    struct UnknownCase {
        const char* tool; // as the client sends it
        const char* arguments;
        const char* expected; // "" when accepted
    } cases[] = {
        {"entity_subsystem_get", R"({"id":"a"})", ""},
        {"entity_subsystem_get", R"({"extra":1,"id":"a"})", "unknown argument for entity_subsystem_get: extra"},
        {"subsystem_of", R"({"extra":1,"id":"a"})", "unknown argument for entity_subsystem_get: extra"},
        {"entity_subsystem_get", R"({"Id":"a"})", "unknown argument for entity_subsystem_get: Id"},
        {"entity_find", R"({"pattern":"x","zeta":1,"alpha":2})", "unknown argument for entity_find: alpha"},
        {"entity_find", R"({"offset":0,"pattern":"x"})", "unknown argument for entity_find: offset"},
        {"project_status_get", R"({})", ""},
        {"analyze_start", R"({"x":null})", "unknown argument for analyze_start: x"},
        {"entity_todo_list", R"({"since":"2026-01-01"})", "unknown argument for entity_todo_list: since"},
        {"entity_recent_change_list", R"({"since":"2026-01-01"})", ""},
        // Only top-level names are checked; what `filter` holds is the tool's concern.
        {"entity_finding_list", R"({"filter":{"other":1},"id":"a"})", ""},
        {"entity_tarnwick_list", R"({"has_findings":true,"tier":1})", ""},
    };
    for (const auto& c : cases) {
        auto result = reject_unknown_arguments(catalogue_tool(c.tool), base::parse_json(c.arguments).value());
        EXPECT_EQ(result.ok() ? "" : result.error().message(), c.expected) << c.tool << " " << c.arguments;
    }
}

// Names are refused only when additionalProperties is the boolean false and properties is an
// object. A 0 in place of false, a missing key or an array of properties leaves the schema open,
// and each argument passes.
TEST(ToolArguments, OnlyAClosedSchemaRefusesNames) {
    const char* open_schemas[] = {
        R"({"properties":{},"type":"object"})",
        R"({"additionalProperties":true,"properties":{},"type":"object"})",
        R"({"additionalProperties":0,"properties":{},"type":"object"})",
        R"({"additionalProperties":false,"properties":[],"type":"object"})",
        R"({"additionalProperties":false,"type":"object"})",
    };
    const Json arguments = base::parse_json(R"({"anything":1})").value();
    for (const char* schema : open_schemas)
        EXPECT_TRUE(reject_unknown_arguments(ToolDescriptor{"t", "", base::parse_json(schema).value()}, arguments).ok()) << schema;
    // With no properties listed, each name sent is unknown. The schema has no "type", so that key
    // plays no part in closing it.
    const ToolDescriptor closed{"t", "", base::parse_json(R"({"additionalProperties":false,"properties":{}})").value()};
    EXPECT_EQ(reject_unknown_arguments(closed, arguments).error().message(), "unknown argument for t: anything");
}

} // namespace
} // namespace quillmark::mcp
