// The one-line texts a failed record decode reports, shared by the JSON records of the plug-in
// protocol and the TOML records of manifests: "invalid type: {}, expected {}" and its kin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::plugin::records {

// Found parts, describing the offending value.
std::string found_boolean(bool value);
std::string found_integer(std::int64_t value);
std::string found_unsigned(std::uint64_t value);
// The shortest text that reads back as the same double, always with a decimal point or an
// exponent: "floating point `3.0`".
std::string found_float(double value);
// The string between double quotes with escapes: "string \"x\"".
std::string found_string(std::string_view value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown field `k`, expected {}" with the keys listed as one_of() words them.
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
// "unknown variant `v`, expected {}".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" for none.
std::string one_of(std::span<const std::string_view> names);

// "struct Name" and, for the positional form, "struct Name with N elements".
std::string struct_expected(std::string_view record);
std::string struct_with_elements(std::string_view record, std::size_t fields);

} // namespace quillmark::plugin::records
