// Finding the name a user most likely meant.
#include "cli/args/args_suggest.h"

#include <algorithm>
#include <cstddef>

namespace quillmark::cli::args {

// Scores how alike two names are and picks the best candidate for a mistyped one. nearest_name
// calls jaro_similarity once per candidate and keeps a running best. The score is the mean of
// three shares: matched bytes over each length, and matched bytes that also agree in order. For
// "isntall" and "install" all 7 bytes match with 2 out of order, giving (1 + 1 + 6/7) / 3, about
// 0.95.
double jaro_similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Equal bytes pair up only within this distance: 2 for a longest text of 7. The zero case
    // keeps the unsigned subtraction from wrapping when the longest text has one byte.
    const std::size_t window = std::max(a.size(), b.size()) / 2 == 0 ? 0 : std::max(a.size(), b.size()) / 2 - 1;
    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            if (b_matched[j] || a[i] != b[j]) continue;
            a_matched[i] = b_matched[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    // Both texts have the same number of matched bytes, so the inner scan for the next one in b
    // stays in range.
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions) / 2.0) / m) /
           3.0;
}

std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    double best_score = 0.7;
    for (const auto& candidate : candidates) {
        const double score = jaro_similarity(typed, candidate);
        // Strictly greater is required, so a score of exactly 0.7 gives no suggestion and a later
        // tie doesn't replace an earlier candidate.
        if (score <= best_score) continue;
        best_score = score;
        best = candidate;
    }
    return best;
}

} // namespace quillmark::cli::args
