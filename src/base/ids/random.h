// Bytes from the kernel's random source, for ids, nonces and temporary names.
#pragma once

#include <cstdint>
#include <span>

#include "base/errors/result.h"

namespace quillmark::base {

// Fills `out` from getrandom(2), waiting for the pool to be ready and retrying interruptions.
Result<void> fill_random(std::span<std::uint8_t> out);

} // namespace quillmark::base
