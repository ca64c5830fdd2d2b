// Tool argument readers. Number kinds are the parser's: a non-negative integer, a negative
// integer, or a float (anything written with a fraction or an exponent), so 5.0 is not 5.
#include "mcp/pipeline/arguments.h"

#include <charconv>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// Null stands for a missing member and for arguments that are not an object, so a reader treats
// both as "not given". A member whose value is JSON null still gives a pointer, and each reader
// decides what that means. The pointer refers into the arguments.
const Json* argument(const Json& arguments, std::string_view name) {
    if (!arguments.is_object()) return nullptr;
    auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : &*found;
}

base::Error argument_error(std::string_view name, std::string_view phrase) {
    return base::Error(fmt::format("{} {}", name, phrase));
}

// Accepts both integer kinds as long as the value is not negative: 5 passes, -1 and 5.0 give
// nullopt.
std::optional<std::uint64_t> as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Values built in code rather than parsed may hold a non-negative number as signed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

} // namespace

// The result is a view into the arguments, which must outlive it. Only the empty string is
// refused: " " passes here, although the optional readers below refuse it.
base::Result<std::string_view> required_string_arg(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    // The tests run left to right, so get_ref is reached only for a value that is present and a
    // string.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty())
        return argument_error(name, "must be a non-empty string");
    return std::string_view(value->get_ref<const std::string&>());
}

base::Result<std::int64_t> required_i64_arg(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    // The unsigned kind is tested first because is_number_integer is true for it as well. Read
    // through the signed branch, a value above the int64 range would come out negative.
    if (value != nullptr && value->is_number_unsigned()) {
        // 9223372036854775807 is the largest value accepted; 9223372036854775808 fails the test
        // and falls through to the error at the end.
        if (value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return value->get<std::int64_t>();
    } else if (value != nullptr && value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return argument_error(name, "must be an integer");
}

// A missing argument gives an empty optional, but an explicit null is an error, because as_u64
// finds no number in it. The other optional_ readers for booleans and text treat null the same
// way, whereas the arg_ readers take it as missing.
base::Result<std::optional<std::uint64_t>> optional_u64_arg(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr) return std::optional<std::uint64_t>();
    if (auto number = as_u64(*value)) return number;
    return argument_error(name, "must be a non-negative integer");
}

// Keeps "not given" apart from false, which arg_optional_bool does not.
base::Result<std::optional<bool>> optional_bool_arg(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr) return std::optional<bool>();
    if (value->is_boolean()) return std::optional<bool>(value->get<bool>());
    return argument_error(name, "must be a boolean");
}

base::Result<std::optional<std::string_view>> optional_nonempty_string_arg(const Json& arguments,
                                                                           std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr) return std::optional<std::string_view>();
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        // Trimming serves only the test. The text is returned as sent, so " a " keeps its spaces,
        // while a string of white space alone is refused.
        if (!base::trim_unicode_whitespace(text).empty()) return std::optional<std::string_view>(text);
    }
    return argument_error(name, "must be a non-empty string");
}

// Differs from optional_nonempty_string_arg in taking null as missing and in the wording of the
// error.
base::Result<std::optional<std::string_view>> arg_optional_non_blank_string(const Json& arguments,
                                                                            std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr || value->is_null()) return std::optional<std::string_view>();
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        if (!base::trim_unicode_whitespace(text).empty()) return std::optional<std::string_view>(text);
    }
    return argument_error(name, "must be a non-blank string");
}

// Missing, null and false all give false, so use it only where the caller need not tell them
// apart.
base::Result<bool> arg_optional_bool(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    return argument_error(name, "must be a boolean");
}

// Returns a string of its own rather than a view, since the text of a number exists only once it
// is written. The number 5 and the string "5" give the same result, and an empty string is
// accepted.
base::Result<std::optional<std::string>> arg_string_or_number(const Json& arguments, std::string_view name) {
    const Json* value = argument(arguments, name);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
    // The writer's own text, so an integer stays plain digits and a float its shortest form.
    if (value->is_number()) return std::optional<std::string>(base::dump_compact(*value));
    return argument_error(name, "must be a string or number");
}

