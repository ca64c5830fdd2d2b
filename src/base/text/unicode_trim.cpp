// Unicode white-space trimming over UTF-8 bytes.
#include "base/text/unicode_trim.h"

#include <cstdint>

namespace quillmark::base {
namespace {

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Decodes the character at `pos`; returns its length, or 0 when the bytes there are not a
// well-formed sequence.
size_t decode_at(std::string_view s, size_t pos, char32_t& out) {
    unsigned char b0 = byte_at(s, pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) return 0;
    char32_t c = b0 & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        unsigned char b = byte_at(s, pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

// The start of the character that ends at `end` (exclusive), or `end` when none is well formed.
size_t previous_start(std::string_view s, size_t end) {
    size_t start = end;
    for (size_t n = 0; n < 4 && start > 0; ++n) {
        --start;
        if ((byte_at(s, start) & 0xC0) != 0x80) return start;
    }
    return end;
}

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previous_start(text, end);
        if (start == end || start < begin) break;
        char32_t c = 0;
        if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

} // namespace quillmark::base

namespace quillmark::base {

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        size_t len = decode_at(text, pos, c);
        if (len == 0) {
            ++pos;
            continue;
        }
        if (is_white_space(c)) {
            if (pos > start) words.push_back(text.substr(start, pos - start));
            start = pos + len;
        }
        pos += len;
    }
    if (text.size() > start) words.push_back(text.substr(start));
    return words;
}

} // namespace quillmark::base
