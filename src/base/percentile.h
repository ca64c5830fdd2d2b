// The 95th percentile of a latency series, as the run statistics report it.
#pragma once

#include <cstdint>
#include <span>

namespace quillmark::base {

// Nearest rank: the element at ceil(0.95 n) - 1 of a sorted copy; 0 for an empty series. The
// series itself is left as it is.
std::uint64_t percentile_95(std::span<const std::uint64_t> samples);

} // namespace quillmark::base
