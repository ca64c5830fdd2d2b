// The warning project_status_get logs when the index it serves looks empty or swapped.
#pragma once

#include <string_view>

namespace quillmark::mcp::tools::status {

inline constexpr std::string_view kStatusEventTarget = "quillmark_mcp::tools::status";

// WARN "project_status: served index has a completed run but zero entities (possible empty or
// swapped DB)" with the field db_path, quoted with its special characters escaped.
void emit_status_event(std::string_view db_path);

} // namespace quillmark::mcp::tools::status
