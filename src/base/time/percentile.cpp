// Nearest-rank percentile over a sorted copy of the series.
#include "base/time/percentile.h"

#include <algorithm>
#include <vector>

namespace quillmark::base {

std::uint64_t percentile(std::span<const std::uint64_t> samples, unsigned percent) {
    if (samples.empty()) return 0;
    std::vector<std::uint64_t> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t clamped = std::min(percent, 100u);
    // ceil(p n / 100) in integers, kept to at least the first element.
    const std::size_t rank = std::max<std::size_t>(1, (clamped * sorted.size() + 99) / 100);
    return sorted[rank - 1];
}

std::uint64_t percentile_95(std::span<const std::uint64_t> samples) { return percentile(samples, 95); }

} // namespace quillmark::base
