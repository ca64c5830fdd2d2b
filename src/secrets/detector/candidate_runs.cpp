// The base64 run search: 64-byte blocks classified at once, bytes looked at one by one only
// around runs long enough to matter.
#include "secrets/detector/candidate_runs.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quillmark::secrets {
namespace {

constexpr std::size_t kBlock = 64;

// Bit j set when byte j of the block is a base64 byte.
std::uint64_t block_mask(const char* p) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
        __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        __m128i in_class = _mm_or_si128(_mm_or_si128(is_letter, is_digit), sign);
        mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(in_class))) << (16 * part);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < kBlock; ++j)
        if (detail::is_base64_byte(p[j])) mask |= std::uint64_t{1} << j;
    return mask;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) __m256i base64_lanes_avx2(const char* p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i letter = _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(25)), letter);
    __m256i digit = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
    __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')));
    return _mm256_or_si256(_mm256_or_si256(is_letter, is_digit), sign);
}

__attribute__((target("avx2"))) std::uint64_t block_mask_avx2(const char* p) {
    auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(base64_lanes_avx2(p)));
    auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(base64_lanes_avx2(p + 32)));
    return static_cast<std::uint64_t>(high) << 32 | low;
}

using MaskFunction = std::uint64_t (*)(const char*);

MaskFunction pick_block_mask() { return __builtin_cpu_supports("avx2") ? block_mask_avx2 : block_mask; }
#else
using MaskFunction = std::uint64_t (*)(const char*);
MaskFunction pick_block_mask() { return block_mask; }
#endif

// Bit j set when byte j of the last `width` (< 64) bytes is a base64 byte.
std::uint64_t tail_mask(const char* p, std::size_t width) {
    std::uint64_t mask = 0;
    for (std::size_t j = 0; j < width; ++j)
        if (detail::is_base64_byte(p[j])) mask |= std::uint64_t{1} << j;
    return mask;
}

// Whether `mask` holds `len` consecutive set bits (len <= 64).
bool holds_run(std::uint64_t mask, std::size_t len) {
    std::size_t have = 1;
    while (have * 2 <= len) {
        mask &= mask >> have;
        have *= 2;
    }
    if (have < len) mask &= mask >> (len - have);
    return mask != 0;
}

// Set bits from bit `from` upwards, up to the first clear one.
std::size_t ones_from(std::uint64_t mask, std::size_t from) {
    std::uint64_t rest = ~(mask >> from);
    return rest == 0 ? kBlock - from : static_cast<std::size_t>(__builtin_ctzll(rest));
}

// Set bits down from the top bit of a `width`-bit mask.
std::size_t ones_at_top(std::uint64_t mask, std::size_t width) {
    std::uint64_t shifted = ~(mask << (kBlock - width));
    return shifted == 0 ? kBlock : static_cast<std::size_t>(__builtin_clzll(shifted));
}

std::uint64_t low_bits(std::size_t count) { return count >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

} // namespace

std::vector<ByteRun> base64_runs(std::string_view text, std::size_t min_len) {
    std::vector<ByteRun> runs;
    if (min_len == 0) min_len = 1;
    const std::size_t n = text.size();
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t open = kNone; // start of the run that reaches the current block
    auto close = [&](std::size_t start, std::size_t end) {
        if (end - start >= min_len) runs.push_back({start, end});
    };
    static const MaskFunction block_mask_of = pick_block_mask();
    for (std::size_t p = 0; p < n;) {
        const std::size_t width = std::min(kBlock, n - p);
        std::uint64_t mask = width == kBlock ? block_mask_of(text.data() + p) : tail_mask(text.data() + p, width);
        if (open != kNone) {
            std::size_t lead = ones_from(mask, 0);
            if (lead >= width) {
                p += width;
                continue;
            }
            close(open, p + lead);
            open = kNone;
            mask &= ~low_bits(lead);
        }
        if (min_len > kBlock || !holds_run(mask, min_len)) {
            // No run here is long enough on its own; only the one reaching the block's end may grow.
            if (width > 0 && (mask >> (width - 1)) & 1) open = p + width - ones_at_top(mask, width);
            p += width;
            continue;
        }
        while (mask != 0) {
            std::size_t start = static_cast<std::size_t>(__builtin_ctzll(mask));
            std::size_t ones = ones_from(mask, start);
            if (start + ones >= width) {
                open = p + start;
                break;
            }
            close(p + start, p + start + ones);
            mask &= ~(low_bits(ones) << start);
        }
        p += width;
    }
    if (open != kNone) close(open, n);
    return runs;
}

} // namespace quillmark::secrets
