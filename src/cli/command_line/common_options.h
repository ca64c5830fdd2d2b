// Argument rows that several commands of the tree share, with their help texts.
#pragma once

#include "cli/args/args_spec.h"

#include <string>

namespace quillmark::cli {

inline constexpr const char* kDbPathHelp = "Project directory containing .kest/quillmark/quillmark.db (default: current)";
inline constexpr const char* kYamlPathHelp = "Project directory containing quillmark.yaml (default: current)";
inline constexpr const char* kProjectRootConfigHelp =
    "Path to quillmark.yaml (default: project-root/quillmark.yaml if present)";
inline constexpr const char* kPathConfigIfPresentHelp = "Path to quillmark.yaml (default: `<path>/quillmark.yaml` if present)";
inline constexpr const char* kPathConfigHelp = "Path to quillmark.yaml (default: `<path>/quillmark.yaml`)";

inline constexpr const char* kEnclosingProjectPathHelp =
    "Project directory containing .kest/quillmark/quillmark.db (default: the nearest directory, from the current "
    "one upward, that holds the store directory; else the current one)";

// `--path <PATH>`: a path defaulting to ".".
args::ArgSpec path_option(std::string help);
// `--path <PATH>`: an optional path, for the commands that find their project when it is absent.
args::ArgSpec project_path_option();
// `--config <CONFIG>`: an optional path.
args::ArgSpec config_option(std::string help);
// `--<name> <VALUE>`: an optional string.
args::ArgSpec text_option(std::string id, std::string long_name, std::string help);

} // namespace quillmark::cli
