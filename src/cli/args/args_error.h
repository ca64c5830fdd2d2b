// Usage errors of the command-line parser: what went wrong, in the parser's words, and the usage
// line of the command it happened in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::cli::args {

enum class UsageErrorKind {
    UnknownArgument,        // an option or positional the command does not take
    UnexpectedValue,        // a value joined to a flag
    UnrecognizedSubcommand, // a subcommand name the command does not have
    MissingSubcommand,      // a command that needs a subcommand got none
    MissingRequired,        // required arguments (or an argument's requirement) absent
    ArgumentConflict,       // two arguments that exclude each other
    UsedMultipleTimes,      // a single-occurrence argument given again
    InvalidValue,           // a value of the wrong form
    EmptyValue,             // no value, or an empty one where text is needed
    Internal,               // description and extraction disagree (a program defect)
};

struct UsageError {
    UsageErrorKind kind = UsageErrorKind::Internal;
    std::string text;  // the message after "error: "; may span lines
    std::string usage; // "quillmark db backup [OPTIONS] <OUTPUT>"; empty when not yet known

    std::string message() const { return text; }
};

// The full report for standard error: the message, the usage line and the pointer to help.
std::string render_usage_error(const UsageError& error);

// Message builders, so every path of the parser words a case the same way.
// With a similar name, the report adds a tip naming it ("a similar argument exists: '--json'").
UsageError unknown_argument(std::string_view shown, const std::optional<std::string>& similar = std::nullopt);
UsageError unexpected_flag_value(std::string_view value, std::string_view flag);
UsageError unrecognized_subcommand(std::string_view name, const std::optional<std::string>& similar = std::nullopt);
UsageError used_multiple_times(std::string_view arg);
UsageError conflict(std::string_view arg, std::string_view other);
UsageError empty_value(std::string_view arg);
UsageError invalid_value(std::string_view value, std::string_view arg, std::string_view reason);
UsageError invalid_choice(std::string_view value, std::string_view arg, const std::string& possible);

} // namespace quillmark::cli::args
