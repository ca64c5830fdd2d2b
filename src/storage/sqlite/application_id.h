// The index's application id: the 32-bit value whose bytes, most significant first, are the
// ASCII letters "QKRN", kept in the SQLite header so a foreign file is never taken for an index.
#pragma once

#include <cstdint>

namespace quillmark::storage {

inline constexpr std::uint32_t kApplicationId =
    (std::uint32_t{'Q'} << 24) | (std::uint32_t{'K'} << 16) | (std::uint32_t{'R'} << 8) | std::uint32_t{'N'};

static_assert(kApplicationId == 1363890766u);

} // namespace quillmark::storage
