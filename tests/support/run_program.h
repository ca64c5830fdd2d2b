// Runs the built quillmark binary the way a user would, capturing what it prints.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process/process.h"

namespace quillmark::testing {

struct ProgramRun {
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::optional<std::filesystem::path> cwd;
    // Applied on top of a minimal environment (PATH, HOME, NO_COLOR=1).
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string stdin_text;
};

// The built binary with `args` in the minimal environment of `options`, streams as inherited.
base::ProcessSpec quillmark_spec(const std::vector<std::string>& args, const ProgramOptions& options = {});

ProgramRun run_quillmark(const std::vector<std::string>& args, const ProgramOptions& options = {});

} // namespace quillmark::testing
