// The keyword prefilter: a 16-byte-wide search for the first three characters of a keyword.
#include "secrets/keyword_starts.h"

#include <cstdint>
#include <cstring>

namespace quillmark::secrets {
namespace {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

unsigned char at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }
unsigned char lower(unsigned char c) { return c | 0x20; } // exact for letters, which are all we compare

constexpr unsigned char kLongS0 = 0xC5, kLongS1 = 0xBF; // U+017F, which matches s without case
constexpr unsigned char kKelvin0 = 0xE2;                 // U+212A, which matches k without case

// The first three characters of a keyword: pa(s|ſ), (s|ſ)ec, to(k|K), api. A long s or Kelvin
// sign is recognised by its first bytes only; the anchored match checks the rest.
bool keyword_prefix_at(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return false;
    unsigned char c0 = at(text, i), c1 = at(text, i + 1);
    if (c0 == kLongS0 && c1 == kLongS1) return true;
    if (i + 2 >= text.size()) return false;
    unsigned char l0 = lower(c0), l1 = lower(c1), c2 = at(text, i + 2), l2 = lower(c2);
    if (l0 == 'p' && l1 == 'a') return l2 == 's' || c2 == kLongS0;
    if (l0 == 's' && l1 == 'e') return l2 == 'c';
    if (l0 == 't' && l1 == 'o') return l2 == 'k' || c2 == kKelvin0;
    return l0 == 'a' && l1 == 'p' && l2 == 'i';
}

// Length of the valid UTF-8 character that ends just before `end`, or 0 when the bytes there
// are not one.
std::size_t char_before(std::string_view text, std::size_t end) {
    std::size_t len = 1;
    while (len <= 4 && len <= end && (at(text, end - len) & 0xC0) == 0x80) ++len;
    if (len > 4 || len > end) return 0;
    unsigned char lead = at(text, end - len);
    std::size_t expected = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                           : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (expected != len) return 0;
    std::uint32_t c = lead & (0x7F >> len);
    if (len == 1) c = lead;
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (at(text, end - len + k) & 0x3F);
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

bool ascii_word_or_hyphen(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

void add_start(std::vector<std::size_t>& starts, std::size_t s) {
    if (starts.empty() || starts.back() < s) starts.push_back(s);
}

void consider(std::string_view text, std::size_t k, std::vector<std::size_t>& starts) {
    if (!keyword_prefix_at(text, k)) return;
    if (k == 0) {
        add_start(starts, 0);
        return;
    }
    unsigned char before = at(text, k - 1);
    if (before < 0x80) {
        if (!ascii_word_or_hyphen(before)) add_start(starts, k - 1);
        return;
    }
    std::size_t len = char_before(text, k);
    if (len != 0) add_start(starts, k - len);
}

Bytes16 load(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Non-zero lanes where a keyword prefix may begin.
Bytes16 prefix_lanes(const char* p) {
    Bytes16 c0 = load(p), c1 = load(p + 1), c2 = load(p + 2);
    Bytes16 l0 = c0 | 0x20, l1 = c1 | 0x20, l2 = c2 | 0x20;
    auto pas = (l0 == 'p') & (l1 == 'a') & ((l2 == 's') | (c2 == kLongS0));
    auto sec = (l0 == 's') & (l1 == 'e') & (l2 == 'c');
    auto tok = (l0 == 't') & (l1 == 'o') & ((l2 == 'k') | (c2 == kKelvin0));
    auto api = (l0 == 'a') & (l1 == 'p') & (l2 == 'i');
    auto long_s = (c0 == kLongS0) & (c1 == kLongS1);
    auto m = pas | sec | tok | api | long_s;
    return reinterpret_cast<Bytes16>(m);
}

} // namespace

std::vector<std::size_t> keyword_match_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 18 <= n; i += 16) {
        Bytes16 lanes = prefix_lanes(text.data() + i);
        std::uint64_t halves[2];
        std::memcpy(halves, &lanes, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        for (std::size_t lane = 0; lane < 16; ++lane)
            if (lanes[lane] != 0) consider(text, i + lane, starts);
    }
    for (; i < n; ++i) consider(text, i, starts);
    return starts;
}

} // namespace quillmark::secrets
