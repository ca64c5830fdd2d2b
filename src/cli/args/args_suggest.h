// The nearest of a command's own names to a mistyped one, for the tip under a usage error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli::args {

// Jaro similarity of two texts, byte by byte: 1 for equal texts, 0 for texts with nothing in
// common.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `typed`, when its similarity is above 0.7 (the first of equals
// in candidate order); nothing otherwise.
std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& candidates);

} // namespace quillmark::cli::args
