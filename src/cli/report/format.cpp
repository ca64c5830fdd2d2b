// Instant text and the fixed context messages of the command-line modules.
#include "cli/report/format.h"

#include <fmt/format.h>

#include "base/text/path_display.h"

namespace quillmark::cli {

// One formatter serves the whole program, so text from every module has the same shape.
base::Result<std::string> format_rfc3339_utc(base::UtcInstant instant) { return base::format_instant_text(instant); }

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant) {
    return base::format_instant_text(instant);
}

namespace ctx {

using base::display_path;

std::string write_promoted_guidance_sheet(std::string_view sheet_id) {
    return fmt::format("write promoted guidance sheet {}", sheet_id);
}
std::string resolve_match(std::string_view rule_type, std::string_view rule_value) {
    return fmt::format("resolve --match {}:{}", rule_type, rule_value);
}
std::string read_recording_fixture(const Path& fixture) {
    return fmt::format("read RecordingProvider fixture {}", display_path(fixture));
}
std::string parse_recording_fixture(const Path& fixture) {
    return fmt::format("parse RecordingProvider fixture {}", display_path(fixture));
}
std::string load_mcp_config(const Path& config) { return fmt::format("load MCP config {}", display_path(config)); }
std::string open_database(const Path& database) {
    return fmt::format("open Quillmark database {}", display_path(database));
}
std::string canonicalise_path(const Path& project) {
    return fmt::format("cannot canonicalise path {}", display_path(project));
}
std::string resolve_subsystem(std::string_view entity_id) { return fmt::format("resolve subsystem for {}", entity_id); }
std::string insert_project_anchor(std::string_view anchor_id) {
    return fmt::format("InsertEntity for project finding anchor {}", anchor_id);
}
std::string remove_file(const Path& file) { return fmt::format("remove {}", display_path(file)); }
std::string read_concurrently_created(const Path& file) {
    return fmt::format("read concurrently-created {}", display_path(file));
}
std::string publish_temporary(const Path& temporary, const Path& final_path) {
    return fmt::format("publish temporary {} to {}", display_path(temporary), display_path(final_path));
}
std::string write_file(const Path& file) { return fmt::format("write {}", display_path(file)); }
std::string remove_existing(const Path& directory) { return fmt::format("remove existing {}", display_path(directory)); }
std::string read_file(const Path& file) { return fmt::format("read {}", display_path(file)); }
std::string parse_file(const Path& file) { return fmt::format("parse {}", display_path(file)); }
std::string rename(const Path& from, const Path& to) {
    return fmt::format("rename {} -> {}", display_path(from), display_path(to));
}
std::string preserve_mode(const Path& file) { return fmt::format("preserve mode on {}", display_path(file)); }
std::string back_up_existing(const Path& pack, const Path& backup) {
    return fmt::format("back up existing {} -> {}", display_path(pack), display_path(backup));
}
std::string swap_staged_pack(const Path& pack) { return fmt::format("swap staged pack into {}", display_path(pack)); }
std::string clear_stale_backup(const Path& backup) { return fmt::format("clear stale backup {}", display_path(backup)); }

} // namespace ctx

} // namespace quillmark::cli
