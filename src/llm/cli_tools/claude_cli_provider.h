// ClaudeCliProvider: answers each lookup by running the local Claude Code command-line tool
// once (`claude -p`) in the project root, with a fixed instruction and the output schema on its
// command line and the prompt envelope on its standard input; the answer is the structured
// output of the last result event it prints, with the counts and cost that event reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "llm/cli_tools/cli_usage.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

inline constexpr std::string_view kClaudeInstruction =
    "You are Quillmark's local Claude Code LLM provider. Read the Quillmark provider prompt from stdin, complete "
    "that exact task, and return only the validated JSON object.";

struct ClaudeCliSettings {
    std::string executable;
    std::filesystem::path project_root;
    std::string model_id;
    std::string permission_mode; // "plan", "default", "acceptEdits" or "bypassPermissions"
    std::vector<std::string> tools;
    std::optional<std::string> model;
    std::uint64_t timeout_seconds = 0;
    std::uint32_t max_turns = 0;
    bool no_session_persistence = true;
    bool exclude_dynamic_system_prompt_sections = true;
};

class ClaudeCliProvider final : public LlmProvider {
public:
    // Checks in order, the first failure a non-retryable Cli error: a blank executable, model id
    // or permission mode; a zero time-out; zero turns; an executable that cannot be found.
    // Blank tools and a blank model are dropped.
    static base::Result<std::unique_ptr<ClaudeCliProvider>> create(ClaudeCliSettings settings);

    std::string_view name() const override { return "claude_cli"; }
    // Runs on the caller's thread to the tool's exit or the deadline; a started run is not
    // stopped early, so `stop` is not consulted.
    base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const override;
    std::uint64_t estimate_tokens(const LlmRequest& request) const override;
    std::optional<std::string> model_id_for(std::string_view purpose_key) const override;

    // The arguments after the program name for a request of `purpose`.
    std::vector<std::string> arguments(LlmPurpose purpose) const;

private:
    explicit ClaudeCliProvider(ClaudeCliSettings settings) : m_settings(std::move(settings)) {}
    ClaudeCliSettings m_settings;
};

struct ClaudeOutput {
    std::string output_json;
    CliUsage usage; // its cost_usd is the cost of the call
};

// The answer in the tool's standard output: the payload of the last event whose `type` is
// "result" (else of the last event carrying a payload member), as compact JSON or as the JSON
// text it holds. Anything else fails with InvalidResponse: raw output is never taken as the
// answer.
base::Result<ClaudeOutput> parse_claude_output(std::string_view stdout_bytes);

} // namespace quillmark::llm
