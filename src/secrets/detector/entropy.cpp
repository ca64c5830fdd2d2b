// Entropy of byte runs.
#include "secrets/detector/entropy.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmark::secrets {
namespace {

constexpr double saturated(std::size_t n) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<double>(n < kMax ? n : kMax);
}

std::array<std::size_t, 256> byte_counts(std::string_view bytes) {
    std::array<std::size_t, 256> counts{};
    for (char c : bytes) ++counts[static_cast<unsigned char>(c)];
    return counts;
}

double entropy_of(const std::array<std::size_t, 256>& counts, std::size_t total) {
    double n = saturated(total);
    double sum = 0.0;
    for (std::size_t count : counts) {
        if (count == 0) continue;
        double p = saturated(count) / n;
        sum -= p * std::log2(p);
    }
    return sum;
}

} // namespace

EntropyVerdict entropy_meets_threshold(std::size_t min_len, std::string_view bytes, double threshold) {
    if (bytes.size() < min_len) return {};
    double entropy = entropy_of(byte_counts(bytes), bytes.size());
    return {entropy >= threshold, entropy};
}

std::size_t distinct_needed(double threshold) {
    // The entropy never exceeds log2 of the number of distinct values; the margin keeps a rounding
    // error of the sum from deciding otherwise than the sum itself would.
    std::size_t needed = 1;
    while (needed < 256 && std::log2(static_cast<double>(needed)) + 1e-9 < threshold) ++needed;
    return needed;
}

bool entropy_reaches(std::size_t min_len, std::string_view bytes, double threshold) {
    return entropy_reaches(min_len, bytes, threshold, distinct_needed(threshold));
}

bool entropy_reaches(std::size_t min_len, std::string_view bytes, double threshold, std::size_t needed) {
    // Too few bytes, or too few distinct ones, cannot reach the threshold: no sum is needed.
    if (bytes.size() < min_len || bytes.size() < needed) return false;
    std::uint64_t seen[4] = {0, 0, 0, 0};
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        seen[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    std::size_t distinct = 0;
    for (std::uint64_t word : seen) distinct += static_cast<std::size_t>(__builtin_popcountll(word));
    if (distinct < needed) return false;
    return entropy_of(byte_counts(bytes), bytes.size()) >= threshold;
}

} // namespace quillmark::secrets
