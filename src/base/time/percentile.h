// Percentiles of a latency series, as the run statistics and the benchmarks report them.
#pragma once

#include <cstdint>
#include <span>

namespace quillmark::base {

// Nearest rank: the element at ceil(percent n / 100) - 1 of a sorted copy (the smallest for a
// percent of 0, the largest for 100 and above); 0 for an empty series. The series itself is
// left as it is.
std::uint64_t percentile(std::span<const std::uint64_t> samples, unsigned percent);

// percentile(samples, 95).
std::uint64_t percentile_95(std::span<const std::uint64_t> samples);

} // namespace quillmark::base
