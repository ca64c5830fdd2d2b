// Quoting and reading shell words.
#include "agents/registration/shell_words.h"

namespace quillmark::agents {
namespace {

// This works as an allow list: a character missing from it, such as =, ~ or a byte of a multi-byte
// UTF-8 sequence, merely makes shell_word quote the text.
bool literal_in_shell(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
}

bool ends_word(char c) { return std::string_view(" \t\n;&|").find(c) != std::string_view::npos; }

} // namespace

std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoted run is closed, an escaped
        // quote added and a new run opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string shell_word(std::string_view text) {
    // Empty text counts as not literal and comes out as '', since otherwise the word would vanish
    // from the command.
    bool literal = !text.empty();
    for (char c : text) literal = literal && literal_in_shell(c);
    return literal ? std::string(text) : single_quoted(text);
}

std::optional<LeadingWord> leading_shell_word(std::string_view command) {
    std::size_t at = command.find_first_not_of(" \t");
    if (at == std::string_view::npos) return std::nullopt;
    std::string word;
    char quote = 0;
    for (; at < command.size(); ++at) {
        const char c = command[at];
        // A backslash that is the very last character has nothing to escape and is kept as an
        // ordinary character.
        const bool escapable = at + 1 < command.size();
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else word += c;
        } else if (quote == '"') {
            // Inside double quotes a backslash escapes only these.
            if (c == '"') quote = 0;
            else if (c == '\\' && escapable && std::string_view("\"\\$`").find(command[at + 1]) != std::string_view::npos)
                word += command[++at];
            else word += c;
        } else if (c == '\'' || c == '"') {
            // Quotes switch the mode without ending the word, so a"b c"d reads as the one word ab
            // cd.
            quote = c;
        } else if (c == '\\' && escapable) {
            word += command[++at];
        } else if (ends_word(c)) {
            break;
        } else {
            word += c;
        }
    }
    if (quote != 0) return std::nullopt;
    // The rest still begins with the character that ended the word, or is empty at the end of the
    // command. It is a view into the caller's text and must not outlive it.
    return LeadingWord{std::move(word), command.substr(at)};
}

} // namespace quillmark::agents
