// Shell words in the commands that agent settings run: quoting one, and reading the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::agents {

// `text` in single quotes, each quote in it written as '\''.
std::string single_quoted(std::string_view text);

// `text` as one shell word: as it is when every character is one the shell takes literally,
// else single-quoted.
std::string shell_word(std::string_view text);

// The first word of a shell command as the shell reads it (quotes and backslashes honoured),
// with the rest of the command after it; nothing for a command with no word or an unclosed
// quote.
struct LeadingWord {
    std::string word;
    std::string_view rest;
};
std::optional<LeadingWord> leading_shell_word(std::string_view command);

} // namespace quillmark::agents
