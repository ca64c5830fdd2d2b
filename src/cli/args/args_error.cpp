// Wording and layout of the parser's usage errors.
#include "cli/args/args_error.h"

#include <fmt/format.h>

namespace quillmark::cli::args {
namespace {

// Leaves `usage` empty, so the error renders without a usage paragraph until that field is set.
UsageError make(UsageErrorKind kind, std::string text) { return UsageError{kind, std::move(text), {}}; }

// Gives empty text when there is no similar name, so builders can append the result without a
// check. Otherwise it brings its own blank line to stand apart from the message.
std::string tip(std::string_view what, const std::optional<std::string>& similar) {
    if (!similar) return "";
    return fmt::format("\n\n  tip: a similar {} exists: '{}'", what, *similar);
}

} // namespace

// Each part ends its own line and the later ones begin with a newline, which puts one blank line
// between them whether or not the usage is there. `text` must therefore not end in a newline
// itself.
std::string render_usage_error(const UsageError& error) {
    std::string out = "error: " + error.text + "\n";
    if (!error.usage.empty()) out += "\nUsage: " + error.usage + "\n";
    out += "\nFor more information, try '--help'.\n";
    return out;
}

UsageError unknown_argument(std::string_view shown, const std::optional<std::string>& similar) {
    return make(UsageErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", shown) +
                                                     tip("argument", similar));
}

UsageError unexpected_flag_value(std::string_view value, std::string_view flag) {
    return make(UsageErrorKind::UnexpectedValue,
                fmt::format("unexpected value '{}' for '{}' found; no more were expected", value, flag));
}

// With the name "bakup" and the similar name "backup", the message is followed by "tip: a similar
// subcommand exists: 'backup'".
UsageError unrecognized_subcommand(std::string_view name, const std::optional<std::string>& similar) {
    return make(UsageErrorKind::UnrecognizedSubcommand,
                fmt::format("unrecognized subcommand '{}'", name) + tip("subcommand", similar));
}

UsageError used_multiple_times(std::string_view arg) {
    return make(UsageErrorKind::UsedMultipleTimes, fmt::format("the argument '{}' cannot be used multiple times", arg));
}

UsageError conflict(std::string_view arg, std::string_view other) {
    return make(UsageErrorKind::ArgumentConflict, fmt::format("the argument '{}' cannot be used with '{}'", arg, other));
}

UsageError empty_value(std::string_view arg) {
    return make(UsageErrorKind::EmptyValue, fmt::format("a value is required for '{}' but none was supplied", arg));
}

UsageError invalid_value(std::string_view value, std::string_view arg, std::string_view reason) {
    return make(UsageErrorKind::InvalidValue, fmt::format("invalid value '{}' for '{}': {}", value, arg, reason));
}

// `possible` is inserted as one finished list, so the caller joins the choices. The kind is the
// same InvalidValue that invalid_value gives, and only the text tells the two apart.
UsageError invalid_choice(std::string_view value, std::string_view arg, const std::string& possible) {
    return make(UsageErrorKind::InvalidValue,
                fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, arg, possible));
}

} // namespace quillmark::cli::args
