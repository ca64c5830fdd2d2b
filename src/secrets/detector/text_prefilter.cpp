// The prefilter pass. With AVX2, 32 bytes at a time are matched against the first four bytes of
// every keyword and row trigger in eight groups at once (each byte's two halves looked up in small
// tables, the groups it allows ANDed over four positions), and only the offsets that survive are
// tested one by one.
#include "secrets/detector/text_prefilter.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "secrets/detector/keyword_check.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_PREFILTER_AVX2 1
#endif

namespace quillmark::secrets {
namespace {

void note_triggers(TextPrefilter& out, unsigned bits, std::size_t i) {
    for (; bits != 0; bits &= bits - 1) out.row_starts[static_cast<std::size_t>(__builtin_ctz(bits))].push_back(i);
}

void keyword_at(std::string_view text, std::size_t i, TextPrefilter& out) {
    consider_keyword_at(text, i, out.keyword_starts);
}

void rows_at(std::string_view text, std::size_t i, TextPrefilter& out) { note_triggers(out, triggers_at(text, i), i); }

// The groups: four for the keywords, four for the row triggers. A group lists, for each of the
// first four bytes, the bytes it allows there; letters of the keywords and of "aws" in both
// cases, and every byte where one of its texts allows any.
struct Group {
    std::array<std::string_view, 4> bytes;
    bool keyword;
};

constexpr std::string_view kAnyByte = "";  // stands for all 256 values
constexpr std::string_view kBase64Url = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

constexpr std::array<Group, 8> kGroups{{
    {{"pP", "aA", "sS\xC5", "sS\xC5\xBF"}, true},          // password, passwd (an s may be a long s)
    {{"sS\xC5", "eE\xBF", "cCeE", "rRcC"}, true},           // secret..., a long s then ec
    {{"tT", "oO", "kK\xE2", "eE\x84"}, true},               // token (k may be a Kelvin sign)
    {{"aA", "pP", "iI", "kK_-\xE2"}, true},                   // apikey, api_key, api-key
    {{"aAs", "wWk", "sS\xC5-", kAnyByte}, false},           // aws, sk-
    {{"g", "hi", "pousrt", "_h"}, false},                    // gh?_, github_pat_
    {{"sprx", "ko", "_x", "ltbpars"}, false},                // sk_, pk_, rk_ then live_ or test_; xox
    {{"Ae-", "KSy-", "IJ-", kBase64Url}, false},             // AKIA, ASIA, eyJ, -----BEGIN
}};

// For each position, the groups allowed by a byte's low half and by its high half.
struct NibbleTables {
    std::array<std::array<std::uint8_t, 16>, 4> low{};
    std::array<std::array<std::uint8_t, 16>, 4> high{};
};

constexpr NibbleTables make_tables() {
    NibbleTables t;
    for (std::size_t g = 0; g < kGroups.size(); ++g)
        for (std::size_t pos = 0; pos < 4; ++pos) {
            auto bit = static_cast<std::uint8_t>(1u << g);
            if (kGroups[g].bytes[pos].empty()) {
                for (std::size_t n = 0; n < 16; ++n) {
                    t.low[pos][n] |= bit;
                    t.high[pos][n] |= bit;
                }
                continue;
            }
            for (char c : kGroups[g].bytes[pos]) {
                auto b = static_cast<unsigned char>(c);
                t.low[pos][b & 15] |= bit;
                t.high[pos][b >> 4] |= bit;
            }
        }
    return t;
}

constexpr NibbleTables kTables = make_tables();
constexpr std::uint8_t kKeywordGroups = 0x0F;

void bytes_at(std::string_view text, std::size_t i, TextPrefilter& out) {
    keyword_at(text, i, out);
    rows_at(text, i, out);
}

#if QM_PREFILTER_AVX2
// Halves of one group set allowed at one position, in both 128-bit lanes.
__attribute__((target("avx2"))) __m256i table(const std::array<std::uint8_t, 16>& half) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(half.data()));
    return _mm256_broadcastsi128_si256(t);
}

// The groups each of the 32 bytes at `p` allows at one position.
__attribute__((target("avx2"))) inline __m256i allowed(const char* p, __m256i nibble, __m256i low, __m256i high) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i lo = _mm256_and_si256(v, nibble);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

using Bytes32 = unsigned char __attribute__((vector_size(32)));
constexpr std::size_t kReach = 14; // bytes looked at from one lane by keyword_followers

