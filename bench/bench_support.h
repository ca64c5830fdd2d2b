// What every benchmark program needs besides what it measures: a set-up step that must succeed,
// and a temporary directory of its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace quillmark::bench {

// A failed set-up ends the benchmark with the error's whole chain.
template <class T>
T must(base::Result<T> result) {
    if (!result.ok()) throw std::runtime_error(result.error().joined());
    return std::move(result).value();
}

inline void must(base::Result<void> result) {
    if (!result.ok()) throw std::runtime_error(result.error().joined());
}

// A fresh directory under the temporary directory, named from `prefix`; the caller removes it.
inline std::filesystem::path make_scratch_dir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace quillmark::bench
