// Runs the one command entry that the parsed command line names.
#pragma once

#include "base/errors/result.h"
#include "cli/command_line/cli_records.h"

namespace quillmark::cli {

// Exit status of a command that finished without an error to print. Most commands end with 0;
// `doctor` with problems left and `config check` with an erroneous LLM posture end with 1,
// and a refused secret override with 78, all without an "Error:" chain.
using ExitStatus = int;

base::Result<ExitStatus> dispatch(Cli cli);

// Whether the command may read `.env`: `analyze`, `guidance create` and `guidance edit` never do.
bool loads_dotenv(const Commands& command);

// The command's words as typed, e.g. "db backup", for logs and messages.
std::string command_words(const Commands& command);

} // namespace quillmark::cli
