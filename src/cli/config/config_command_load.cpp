// Locating and loading the file behind a `config` report, and the report line layout.
#include "cli/config/config_command_load.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "cli/report/format.h"
#include "config/mcp_config/mcp_config_load.h"

namespace quillmark::cli::config {

// Picks the configuration file for a report, loads it with a description of its source, and
// formats report lines. A given config path is used as it stands and is not joined to the project
// directory.
std::filesystem::path config_file(const std::filesystem::path& project,
                                  const std::optional<std::filesystem::path>& config_path) {
    return config_path ? *config_path : project / "quillmark.yaml";
}

base::Result<ReportedConfig> load_for_report(const std::filesystem::path& file, bool named) {
    struct stat st {};
    // Only the default location may be missing. A file the user named skips this test, so the
    // loader deals with its absence.
    if (!named && ::stat(file.c_str(), &st) != 0)
        return ReportedConfig{quillmark::config::McpConfig{}, "(absent \u2014 built-in defaults in effect)"};
    auto loaded = quillmark::config::load_mcp_config(file);
    if (!loaded.ok()) return std::move(loaded).take_error().context(parse_file_context(file));
    return ReportedConfig{std::move(*loaded), base::display_path(file)};
}

void report_line(std::string& out, int width, std::string_view label, std::string_view value) {
    // The width pads the label only: "quillmark.yaml:" has 15 characters, so width 24 adds 9
    // spaces. A longer label is not cut.
    out += fmt::format("{:<{}}{}\n", label, width, value);
}

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

} // namespace quillmark::cli::config
