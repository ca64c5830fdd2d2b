// UTF-8 checks and lossy conversion, so text from files, peers and the command line can be
// shown or stored without failing on bad bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmark::base::utf8 {

bool is_valid(std::string_view bytes);

// Offset of the first invalid sequence, or npos when the text is valid.
size_t first_invalid(std::string_view bytes);

// Each maximal invalid subsequence becomes U+FFFD, as WHATWG and most decoders do.
std::string lossy(std::string_view bytes);

// One character: its scalar value and the bytes it takes; `length` 0 when the bytes there are
// not a well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The character that starts at `pos`.
Decoded decode_at(std::string_view bytes, std::size_t pos);

// The character that ends just before `end`.
Decoded decode_before(std::string_view bytes, std::size_t end);

// Appends the UTF-8 form of `code_point`, which the caller has checked is a scalar value (at
// most U+10FFFF, no surrogate); inline, as JSON string decoding calls it per escape.
inline void append(std::string& out, char32_t code_point) {
    const auto put = [&out](char32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

} // namespace quillmark::base::utf8
