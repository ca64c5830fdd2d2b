// The analyze secret-override gate, applied before any work of the run starts.
#pragma once

#include <optional>
#include <string>

#include "cli/command_line/cli_records.h"
#include "secrets/scan/override_mode.h"

namespace quillmark::cli {

// The override mode the analyze options ask for, or none when the confirmation token is wrong
// (the run must not start).
std::optional<secrets::SecretOverrideMode> secret_override_mode(const AnalyzeArgs& args);

// The line printed on standard error when the token is wrong.
std::string override_token_refusal_line();

} // namespace quillmark::cli
