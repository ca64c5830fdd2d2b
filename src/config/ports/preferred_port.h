// The port a project's HTTP read API prefers: derived from the project's canonical path, so it
// is the same on every start and differs between projects on one machine.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quillmark::config {

inline constexpr std::uint16_t kPreferredPortBase = 9400;
inline constexpr std::uint16_t kPreferredPortSpan = 1000;

// 9400 plus the first eight bytes of BLAKE3 over the canonical root (the root as given when it
// cannot be canonicalised), read little-endian, modulo 1000.
std::uint16_t preferred_port(const std::filesystem::path& project_root);

} // namespace quillmark::config
