// `quillmark install`: the store and every agent asset, each component idempotent, one line
// of standard output per component.
#pragma once

#include <filesystem>
#include <optional>

#include "base/errors/result.h"
#include "cli/command_line/cli_records.h"

namespace quillmark::cli::install {

// Everything, or the named components in their fixed order.
struct InstallSelection {
    bool everything = false;
    bool claude_code = false;
    bool codex = false;
    bool skills = false;
    bool codex_skills = false;
    bool hooks = false;
    bool instructions = false;
};

// A command line without component flags, or with --all, selects everything.
InstallSelection selection_of(const InstallArgs& args);

// The command: run_install on `--path` when given; without it on the working directory, unless
// that lies inside an installed project, which is then named and left as it is (a second store
// nested in the first is never what a user in a subdirectory meant).
base::Result<void> run_install_command(const InstallArgs& args);

base::Result<void> run_install(const std::filesystem::path& path, bool force, const InstallSelection& selection,
                               const std::optional<std::filesystem::path>& codex_config);

} // namespace quillmark::cli::install
