// Finding the runs that the entropy candidates can match: maximal runs of base64 characters at
// least as long as the shortest candidate, and the hex runs inside them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

namespace detail {

struct ByteClasses {
    std::array<bool, 256> base64{};
    std::array<bool, 256> hex{};
};

constexpr ByteClasses make_byte_classes() {
    ByteClasses classes;
    for (int c = 0; c < 256; ++c) {
        bool digit = c >= '0' && c <= '9';
        bool upper = c >= 'A' && c <= 'Z';
        bool lower = c >= 'a' && c <= 'z';
        classes.base64[c] = digit || upper || lower || c == '+' || c == '/';
        classes.hex[c] = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }
    return classes;
}

inline constexpr ByteClasses kByteClasses = make_byte_classes();

inline bool is_base64_byte(char c) { return kByteClasses.base64[static_cast<unsigned char>(c)]; }
inline bool is_hex_byte(char c) { return kByteClasses.hex[static_cast<unsigned char>(c)]; }

} // namespace detail

struct ByteRun {
    std::size_t start;
    std::size_t end;
};

// Every maximal run of [A-Za-z0-9+/] of at least `min_len` bytes (at least 1), in text order.
// Blocks of 64 bytes without such a run are passed over with one classification each.
std::vector<ByteRun> base64_runs(std::string_view text, std::size_t min_len);

// Calls visit(start, end) for every maximal run of hex digits of at least `min_len` bytes inside
// [from, to).
template <class Visit>
void for_each_hex_run(std::string_view text, std::size_t from, std::size_t to, std::size_t min_len, Visit&& visit) {
    std::size_t i = from;
    while (i < to) {
        if (!detail::is_hex_byte(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < to && detail::is_hex_byte(text[end])) ++end;
        if (end - i >= min_len) visit(i, end);
        i = end;
    }
}

} // namespace quillmark::secrets
