// `quillmark doctor`: verify, and with --fix repair, the agent-orientation surfaces of one
// project, as a text report or as the sixteen-check JSON document; the result says whether a
// problem remains, so scripts can use the command as a gate.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "cli/command_line/output_format.h"

namespace quillmark::cli::doctor {

// True when no problem remains. Only a missing or uncanonicalisable path is an error.
base::Result<bool> run_doctor(const std::filesystem::path& path, bool fix, OutputFormat format);

} // namespace quillmark::cli::doctor
