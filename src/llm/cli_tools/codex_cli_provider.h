// CodexCliProvider: answers each lookup by running the local Codex command-line tool once
// (`codex exec`) in the project root, the prompt envelope on its standard input, the output
// schema in one private temporary file and its final message read back from another; token
// counts come from the JSON lines it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/files/fd.h"
#include "llm/core/llm_provider.h"

namespace quillmark::llm {

// A final message larger than this fails the lookup rather than hand on a cut answer.
inline constexpr std::size_t kCodexMessageMaxBytes = 64u * 1024 * 1024;

struct CodexCliSettings {
    std::string executable;
    std::filesystem::path project_root;
    std::string model_id;
    std::string sandbox; // "read-only", "workspace-write" or "danger-full-access"
    std::optional<std::string> model;
    std::optional<std::string> profile;
    std::uint64_t timeout_seconds = 0;
};

class CodexCliProvider final : public LlmProvider {
public:
    // Checks in order, the first failure a non-retryable Cli error: a blank executable, model id
    // or sandbox; a zero time-out; an executable that cannot be found. A model that is blank or
    // "default" (any case) and a blank profile are dropped.
    static base::Result<std::unique_ptr<CodexCliProvider>> create(CodexCliSettings settings);

    std::string_view name() const override { return "codex_cli"; }
    // Runs on the caller's thread to the tool's exit or the deadline; a started run is not
    // stopped early, so `stop` is not consulted.
    base::Result<LlmResponse> lookup(const LlmRequest& request, std::stop_token stop) const override;
    std::uint64_t estimate_tokens(const LlmRequest& request) const override;
    std::optional<std::string> model_id_for(std::string_view purpose_key) const override;

    // The arguments after the program name for one run.
    std::vector<std::string> arguments(const std::filesystem::path& output_file,
                                       const std::filesystem::path& schema_file) const;

private:
    explicit CodexCliProvider(CodexCliSettings settings) : m_settings(std::move(settings)) {}
    base::Result<LlmResponse> run(const LlmRequest& request, const std::filesystem::path& output_file,
                                  const std::filesystem::path& schema_file, base::UniqueFd schema_fd) const;
    CodexCliSettings m_settings;
};

} // namespace quillmark::llm
