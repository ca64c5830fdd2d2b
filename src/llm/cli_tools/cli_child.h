// The child run shared by the command-line providers: the tool started in the project root with
// the prompt on its standard input, its output read under one deadline that also bounds the
// writing of the prompt, and every way the run can fail turned into an LlmError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/process/process.h"
#include "base/text/unicode_trim.h"
#include "llm/cli_tools/cli_usage.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

// Standard output beyond this fails the lookup: a cut stream would under-count usage against
// the session budget or hand on a cut answer.
inline constexpr std::size_t kCliStdoutMaxBytes = 64u * 1024 * 1024;
// Standard error is only quoted, capped by cap_text, so this much is plenty.
inline constexpr std::size_t kCliStderrMaxBytes = 64u * 1024;

struct CliRun {
    std::string_view tool;    // "Codex CLI": names the tool in spawn and size errors
    std::string_view command; // "codex exec": names the run in exit errors
    base::ProcessSpec spec;
    std::string_view prompt;
    std::uint64_t timeout_seconds = 0;
};

// The standard output of a run that took its whole prompt and exited with success. Fails with
// Cli (spawn, prompt write, pipe reads, non-zero exit), Timeout, or InvalidResponse when the
// output passed kCliStdoutMaxBytes. The tool is killed if the calling thread ends first, so a
// killed program leaves no tool running on its behalf.
base::Result<std::string> run_cli_child(const CliRun& run);

// The retryable Cli error of a run_capture failure after the child started: the pipe and its
// system error when one failed, else the status poll that did.
base::Error cli_run_failure(const base::Error& error);

// Fails with Cli "{tool} executable {executable} not resolvable: {reason}" unless the program
// could be started: a name without "/" found on PATH, or a path naming an executable regular
// file.
base::Result<void> check_cli_executable(std::string_view tool, const std::string& executable);

using base::is_blank;

// `model_id` for either purpose key ("summary", "inferred_edges"), nothing for any other: a
// command-line tool answers every purpose with its one configured model.
std::optional<std::string> cli_model_id_for(std::string_view purpose_key, const std::string& model_id);

// A non-retryable Cli error, as construction checks fail.
base::Error cli_config_error(std::string message);

// The answer with the counts the tool reported, estimated where it reported none: the
// envelope's tokens for input, the answer's for output, their sum for the total.
LlmResponse cli_response(const LlmRequest& request, std::string_view envelope, std::string output_json,
                         const CliUsage& usage, double cost_usd);

} // namespace quillmark::llm
