// Turning one argument text into a typed value: flags, UTF-8 strings, paths, closed choices and
// decimal unsigned integers.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_error.h"
#include "cli/args/args_spec.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quillmark::cli::args {

// A stored value. A choice is kept as the name it matched, exactly as the description spells it.
using Value = std::variant<bool, std::string, std::filesystem::path, std::uint32_t, std::uint64_t>;

enum class IntegerError { Empty, InvalidDigit, TooLarge };

// Decimal digits with an optional leading '+', read left to right like the standard library of
// the language the help texts come from: no other base, no sign but '+', no wrapping.
std::variant<std::uint64_t, IntegerError> parse_unsigned(std::string_view text, std::uint64_t max);
std::string_view integer_error_reason(IntegerError error);

// The index of `raw` among the argument's choices, or the invalid-value error listing them.
base::Result<std::size_t> match_choice(const ArgSpec& arg, std::string_view raw);

// The typed value of `raw` for `arg` (which takes a value), or the usage error.
base::Result<Value> convert_value(const ArgSpec& arg, std::string_view raw);

// The usage error a failed Result carries; a plain error becomes an internal one.
UsageError usage_error_of(const base::Error& error);
base::Error as_error(UsageError error);

} // namespace quillmark::cli::args
