// The context messages that command-line steps put on top of a failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmark::cli {

// Context messages, one per step. Paths are shown as base::display_path gives them (bytes
// that are not UTF-8 replaced, no quotes). Callers build a message only when the step has
// failed: `result.with_context([&] { return parse_file_context(path); })`.
std::string resolve_match_context(std::string_view rule_type, std::string_view rule_value);
std::string parse_file_context(const std::filesystem::path& file);

} // namespace quillmark::cli