// Only a missing argument gives the default: null is refused as not a string. The match is exact,
// so "Resolved" is refused too.
base::Result<storage::EdgeConfidence> parse_confidence_arg(const Json& arguments) {
    const Json* value = argument(arguments, "confidence");
    if (value == nullptr) return storage::EdgeConfidence::Resolved;
    if (!value->is_string()) return base::Error("confidence must be a string");
    const auto& text = value->get_ref<const std::string&>();
    if (text == "resolved") return storage::EdgeConfidence::Resolved;
    if (text == "ambiguous") return storage::EdgeConfidence::Ambiguous;
    if (text == "inferred") return storage::EdgeConfidence::Inferred;
    return base::Error("confidence must be one of resolved, ambiguous, inferred");
}

// The cursor is an offset written as a decimal string; missing or null starts at 0. A JSON number
// is refused, even a whole one.
base::Result<std::uint64_t> parse_cursor_arg(const Json& arguments) {
    const Json* value = argument(arguments, "cursor");
    if (value == nullptr || value->is_null()) return std::uint64_t{0};
    if (!value->is_string()) return base::Error("cursor must be a string or null");
    std::string_view digits = value->get_ref<const std::string&>();
    // Removes a single plus sign, so "+5" reads as 5. In "++5" the second sign is left for
    // from_chars, which refuses it.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t offset = 0;
    // from_chars takes neither a sign nor white space, and reports overflow instead of wrapping.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    // The end test catches trailing text: for "12x" from_chars reads 12 without an error but stops
    // at the x.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return base::Error("cursor must be a numeric offset");
    return offset;
}

// The fallback goes through the same bounds as a given value. With a fallback of 50 and a maximum
// of 100, a missing limit gives 50, 0 gives 1 and 500 gives 100.
std::uint64_t clamp_limit(std::optional<std::uint64_t> value, std::uint64_t fallback, std::uint64_t maximum) {
    const std::uint64_t limit = value.value_or(fallback);
    if (limit == 0) return 1;
    return limit > maximum ? maximum : limit;
}

base::Result<std::uint64_t> limit_arg(const Json& arguments, std::string_view name, std::uint64_t fallback,
                                      std::uint64_t maximum) {
    // Only a value that is a non-negative integer gets as far as the clamp; -1 or "10" is an
    // error, not a limit of 1.
    return clamp_limit(QM_TRY(optional_u64_arg(arguments, name)), fallback, maximum);
}

// The view returned points into the arguments, not into the accepted list, so it lives as long as
// they do. A wrong type and an unlisted value give the same refusal, which is the caller's whole
// sentence: unlike in the other readers, the argument name is not put in front.
base::Result<std::optional<std::string_view>> optional_choice_arg(const Json& arguments, std::string_view name,
                                                                  std::initializer_list<std::string_view> accepted,
                                                                  std::string_view refusal) {
    const Json* value = argument(arguments, name);
    if (value == nullptr || value->is_null()) return std::optional<std::string_view>();
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        for (const std::string_view choice : accepted)
            if (text == choice) return std::optional<std::string_view>(text);
    }
    return base::Error(std::string(refusal));
}

// Checks names only, and only at the top level: wrong values, missing required arguments and
// undeclared members of a nested object are left to the readers.
base::Result<void> reject_unknown_arguments(const ToolDescriptor& tool, const Json& arguments) {
    const Json* closed = argument(tool.input_schema, "additionalProperties");
    const Json* properties = argument(tool.input_schema, "properties");
    // JSON Schema also allows an object as additionalProperties, so the type is tested before the
    // value is read as a boolean.
    const bool is_closed = closed != nullptr && closed->is_boolean() && !closed->get<bool>();
    // A schema that is not closed or has no properties object gives nothing to check against, and
    // arguments that are not an object have no names, so all of these pass.
    if (!is_closed || properties == nullptr || !properties->is_object() || !arguments.is_object()) return base::ok();
    // Members are kept in byte order, so the first undeclared name met is the smallest.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!properties->contains(it.key()))
            return base::Error(fmt::format("unknown argument for {}: {}", tool.name, it.key()));
    }
    return base::ok();
}

} // namespace quillmark::mcp
