// A test's view of the fake coding-agent tools: installed in a temporary bin directory as
// `codex` and `claude`, told how to behave through the environment the providers pass on, and
// read back through the files each run records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/result.h"
#include "config/support/scoped_env.h"
#include "llm/core/llm_error.h"
#include "llm/core/llm_provider.h"
#include "support/temp_dir.h"

namespace quillmark::llm::testing {

// What the fake does on its next run.
struct FakeBehaviour {
    std::string mode;    // "" answers; see tests/fixtures/llm/README.md
    std::string out;     // FAKE_CLI_STDOUT
    std::string message; // FAKE_CLI_MESSAGE (codex)
    std::string err;     // FAKE_CLI_STDERR
    std::string message_bytes; // FAKE_CLI_MESSAGE_BYTES (codex)
    std::string flood_bytes;   // FAKE_CLI_FLOOD_BYTES
};

class FakeCliTest : public ::testing::Test {
protected:
    FakeCliTest();
    void SetUp() override;

    // Sets the fake's environment for its next run and clears what an earlier run recorded.
    void behave(const FakeBehaviour& behaviour);
    // The arguments of the last run, or none when the fake was not started.
    std::optional<std::vector<std::string>> recorded_args() const;
    std::string recorded(const std::string& name) const;

    quillmark::testing::TempDir m_dir;
    std::filesystem::path m_root; // the project root the tools run in
    std::filesystem::path m_bin;
    std::filesystem::path m_record;
    std::filesystem::path m_tmp; // TMPDIR for the lookups
    std::filesystem::path m_codex;
    std::filesystem::path m_claude;
    config::testing::ScopedEnv m_env;
};

// A construction failure as both providers report one: a non-retryable Cli error whose text is
// "LLM CLI invocation failed: " and `message`.
void expect_cli_config_error(const base::Error& error, const std::string& message, const std::string& label);

// A request of `purpose` whose prompt is `prompt`.
LlmRequest cli_request(LlmPurpose purpose = LlmPurpose::Summary, std::string prompt = "Summarise parse().");

} // namespace quillmark::llm::testing
