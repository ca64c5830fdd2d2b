// Reading back from a value to the name it is bound to.
#include "secrets/detector/credential_names.h"

#include <array>
#include <string>

#include "base/text/ascii.h"
#include "secrets/detector/text_bytes.h"

namespace quillmark::secrets {
namespace {

// Walks backwards from a value's offset to the text in front of it and judges whether that text
// speaks of a credential. bound_name requires = or : in between and returns a slice of the
// caller's text, valid only as long as that text; credential_word_before requires only blanks and
// hands its word to is_credential_name. Both expect floor <= value_start <= text.size() and read
// nothing before floor.
bool bound_name_byte(char c) {
    return base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '_' || c == '-' || c == '.';
}

// Longer names are not names anyone binds a credential to; the cap keeps the reading short.
constexpr std::size_t kLongestName = 128;

constexpr std::array<std::string_view, 7> kCredentialWords = {"password", "passwd",     "passphrase", "secret",
                                                              "token",    "credential", "auth"};

} // namespace

std::string_view bound_name(std::string_view text, std::size_t value_start, std::size_t floor, bool cross_lines) {
    std::size_t i = value_start;
    auto skip_blanks = [&] {
        while (i > floor) {
            const char c = text[i - 1];
            if (!is_blank(c) && !(cross_lines && (c == '\n' || c == '('))) break;
            --i;
        }
    };
    skip_blanks();
    if (i == floor) return {};
    const char sign = text[i - 1];
    if (sign != '=' && sign != ':') return {};
    --i;
    // `name := v` needs this extra step back: the colon is no name byte, so the name would
    // otherwise come out empty.
    if (sign == '=' && i > floor) {
        const char before = text[i - 1];
        if (before == '=' || before == '!' || before == '<' || before == '>') return {};
        // An augmented or walrus assignment still binds the name before it.
        if (before == ':' || before == '+' || before == '|') --i;
    }
    skip_blanks();
    // For `cfg["password"] = ` the bracket and closing quote go first; the opening quote then
    // stops the run at password.
    if (i > floor && text[i - 1] == ']') --i;
    if (i > floor && is_quote(text[i - 1])) --i;
    const std::size_t end = i;
    while (i > floor && end - i < kLongestName && bound_name_byte(text[i - 1])) --i;
    const std::string_view name = text.substr(i, end - i);
    if (sign != '=' || name.empty()) return name;
    // An annotated assignment binds the name before its annotation: `api_key: str = ...`.
    skip_blanks();
    if (i == floor || text[i - 1] != ':') return name;
    --i;
    skip_blanks();
    const std::size_t target_end = i;
    while (i > floor && target_end - i < kLongestName && bound_name_byte(text[i - 1])) --i;
    // In `"a": b = ` a quote stands before the colon, so no target is read and b stays the name.
    return i == target_end ? name : text.substr(i, target_end - i);
}

bool credential_word_before(std::string_view text, std::size_t value_start, std::size_t floor) {
    std::size_t i = value_start;
    while (i > floor && is_blank(text[i - 1])) --i;
    // At least one blank must separate the word from the value.
    if (i == value_start) return false;
    const std::size_t end = i;
    while (i > floor && end - i < kLongestName && bound_name_byte(text[i - 1])) --i;
    const std::string_view word = text.substr(i, end - i);
    return base::ascii_iequals(word, "bearer") || base::ascii_iequals(word, "basic") || is_credential_name(word);
}

bool is_credential_name(std::string_view name) {
    std::string bare;
    bare.reserve(name.size());
    for (char c : name)
        if (c != '_' && c != '-' && c != '.') bare += base::ascii_lower(c);
    // `api_key` folds to apikey and passes; `key_id` folds to keyid and fails, as key counts only
    // at the end. The words below count anywhere: `oauth2` passes through auth.
    if (bare.ends_with("key") || bare.ends_with("keys")) return true;
    for (std::string_view word : kCredentialWords)
        if (bare.find(word) != std::string::npos) return true;
    return false;
}

} // namespace quillmark::secrets
