/*
 * Installs fake codex and claude tools in a bin directory beside the project root and steers them
 * through environment variables. SetUp creates the directories, installs both tools and ends with
 * a default behave; a test then calls behave for the run it wants, starts a provider, and reads
 * back what the tool left in the record directory. Because behave also empties that directory, the
 * recorded files must be read before the next call to it.
 */
#include "fake_cli_env.h"

#include <signal.h>

#include "base/json/json.h"
#include "support/fake_cli_tools.h"
#include "test_paths.h"

namespace quillmark::llm::testing {

namespace fs = std::filesystem;

// canonical throws on a path that does not exist, so it is applied to the temporary directory
// alone and "project" is appended afterwards. m_dir is declared before the paths, so it is already
// built here.
FakeCliTest::FakeCliTest()
    : m_root(fs::canonical(m_dir.path()) / "project"), m_bin(m_root.parent_path() / "bin"),
      m_record(m_root.parent_path() / "record"), m_tmp(m_root.parent_path() / "tmp") {}

void FakeCliTest::SetUp() {
    // As the program does: a write to a child that stopped reading fails with EPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    for (const auto& dir : {m_root, m_bin, m_record, m_tmp}) fs::create_directories(dir);
    m_codex = quillmark::testing::install_fake_tool(m_bin, "codex", QUILLMARK_FAKE_CODEX);
    m_claude = quillmark::testing::install_fake_tool(m_bin, "claude", QUILLMARK_FAKE_CLAUDE);
    m_env.set("TMPDIR", m_tmp.string());
    m_env.set("FAKE_CLI_RECORD_DIR", m_record.string());
    // Has to follow create_directories, since behave iterates over m_record and that throws when
    // the directory is missing.
    behave({});
}

void FakeCliTest::behave(const FakeBehaviour& b) {
    const std::pair<const char*, const std::string*> vars[] = {
        {"FAKE_CLI_MODE", &b.mode},       {"FAKE_CLI_STDOUT", &b.out},
        {"FAKE_CLI_MESSAGE", &b.message}, {"FAKE_CLI_STDERR", &b.err},
        {"FAKE_CLI_MESSAGE_BYTES", &b.message_bytes}, {"FAKE_CLI_FLOOD_BYTES", &b.flood_bytes},
    };
    // Empty values are set as well, so nothing from an earlier behaviour carries over.
    for (const auto& [name, value] : vars) m_env.set(name, *value);
    for (const auto& entry : fs::directory_iterator(m_record)) fs::remove(entry.path());
}

// An argv.json that does not parse also gives none, the same answer as a missing file.
std::optional<std::vector<std::string>> FakeCliTest::recorded_args() const {
    if (!fs::exists(m_record / "argv.json")) return std::nullopt;
    auto parsed = base::parse_json(recorded("argv.json"));
    if (!parsed.ok()) return std::nullopt;
    return parsed->get<std::vector<std::string>>();
}

std::string FakeCliTest::recorded(const std::string& name) const {
    return quillmark::testing::read_file(m_record / name);
}

void expect_cli_config_error(const base::Error& error, const std::string& message, const std::string& label) {
    const LlmError e = llm_error_of(error);
    EXPECT_TRUE(e.is<LlmError::Cli>()) << label;
    EXPECT_EQ(e.message(), "LLM CLI invocation failed: " + message) << label;
    EXPECT_FALSE(e.retryable()) << label;
}

LlmRequest cli_request(LlmPurpose purpose, std::string prompt) {
    const bool summary = purpose == LlmPurpose::Summary;
    return LlmRequest{purpose, "anthropic/claude-sonnet-4.6", summary ? "leaf-v1" : "inferred-calls-v1",
                      std::move(prompt), summary ? 512u : 2048u};
}

} // namespace quillmark::llm::testing
