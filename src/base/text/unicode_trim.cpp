// Unicode white-space trimming over UTF-8 bytes.
#include "base/text/unicode_trim.h"

#include <cstdint>

#include "base/utf8/utf8.h"

namespace quillmark::base {
namespace {

// U+200B (zero width space) and U+FEFF lack the White_Space property, so they count as text here.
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

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, begin);
        // A length of 0 ends the trim, so undecodable bytes stay; going on would also never
        // advance.
        if (c.length == 0 || !is_white_space(c.code_point)) break;
        begin += c.length;
    }
    size_t end = text.size();
    while (end > begin) {
        const utf8::Decoded c = utf8::decode_before(text, end);
        // The second test keeps a character decoded backwards from reaching into what the first
        // loop already trimmed.
        if (c.length == 0 || end - c.length < begin || !is_white_space(c.code_point)) break;
        end -= c.length;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

} // namespace quillmark::base

namespace quillmark::base {

// The words are views into the given text, which must outlive them.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, pos);
        if (c.length == 0) {
            // An undecodable byte is stepped over without moving start, so it stays part of its
            // word.
            ++pos;
            continue;
        }
        if (is_white_space(c.code_point)) {
            // Nothing lies between two adjacent blanks, so no word is added there: in "a  b" the
            // second blank finds pos equal to start.
            if (pos > start) words.push_back(text.substr(start, pos - start));
            start = pos + c.length;
        }
        pos += c.length;
    }
    if (text.size() > start) words.push_back(text.substr(start));
    return words;
}

} // namespace quillmark::base
