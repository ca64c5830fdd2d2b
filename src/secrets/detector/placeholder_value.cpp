// The placeholder shapes of keyword credential values.
#include "secrets/detector/placeholder_value.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text/ascii.h"

namespace quillmark::secrets {
namespace {

// The keywords of the keyword row, spelled without separators, and the name its values are
// most often confused with.
constexpr std::array<std::string_view, 7> kKeywordNames = {"password", "passwd",   "secret",  "token",
                                                           "secrettoken", "apikey", "username"};

constexpr std::array<std::string_view, 8> kPlaceholderWords = {"changeme", "example",  "dummy", "fake",
                                                               "placeholder", "redacted", "none", "null"};

struct Template {
    std::string_view open;
    std::string_view close;
};

constexpr std::array<Template, 4> kTemplates = {{{"<", ">"}, {"${", "}"}, {"{{", "}}"}, {"%(", ")s"}}};

// Measured with separators still in; secrettoken has 11 letters, which leaves room for five.
constexpr std::size_t kLongestKeywordSpelling = 16;

// The folded value must equal a keyword whole: `Secret_Token` becomes secrettoken and matches,
// `password1` does not.
bool names_a_keyword(std::string_view value) {
    if (value.size() > kLongestKeywordSpelling) return false;
    std::string bare;
    for (char c : value)
        if (c != '_' && c != '-') bare += base::ascii_lower(c);
    return std::find(kKeywordNames.begin(), kKeywordNames.end(), bare) != kKeywordNames.end();
}

// The strict length test demands at least one byte inside and keeps the two marks from
// overlapping: `<>` fails, `${x}` passes with 4 > 3.
bool is_template(std::string_view value) {
    return std::any_of(kTemplates.begin(), kTemplates.end(), [&](const Template& t) {
        return value.size() > t.open.size() + t.close.size() && value.starts_with(t.open) && value.ends_with(t.close);
    });
}

// front() needs a non-empty value, so the empty test must come first; a single character counts as
// repeated.
bool one_repeated_character(std::string_view value) {
    return !value.empty() && value.find_first_not_of(value.front()) == std::string_view::npos;
}

// Compares the value as a whole, so `example` matches and `example1` does not.
bool is_placeholder_word(std::string_view value) {
    return std::any_of(kPlaceholderWords.begin(), kPlaceholderWords.end(),
                       [&](std::string_view word) { return base::ascii_iequals(value, word); });
}

} // namespace

// One matching shape is enough; an empty value fails all four tests and is not a placeholder.
bool is_placeholder_value(std::string_view value) {
    return names_a_keyword(value) || is_template(value) || one_repeated_character(value) || is_placeholder_word(value);
}

} // namespace quillmark::secrets
