// Summary figures of latency series recorded in the analyze run statistics.
#pragma once

#include <cstdint>
#include <vector>

namespace quillmark::cli::stats {

// The 95th percentile by the nearest-rank rule, 0 for an empty series. The series is left as
// it is; the figure is taken from a sorted copy.
uint64_t percentile_95(const std::vector<uint64_t>& series);

} // namespace quillmark::cli::stats
