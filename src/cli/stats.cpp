// Nearest-rank percentile over a sorted copy of the series.
#include "cli/stats.h"

#include <algorithm>

namespace quillmark::cli::stats {

uint64_t percentile_95(const std::vector<uint64_t>& series) {
    if (series.empty()) return 0;
    std::vector<uint64_t> sorted = series;
    std::sort(sorted.begin(), sorted.end());
    // ceil(95n / 100) - 1 in integers; n >= 1, so the index is never negative.
    const uint64_t n = sorted.size();
    const uint64_t k = (95 * n + 99) / 100 - 1;
    return sorted[k];
}

} // namespace quillmark::cli::stats
