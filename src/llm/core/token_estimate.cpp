// Counting scalar values and turning them into token estimates.
#include "llm/core/token_estimate.h"

#include <algorithm>

namespace quillmark::llm {

std::uint64_t scalar_count(std::string_view text) {
    // Every scalar value has exactly one byte that is not a continuation byte (10xxxxxx).
    return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::uint64_t estimate_text_tokens(std::string_view text) {
    const std::uint64_t scalars = scalar_count(text);
    const std::uint64_t tokens = scalars / 4 + (scalars % 4 != 0 ? 1 : 0);
    return std::clamp<std::uint64_t>(tokens, 1, kMaxTokensPerText);
}

std::uint64_t estimate_texts_tokens(std::span<const std::string> texts) {
    std::uint64_t sum = 0;
    for (const auto& text : texts) sum += estimate_text_tokens(text); // at most 2^32 per text: no overflow
    return sum;
}

} // namespace quillmark::llm
