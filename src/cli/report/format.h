// Shared texts of the command-line modules: the instant text of times the program computes
// itself, and the context messages that file, database and configuration steps put on top of
// a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/time/time.h"

namespace quillmark::cli {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, milliseconds truncated (never rounded into the next
// second). Fails only for a year outside 0000 to 9999, which the 24-character form cannot hold.
base::Result<std::string> format_rfc3339_utc(base::UtcInstant instant);
// Every system_clock time has a four-digit year, so this form cannot fail.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);

// Context messages, one per step. Paths are shown as base::display_path gives them (bytes
// that are not UTF-8 replaced, no quotes). Callers build a message only when the step has
// failed: `result.with_context([&] { return ctx::write_file(path); })`.
namespace ctx {

using Path = std::filesystem::path;

std::string write_promoted_guidance_sheet(std::string_view sheet_id);
std::string resolve_match(std::string_view rule_type, std::string_view rule_value);
std::string read_recording_fixture(const Path& fixture);
std::string parse_recording_fixture(const Path& fixture);
std::string load_mcp_config(const Path& config);
std::string open_database(const Path& database);
std::string canonicalise_path(const Path& project);
std::string resolve_subsystem(std::string_view entity_id);
std::string insert_project_anchor(std::string_view anchor_id);
std::string remove_file(const Path& file);
std::string read_concurrently_created(const Path& file);
std::string publish_temporary(const Path& temporary, const Path& final_path);
std::string write_file(const Path& file);
std::string remove_existing(const Path& directory);
std::string read_file(const Path& file);
std::string parse_file(const Path& file);
std::string rename(const Path& from, const Path& to);
std::string preserve_mode(const Path& file);
std::string back_up_existing(const Path& pack, const Path& backup);
std::string swap_staged_pack(const Path& pack);
std::string clear_stale_backup(const Path& backup);

} // namespace ctx

} // namespace quillmark::cli
