// The context messages that command-line steps put on top of a failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmark::cli {

// Context messages, one per step. Paths are shown as base::display_path gives them (bytes
// that are not UTF-8 replaced, no quotes). Callers build a message only when the step has
// failed: `result.with_context([&] { return ctx::parse_file(path); })`.
namespace ctx {

using Path = std::filesystem::path;

std::string resolve_match(std::string_view rule_type, std::string_view rule_value);
std::string parse_file(const Path& file);

} // namespace ctx

} // namespace quillmark::cli
