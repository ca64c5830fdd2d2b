// Unwrapping a Result inside a test helper, where a failure must end the test.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/errors/result.h"

namespace quillmark::testing {

// The value, or a thrown error naming `what` with the whole error chain, which the test
// framework reports as the test's failure.
template <class T>
T must(base::Result<T> result, std::string_view what) {
    if (!result.ok()) throw std::runtime_error(std::string(what) + ": " + result.error().joined());
    if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

} // namespace quillmark::testing
