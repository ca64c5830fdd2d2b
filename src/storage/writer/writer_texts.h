// How the writer writes values into its diagnostics and stats: texts in double quotes with
// escapes, optional values as Some(..) or None, lists of kinds, and the failure stats of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::storage::writer {

std::string quote_debug(std::string_view text);
std::string debug_option(const std::optional<std::string>& value);  // Some("x") or None
std::string debug_option(const std::optional<std::int64_t>& value); // Some(10) or None
// ["a", "b"]: each text quoted, joined by ", ".
std::string quoted_list(std::span<const std::string_view> texts);
// {"failure_reason":"..."}, compact.
std::string failure_stats(std::string_view reason);

} // namespace quillmark::storage::writer
