// Spellings of unquoted YAML scalars, as the typed readers and their refusals interpret them.
#include "config/yaml/yaml_scalar.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <locale.h>

#include "base/ids/hex.h"
#include "base/json/json.h"

namespace quillmark::config::yaml {
namespace {

// A digit at or above the base is refused, so '9' gives -1 in base 8; callers only test for a
// negative result.
int digit_value(char c, int base) {
    const int v = base::hex_digit_value(c);
    return v < base ? v : -1;
}

bool is_digits(std::string_view s) {
    // Refusing empty text is what makes is_decimal_float turn down an exponent without digits,
    // such as "1e" or "1e+".
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The decimal float grammar: digits with an optional fraction, or a bare fraction, then an
// optional exponent; no sign.
bool is_decimal_float(std::string_view s) {
    size_t i = 0;
    size_t int_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    }
    // Either side of the point may be empty, so "1." and ".5" pass while a lone "." does not.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!is_digits(s.substr(i))) return false;
        return true;
    }
    return i == s.size();
}

// Plain strtod follows the process locale, where a decimal comma would make "1.5" stop at 1. The C
// locale object is created on the first call and kept for later ones.
double strtod_c(const std::string& text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

} // namespace

std::optional<bool> parse_plain_bool(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    return std::nullopt;
}

std::optional<PlainInteger> parse_plain_integer(std::string_view text) {
    PlainInteger out;
    std::string_view rest = text;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        out.negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    // A lone "0" stays decimal; a bare prefix such as "0x" leaves nothing to read and is refused
    // below.
    if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
        base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
        rest.remove_prefix(2);
    }
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        int v = digit_value(c, base);
        if (v < 0) return std::nullopt;
        // Tests before multiplying, since the product could wrap unnoticed. For
        // 18446744073709551616 the last step has magnitude 1844674407370955161 and v 6; the bound
        // is 1844674407370955160, so it overflows, while a final 5 still fits.
        if (out.magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(v)) / base)
            out.overflow = true;
        out.magnitude = out.magnitude * base + static_cast<uint64_t>(v);
    }
    // The magnitude has wrapped by now, so it is cleared and the digits come from the source text
    // instead.
    if (out.overflow) {
        out.magnitude = 0;
        out.digits = std::string(text.substr(text[0] == '+' ? 1 : 0));
        return out;
    }
    // In range, the digits are rebuilt in decimal: "-0x1F" gives "-31".
    if (out.negative) out.digits = "-";
    out.digits += std::to_string(out.magnitude);
    return out;
}

std::optional<double> parse_plain_float(std::string_view text) {
    std::string_view unsigned_part = text;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        unsigned_part = text.substr(1);
    }
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Compares the whole text, so a signed NaN such as "-.nan" is not a float.
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    // The grammar check comes first because strtod also accepts "inf", "nan" and hexadecimal
    // floats.
    if (!is_decimal_float(unsigned_part)) return std::nullopt;
    double value = strtod_c(std::string(unsigned_part));
    // "1e400" becomes infinity here and is refused, so describe_node shows it as a string.
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string describe_node(const Node& node) {
    if (node.is_sequence()) return "sequence";
    if (node.is_mapping()) return "map";
    if (node.is_plain_scalar()) {
        if (node.is_null()) return "unit value";
        if (auto b = parse_plain_bool(node.text)) return fmt::format("boolean `{}`", *b ? "true" : "false");
        // Must precede the float test, which accepts "5" too.
        if (auto i = parse_plain_integer(node.text)) return fmt::format("integer `{}`", i->digits);
        if (auto f = parse_plain_float(node.text)) {
            if (std::isnan(*f)) return "floating point `NaN`";
            std::string shown = fmt::format("{}", *f);
            // Keeps a whole float distinct from an integer: "1e3" formats as "1000" and is shown
            // as "1000.0". Infinity is left without the suffix.
            if (std::isfinite(*f) && shown.find_first_of(".e") == std::string::npos) shown += ".0";
            return fmt::format("floating point `{}`", shown);
        }
    }
    return "string " + base::debug_quote(node.text);
}

} // namespace quillmark::config::yaml
