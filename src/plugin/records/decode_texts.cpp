// Wording of record decode failures.
#include "plugin/records/decode_texts.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::plugin::records {

// Builds the wording of decode failures in two halves. The found_ functions describe the offending
// value and the invalid_ functions join that description to what was expected, while unknown names
// take their expected half from one_of(). Every function here only returns text, so choosing the
// failure that applies and wrapping it in an error is left to the callers.
std::string found_boolean(bool value) { return fmt::format("boolean `{}`", value ? "true" : "false"); }
std::string found_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) {
    std::string text = fmt::format("{}", value);
    // fmt prints 3.0 as "3", which would read like an integer, so ".0" is added. Text with a point
    // or an exponent, such as "1e+20", stays as it is, and the "n" in the set keeps "inf" and
    // "nan" from gaining a ".0".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
}

std::string found_string(std::string_view value) { return "string " + base::debug_quote(value); }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t found, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", found, expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
    return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string struct_expected(std::string_view record) { return fmt::format("struct {}", record); }
std::string struct_with_elements(std::string_view record, std::size_t fields) {
    // Only a count of 1 drops the plural: 1 gives "1 element", 0 gives "0 elements".
    return fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s");
}

} // namespace quillmark::plugin::records
