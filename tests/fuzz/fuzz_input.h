// What every fuzz target shares: the input as text, and the first byte split off as a choice
// for targets that drive more than one decoder or setting from one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmark::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

struct Choice {
    std::uint8_t selector = 0;
    std::string_view rest;
};

inline Choice split_choice(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], as_text(data + 1, size - 1)};
}

} // namespace quillmark::fuzz
