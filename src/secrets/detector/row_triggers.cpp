// The scalar test of one place where a non-keyword row of the detector table may match.
#include "secrets/detector/row_triggers.h"

#include <algorithm>

#include "secrets/detector/keyword_check.h"

namespace quillmark::secrets {
namespace {


bool ascii_word(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Byte by byte: the words are short, and a call to memcmp costs more than the comparison.
bool starts_with(std::string_view text, std::size_t i, std::string_view word) {
    if (i > text.size() || text.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (text[i + k] != word[k]) return false;
    return true;
}

// "secret" or "access" (without case) after "aws" and before the next ':', '=' or line feed,
// within the 32 characters the row allows (at most 4 bytes each). A byte that is not ASCII
// may be a long s or part of a character the row skips: it leaves the decision to the match.
bool aws_secret_words_follow(std::string_view text, std::size_t i) {
    const std::size_t end = std::min(text.size(), i + 3 + 32 * 4 + 6);
    for (std::size_t j = i + 3; j < end; ++j) {
        unsigned char c = byte_at(text, j);
        if (c == ':' || c == '=' || c == '\n') return false;
        if (c >= 0x80) return true;
        unsigned char l0 = c | 0x20, l1 = byte_at(text, j + 1) | 0x20, l2 = byte_at(text, j + 2) | 0x20;
        if ((l0 == 's' && l1 == 'e' && l2 == 'c') || (l0 == 'a' && l1 == 'c' && l2 == 'c')) return true;
    }
    return false;
}

} // namespace

unsigned triggers_at(std::string_view text, std::size_t i) {
    unsigned char c0 = byte_at(text, i), c1 = byte_at(text, i + 1), c2 = byte_at(text, i + 2), c3 = byte_at(text, i + 3);
    unsigned bits = 0;
    auto set = [&](RowTrigger t, bool on) { bits |= static_cast<unsigned>(on) << static_cast<unsigned>(t); };
    set(RowTrigger::AwsKeyId, starts_with(text, i, "AKIA") || starts_with(text, i, "ASIA"));
    set(RowTrigger::AwsSecret, (c0 | 0x20) == 'a' && (c1 | 0x20) == 'w' && ((c2 | 0x20) == 's' || c2 == kLongS0) &&
                                   aws_secret_words_follow(text, i));
    set(RowTrigger::GitHub, (c0 == 'g' && c1 == 'h' && (c2 == 'p' || c2 == 'o' || c2 == 'u' || c2 == 's' || c2 == 'r') &&
                             c3 == '_') ||
                                starts_with(text, i, "github_pat_"));
    set(RowTrigger::SkDash, c0 == 's' && c1 == 'k' && c2 == '-');
    set(RowTrigger::StripeKey, (c0 == 's' || c0 == 'p' || c0 == 'r') && c1 == 'k' && c2 == '_' &&
                                   (starts_with(text, i + 3, "live_") || starts_with(text, i + 3, "test_")));
    set(RowTrigger::Slack, c0 == 'x' && c1 == 'o' && c2 == 'x' &&
                               (c3 == 'b' || c3 == 'p' || c3 == 'a' || c3 == 'r' || c3 == 's') && byte_at(text, i + 4) == '-');
    set(RowTrigger::Jwt, c0 == 'e' && c1 == 'y' && c2 == 'J' && (ascii_word(c3) || c3 == '-'));
    set(RowTrigger::PemHeader, starts_with(text, i, "-----BEGIN "));
    return bits;
}

} // namespace quillmark::secrets
