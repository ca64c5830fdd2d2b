// Entropy of byte runs.
#include "secrets/entropy.h"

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

bool entropy_reaches(std::size_t min_len, std::string_view bytes, double threshold) {
    if (bytes.size() < min_len) return false;
    auto counts = byte_counts(bytes);
    std::size_t distinct = 0;
    for (std::size_t count : counts) distinct += count != 0;
    // The entropy never exceeds log2 of the number of distinct values; the margin keeps a
    // rounding error of the sum from deciding otherwise than the sum itself would.
    if (std::log2(static_cast<double>(distinct)) + 1e-9 < threshold) return false;
    return entropy_of(counts, bytes.size()) >= threshold;
}

} // namespace quillmark::secrets
