// Refuses YAML input that is not UTF-8 or carries characters outside YAML's printable set.
#include "config/yaml/yaml_input_check.h"

#include "base/utf8/utf8.h"

namespace quillmark::config::yaml {
namespace {

bool allowed(char32_t c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x85) return true;
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xA0 && c <= 0xD7FF) return true;
    if (c >= 0xE000 && c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

// Decodes one character of valid UTF-8 at `i`, advancing `i`.
char32_t decode(std::string_view s, size_t& i) {
    const base::utf8::Decoded c = base::utf8::decode_at(s, i);
    i += c.length == 0 ? 1 : c.length;
    return c.code_point;
}

// The position of byte `offset`, lines and columns counted in characters from 1.
Mark mark_at(std::string_view s, size_t offset) {
    Mark mark{1, 1};
    for (size_t i = 0; i < offset && i < s.size();) {
        char32_t c = decode(s, i);
        if (c == '\n') {
            ++mark.line;
            mark.column = 1;
        } else {
            ++mark.column;
        }
    }
    return mark;
}

} // namespace

std::optional<YamlError> check_yaml_characters(std::string_view text) {
    size_t bad = base::utf8::first_invalid(text);
    if (bad != std::string_view::npos) {
        Mark mark = mark_at(text, bad);
        return YamlError{with_position("invalid UTF-8 in the input", mark), mark};
    }
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        if (!allowed(decode(text, i))) {
            Mark mark = mark_at(text, start);
            return YamlError{with_position("control characters are not allowed", mark), mark};
        }
    }
    return std::nullopt;
}

} // namespace quillmark::config::yaml
