// Nearest-rank percentile over a sorted copy of the series.
#include "base/percentile.h"

#include <algorithm>
#include <vector>

namespace quillmark::base {

std::uint64_t percentile_95(std::span<const std::uint64_t> samples) {
    if (samples.empty()) return 0;
    std::vector<std::uint64_t> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    // ceil(0.95 n) in integers: (95 n + 99) / 100, at least 1 since n >= 1.
    const std::size_t rank = (95 * sorted.size() + 99) / 100;
    return sorted[rank - 1];
}

} // namespace quillmark::base
