// What an unquoted YAML scalar means: the boolean, integer and float spellings the typed readers
// accept, and the description of a node that a refusal names as what it met.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/yaml/yaml_tree.h"

namespace quillmark::config::yaml {

// true, True, TRUE, false, False, FALSE.
std::optional<bool> parse_plain_bool(std::string_view text);

// An integer spelling: an optional sign, then decimal digits, or 0x and hexadecimal digits, 0o
// and octal digits, or 0b and binary digits.
struct PlainInteger {
    bool negative = false;
    bool overflow = false;   // the magnitude does not fit in 64 bits
    uint64_t magnitude = 0;
    std::string digits;      // the number as written, without a plus sign (for messages)
};
std::optional<PlainInteger> parse_plain_integer(std::string_view text);

// A float spelling: an optional sign, decimal digits with an optional fraction and exponent, or
// .inf, .Inf, .INF (signed or not), .nan, .NaN, .NAN. Finite spellings that overflow are not
// floats.
std::optional<double> parse_plain_float(std::string_view text);

// The node as a refusal names it: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"yes\"", "sequence" or "map".
std::string describe_node(const Node& node);

} // namespace quillmark::config::yaml
