// Value parsers of the command line.
#include "cli/args/args_values.h"

#include "base/text/ascii.h"
#include "base/utf8/utf8.h"

#include <fmt/format.h>

#include <limits>

namespace quillmark::cli::args {
namespace {


// Turns raw argument text into the Value alternative that the argument's kind calls for.
// convert_value switches on the kind and hands integers to convert_integer, which sets the limit
// for parse_unsigned, and choices to match_choice. Failures are built as UsageError and wrapped by
// as_error so that they travel through base::Result; usage_error_of unwraps them at the other end.
// Text that may not be UTF-8 goes through a lossy conversion before it enters a message.
base::Result<Value> convert_integer(const ArgSpec& arg, std::string_view raw, std::uint64_t max) {
    auto parsed = parse_unsigned(raw, max);
    if (const auto* error = std::get_if<IntegerError>(&parsed))
        return as_error(invalid_value(base::utf8::lossy(raw), display_name(arg), integer_error_reason(*error)));
    const std::uint64_t number = std::get<std::uint64_t>(parsed);
    // The narrowing loses nothing, because convert_value passes the 32-bit maximum as the limit
    // for this kind.
    if (arg.kind == ValueKind::U32) return Value(static_cast<std::uint32_t>(number));
    return Value(number);
}

} // namespace

std::variant<std::uint64_t, IntegerError> parse_unsigned(std::string_view text, std::uint64_t max) {
    // Empty text has its own reason, while a lone "+" counts as an invalid digit.
    if (text.empty()) return IntegerError::Empty;
    std::string_view digits = text;
    if (digits.front() == '+') {
        if (digits.size() == 1) return IntegerError::InvalidDigit;
        digits.remove_prefix(1);
    }
    std::uint64_t value = 0;
    // The first problem from the left decides the error: with a 32-bit limit, "99999999999x" is
    // too large, since the limit is passed before the "x" is reached.
    for (char c : digits) {
        if (c < '0' || c > '9') return IntegerError::InvalidDigit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so value never wraps. With max 4294967295 and value
        // 429496729, a digit 5 still fits, but a 6 fails because 4294967290 exceeds 4294967289.
        if (value > max / 10 || value * 10 > max - digit) return IntegerError::TooLarge;
        value = value * 10 + digit;
    }
    return value;
}

std::string_view integer_error_reason(IntegerError error) {
    switch (error) {
    case IntegerError::Empty: return "cannot parse integer from empty string";
    case IntegerError::InvalidDigit: return "invalid digit found in string";
    case IntegerError::TooLarge: return "number too large to fit in target type";
    }
    return "invalid digit found in string";
}

base::Result<std::size_t> match_choice(const ArgSpec& arg, std::string_view raw) {
    // Invalid UTF-8 skips the comparison and ends in the same error as an unknown name.
    if (base::utf8::is_valid(raw)) {
        for (std::size_t i = 0; i < arg.choices.size(); ++i) {
            // Case folding covers ASCII letters only; other bytes must be equal even with
            // ignore_case.
            const bool equal = arg.ignore_case ? base::ascii_iequals(raw, arg.choices[i]) : raw == arg.choices[i];
            if (equal) return i;
        }
    }
    return as_error(invalid_choice(base::utf8::lossy(raw), display_name(arg), fmt::format("{}", fmt::join(arg.choices, ", "))));
}

base::Result<Value> convert_value(const ArgSpec& arg, std::string_view raw) {
    switch (arg.kind) {
    // The raw text is ignored: a flag that reaches this point is true.
    case ValueKind::Flag: return Value(true);
    case ValueKind::Path:
        // Paths are bytes on this platform: any non-empty text names a file, UTF-8 or not.
        if (raw.empty()) return as_error(empty_value(display_name(arg)));
        return Value(std::filesystem::path(std::string(raw)));
    case ValueKind::String:
        if (!base::utf8::is_valid(raw))
            return as_error(invalid_value(base::utf8::lossy(raw), display_name(arg), "the value is not valid UTF-8"));
        return Value(std::string(raw));
    case ValueKind::Choice: {
        const std::size_t index = QM_TRY(match_choice(arg, raw));
        return Value(arg.choices[index]);
    }
    case ValueKind::U32: return convert_integer(arg, raw, std::numeric_limits<std::uint32_t>::max());
    case ValueKind::U64: return convert_integer(arg, raw, std::numeric_limits<std::uint64_t>::max());
    }
    // Reached only when the kind matches none of the cases above, which is a mistake in the
    // argument description and not in what the user typed.
    return as_error(UsageError{UsageErrorKind::Internal, "unknown value type of '" + arg.id + "'", {}});
}

UsageError usage_error_of(const base::Error& error) {
    // An error that as_error wrapped comes back unchanged. Another error keeps only its message
    // and gets an empty usage text, which parse_command_line fills in for both.
    if (const auto* usage = error.find<UsageError>()) return *usage;
    return UsageError{UsageErrorKind::Internal, error.message(), {}};
}

base::Error as_error(UsageError error) { return base::Error::typed(std::move(error)); }

} // namespace quillmark::cli::args