// Of the lanes whose groups (`hit`) name a keyword, those where white space, '=' or ':' may follow
// one of that keyword's spellings: '=' or ':' (or a byte that is not ASCII), or a control byte or
// blank followed by one of these or another such, right after the spelling. Where a long s or a
// Kelvin sign may stand, a byte that is not ASCII keeps the lane. (Written out with macros, not
// helpers, which would pass the vectors through memory.)
__attribute__((target("avx2"))) inline Bytes32 keyword_followers(const char* p, Bytes32 hit) {
#define QM_AT(k) Bytes32 c##k; std::memcpy(&c##k, p + k, sizeof c##k)
#define QM_WIDE(k) (c##k >= 0x80)
#define QM_SIGN(k) ((c##k == '=') | (c##k == ':') | QM_WIDE(k))
#define QM_BLANK(k) (c##k <= 0x20)
#define QM_ENDS(k, next) (QM_SIGN(k) | (QM_BLANK(k) & (QM_SIGN(next) | QM_BLANK(next))))
    QM_AT(0); QM_AT(1); QM_AT(2); QM_AT(3); QM_AT(4); QM_AT(5); QM_AT(6);
    QM_AT(7); QM_AT(8); QM_AT(9); QM_AT(11); QM_AT(12); QM_AT(13);
    Bytes32 l2 = c2 | 0x20, l3 = c3 | 0x20;
    auto pass = ((l2 == 's') & (l3 == 's') & (QM_ENDS(8, 9) | QM_ENDS(6, 7))) | QM_WIDE(2) | QM_WIDE(3);
    auto secret = QM_ENDS(6, 7) | QM_ENDS(11, 12) | QM_ENDS(12, 13) | QM_WIDE(8) | QM_WIDE(9) |
                  ((c0 == kLongS0) & (c1 == kLongS1));
    auto token = ((l2 == 'k') & QM_ENDS(5, 6)) | (c2 == kKelvin0);
    auto api = QM_ENDS(6, 7) | QM_ENDS(7, 8) | QM_WIDE(3) | QM_WIDE(4);
#undef QM_AT
#undef QM_WIDE
#undef QM_SIGN
#undef QM_BLANK
#undef QM_ENDS
    auto in0 = (hit & 1) != 0, in1 = (hit & 2) != 0, in2 = (hit & 4) != 0, in3 = (hit & 8) != 0;
    return reinterpret_cast<Bytes32>((in0 & pass) | (in1 & secret) | (in2 & token) | (in3 & api));
}

__attribute__((target("avx2"))) void scan_blocks_avx2(std::string_view text, std::size_t& i, TextPrefilter& out) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low0 = table(kTables.low[0]), high0 = table(kTables.high[0]);
    const __m256i low1 = table(kTables.low[1]), high1 = table(kTables.high[1]);
    const __m256i low2 = table(kTables.low[2]), high2 = table(kTables.high[2]);
    const __m256i low3 = table(kTables.low[3]), high3 = table(kTables.high[3]);
    const __m256i rows = _mm256_set1_epi8(static_cast<char>(~kKeywordGroups));
    const __m256i zero = _mm256_setzero_si256();
    const char* base = text.data();
    // 64 bytes a round: the branch on "any candidate here" is then taken or not far more
    // predictably than for 32.
#define QM_GROUPS_AT(at)                                                                      \
    _mm256_and_si256(_mm256_and_si256(allowed(base + (at), nibble, low0, high0),              \
                                      allowed(base + (at) + 1, nibble, low1, high1)),         \
                     _mm256_and_si256(allowed(base + (at) + 2, nibble, low2, high2),          \
                                      allowed(base + (at) + 3, nibble, low3, high3)))
    for (; i + 64 + kReach <= text.size(); i += 64) {
        __m256i hit[2] = {QM_GROUPS_AT(i), QM_GROUPS_AT(i + 32)};
        __m256i either = _mm256_or_si256(hit[0], hit[1]);
        if (_mm256_testz_si256(either, either)) continue;
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t at = i + 32 * half;
            auto row_lanes = static_cast<std::uint32_t>(
                ~_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(hit[half], rows), zero)));
            __m256i keyword = reinterpret_cast<__m256i>(keyword_followers(base + at, reinterpret_cast<Bytes32>(hit[half])));
            auto keyword_lanes = static_cast<std::uint32_t>(_mm256_movemask_epi8(keyword));
            for (; keyword_lanes != 0; keyword_lanes &= keyword_lanes - 1)
                keyword_at(text, at + static_cast<unsigned>(__builtin_ctz(keyword_lanes)), out);
            for (; row_lanes != 0; row_lanes &= row_lanes - 1)
                rows_at(text, at + static_cast<unsigned>(__builtin_ctz(row_lanes)), out);
        }
    }
#undef QM_GROUPS_AT
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

} // namespace

TextPrefilter prefilter_text_bytewise(std::string_view text) {
    TextPrefilter out;
    for (std::size_t i = 0; i < text.size(); ++i) bytes_at(text, i, out);
    return out;
}

TextPrefilter prefilter_text(std::string_view text) {
#if QM_PREFILTER_AVX2
    if (has_avx2()) {
        TextPrefilter out;
        std::size_t i = 0;
        scan_blocks_avx2(text, i, out);
        for (; i < text.size(); ++i) bytes_at(text, i, out);
        return out;
    }
#endif
    return prefilter_text_bytewise(text);
}

} // namespace quillmark::secrets
