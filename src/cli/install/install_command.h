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

base::Result<void> run_install(const std::filesystem::path& path, bool force, const InstallSelection& selection,
                               const std::optional<std::filesystem::path>& codex_config);

} // namespace quillmark::cli::install
