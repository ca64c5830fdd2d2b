// Shannon entropy of a candidate run in bits per byte, the test that tells a random-looking
// base64 or hex string from an ordinary identifier.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

struct EntropyVerdict {
    bool meets = false;
    double entropy = 0.0;
};

// False below `min_len` bytes (entropy then 0); otherwise whether the entropy, summed over the
// distinct byte values in ascending order, reaches `threshold` (the threshold itself passes).
EntropyVerdict entropy_meets_threshold(std::size_t min_len, std::string_view bytes, double threshold);

// The decision alone, skipping the sum when too few distinct bytes make the threshold
// unreachable; always the same answer as entropy_meets_threshold.
bool entropy_reaches(std::size_t min_len, std::string_view bytes, double threshold);

// The fewest distinct byte values whose entropy can reach `threshold`, for entropy_reaches.
std::size_t distinct_needed(double threshold);
bool entropy_reaches(std::size_t min_len, std::string_view bytes, double threshold, std::size_t needed);

} // namespace quillmark::secrets
