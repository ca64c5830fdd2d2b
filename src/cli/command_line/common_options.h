// Argument rows that several commands of the tree share, with their help texts.
#pragma once

#include "cli/args/args_spec.h"

#include <string>

namespace quillmark::cli {

// A command that works on an existing project finds it when `--path` is left out, as these
// help texts say (project_root_from).
#define QUILLMARK_ENCLOSING_DEFAULT \
    "(default: the nearest directory, from the current one upward, that holds the store directory; else the " \
    "current one)"
inline constexpr const char* kDbPathHelp =
    "Project directory containing .kest/quillmark/quillmark.db " QUILLMARK_ENCLOSING_DEFAULT;
inline constexpr const char* kYamlPathHelp = "Project directory containing quillmark.yaml " QUILLMARK_ENCLOSING_DEFAULT;
inline constexpr const char* kDoctorPathHelp = "Project directory to check " QUILLMARK_ENCLOSING_DEFAULT;
inline constexpr const char* kAnalyzePathHelp = "Path to analyse " QUILLMARK_ENCLOSING_DEFAULT;
#undef QUILLMARK_ENCLOSING_DEFAULT
inline constexpr const char* kProjectRootConfigHelp =
    "Path to quillmark.yaml (default: project-root/quillmark.yaml if present)";
inline constexpr const char* kPathConfigIfPresentHelp = "Path to quillmark.yaml (default: `<path>/quillmark.yaml` if present)";
inline constexpr const char* kPathConfigHelp = "Path to quillmark.yaml (default: `<path>/quillmark.yaml`)";

// `--path <PATH>`: an optional path; read_project_path settles it.
args::ArgSpec path_option(std::string help);
// `--config <CONFIG>`: an optional path.
args::ArgSpec config_option(std::string help);
// `--<name> <VALUE>`: an optional string.
args::ArgSpec text_option(std::string id, std::string long_name, std::string help);

} // namespace quillmark::cli
