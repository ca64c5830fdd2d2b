// Checking one place where a keyword may begin, for the keyword prefilter: the character before
// it, the keyword's spelling and what follows, all judged on ASCII (anything else is left to the
// anchored match).
#include "secrets/detector/keyword_check.h"

#include <cstdint>
#include <span>

#include "base/utf8/utf8.h"

namespace quillmark::secrets {
namespace {

unsigned char lower(unsigned char c) { return c | 0x20; } // exact for letters, which are all we compare


// The first three characters of a keyword: pa(s|ſ), sec or ſe, to(k|K), api. A long s or Kelvin
// sign is recognised by its first bytes only; assignment_may_follow spells it out.
bool keyword_prefix_at(std::string_view text, std::size_t i) {
    if (i + 1 >= text.size()) return false;
    unsigned char c0 = byte_at(text, i), c1 = byte_at(text, i + 1);
    if (i + 2 >= text.size()) return false;
    unsigned char l0 = lower(c0), l1 = lower(c1), c2 = byte_at(text, i + 2), l2 = lower(c2);
    if (c0 == kLongS0 && c1 == kLongS1) return l2 == 'e';
    if (l0 == 'p' && l1 == 'a') return l2 == 's' || c2 == kLongS0;
    if (l0 == 's' && l1 == 'e') return l2 == 'c';
    if (l0 == 't' && l1 == 'o') return l2 == 'k' || c2 == kKelvin0;
    return l0 == 'a' && l1 == 'p' && l2 == 'i';
}

// Whether one of the keywords at `k` can be followed by optional white space and an assignment
// sign. Only ASCII is judged here: at the first byte that is not ASCII the answer is yes, and
// the anchored match decides (a long s, a Kelvin sign or Unicode white space may be there).
bool assignment_may_follow(std::string_view text, std::size_t k) {
    static constexpr std::string_view kPass[] = {"password", "passwd"};
    static constexpr std::string_view kSecret[] = {"secrettoken", "secret_token", "secret-token", "secret"};
    static constexpr std::string_view kToken[] = {"token"};
    static constexpr std::string_view kApi[] = {"apikey", "api_key", "api-key"};
    std::span<const std::string_view> keywords;
    switch (byte_at(text, k) == kLongS0 ? 's' : lower(byte_at(text, k))) {
    case 'p': keywords = kPass; break;
    case 's': keywords = kSecret; break;
    case 't': keywords = kToken; break;
    case 'a': keywords = kApi; break;
    default: return false;
    }
    for (std::string_view keyword : keywords) {
        std::size_t i = k;
        bool spelled = true;
        for (char want : keyword) {
            if (i >= text.size()) {
                spelled = false;
                break;
            }
            unsigned char c = byte_at(text, i);
            // Only s and k have spellings beyond ASCII: a long s (C5 BF), a Kelvin sign (E2 84 AA).
            if (c >= 0x80) {
                if (want == 's' && c == kLongS0 && byte_at(text, i + 1) == kLongS1) {
                    i += 2;
                    continue;
                }
                if (want == 'k' && c == kKelvin0 && byte_at(text, i + 1) == 0x84 && byte_at(text, i + 2) == 0xAA) {
                    i += 3;
                    continue;
                }
                spelled = false;
                break;
            }
            bool letter = want >= 'a' && want <= 'z';
            if (letter ? lower(c) != static_cast<unsigned char>(want) : c != static_cast<unsigned char>(want)) {
                spelled = false;
                break;
            }
            ++i;
        }
        if (!spelled) continue;
        for (; i < text.size(); ++i) {
            unsigned char c = byte_at(text, i);
            if (c >= 0x80 || c == '=' || c == ':') return true;
            // Every control byte is taken as possible white space: a superset is safe here.
            if (c > ' ') break;
        }
    }
    return false;
}

bool ascii_word_or_hyphen(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

void add_start(std::vector<std::size_t>& starts, std::size_t s) {
    if (starts.empty() || starts.back() < s) starts.push_back(s);
}

} // namespace

void consider_keyword_at(std::string_view text, std::size_t k, std::vector<std::size_t>& starts) {
    // The character before the keyword is the cheapest test: inside a word there is no match.
    std::size_t start = 0;
    if (k > 0) {
        unsigned char before = byte_at(text, k - 1);
        std::size_t len = before < 0x80 ? (ascii_word_or_hyphen(before) ? 0 : 1) : base::utf8::decode_before(text, k).length;
        if (len == 0) return;
        start = k - len;
    }
    if (!keyword_prefix_at(text, k) || !assignment_may_follow(text, k)) return;
    add_start(starts, start);
}

} // namespace quillmark::secrets
