// A command line's words as one text, for test names and failure messages.
#pragma once

#include <string>
#include <vector>

namespace quillmark::testing {

inline std::string joined_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

} // namespace quillmark::testing
