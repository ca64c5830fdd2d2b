// The token estimate of texts sent to a provider: a quarter of their Unicode scalar values,
// rounded up, never below one per text and never above 4,294,967,295 per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::llm {

inline constexpr std::uint64_t kMaxTokensPerText = 4'294'967'295ULL;

// Unicode scalar values of UTF-8 text; each byte of an invalid sequence counts as one.
std::uint64_t scalar_count(std::string_view text);

// The text up to its first `limit` scalar values, counted as scalar_count counts them; the
// whole text when it has no more.
std::string_view first_scalars(std::string_view text, std::size_t limit);

// max(1, ceil(scalars / 4)), capped at kMaxTokensPerText.
std::uint64_t estimate_text_tokens(std::string_view text);

// The sum of estimate_text_tokens over the texts; 0 for none.
std::uint64_t estimate_texts_tokens(std::span<const std::string> texts);

} // namespace quillmark::llm
