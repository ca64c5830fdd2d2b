// The configuration the `config` reports and editors work on: which file, and what it says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"

namespace quillmark::cli::config {

// The `--config` path when given, else quillmark.yaml in the project directory (as given).
std::filesystem::path config_file(const std::filesystem::path& project,
                                  const std::optional<std::filesystem::path>& config_path);

struct ReportedConfig {
    quillmark::config::McpConfig config;
    std::string source; // the path as displayed, or the text saying the defaults are in effect
};

// A default file whose metadata cannot be read gives the defaults; one that exists, or one the
// user named, must load (failure: the loader's error under "parse {path}").
base::Result<ReportedConfig> load_for_report(const std::filesystem::path& file, bool named);

// "{label}{value}\n" with the label padded with spaces to `width` characters.
void report_line(std::string& out, int width, std::string_view label, std::string_view value);
std::string_view bool_text(bool value);

} // namespace quillmark::cli::config
