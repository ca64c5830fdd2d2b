/*
 * Runs MCP stdio sessions over pipes in place of the real standard streams, and checks which LLM
 * provider a configuration selects. Each session test takes its inputs from a local Session,
 * changes the one or two that matter, and then either runs the session on its own thread of
 * control or spawns it. Whether the write end of the input pipe is closed decides how a session
 * can end: closed, it reads end of file; open, something else has to stop it.
 */
#include "cli/serve/mcp_stdio_thread.h"

#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "base/files/fd.h"
#include "cli/serve/serve_command.h"
#include "llm/recording/recording_provider.h"
#include "mcp/session/jsonrpc.h"
#include "storage/reader/reader_pool.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::cli::serve {
namespace {

// A provider with nothing recorded: the session only needs one to exist.
std::shared_ptr<llm::RecordingProvider> stub_provider() {
    return std::make_shared<llm::RecordingProvider>(std::vector<llm::Recording>{});
}

// The session's inputs over `index`, reading from a stdin that is already at its end.
struct Session {
    quillmark::testing::IndexWriter index;
    // The write end stays open until a test resets it; only then does a reader of this pipe see
    // end of file.
    base::Pipe in = base::make_pipe().value();
    base::Pipe out = base::make_pipe().value();

    // Only descriptor numbers are lent here, through get(). The pipes stay owned by Session, so it
    // has to outlive the session that uses them.
    McpStdioInputs inputs() {
        McpStdioInputs i{.project_root = index.index_path().parent_path(),
                         .index_path = index.index_path(),
                         .pool = storage::reader::open_reader_pool(index.index_path(), 2).value()};
        i.stdin_fd = in.read.get();
        i.stdout_fd = out.write.get();
        return i;
    }
};

TEST(McpStdioThread, WithAProviderTheSessionStartsAndJoinsItsWriter) {
    Session s;
    // The session runs on this same thread, so with the write end still open its read would block
    // and the test would never return.
    s.in.write.reset();
    auto inputs = s.inputs();
    inputs.llm_provider = stub_provider();
    auto result = run_mcp_stdio_thread(std::move(inputs), nullptr);
    EXPECT_TRUE(result.ok()) << result.error().joined();
}

TEST(McpStdioThread, AWriterThatCannotOpenTheIndexEndsTheSessionBeforeAnyRead) {
    Session s;
    quillmark::testing::TempDir dir;
    std::filesystem::create_directory(dir / "quillmark.db"); // a directory where the index belongs
    // The pool is opened on the real index inside inputs(), before index_path is replaced below,
    // so only the writer meets the directory. The input pipe is left open on purpose: a session
    // that went on to read would hang here.
    auto inputs = s.inputs();
    inputs.index_path = dir / "quillmark.db";
    inputs.llm_provider = stub_provider();
    auto result = run_mcp_stdio_thread(std::move(inputs), nullptr);
    ASSERT_FALSE(result.ok());
    // Only the prefix is compared, because the text after the colon comes from the failed open.
    EXPECT_TRUE(result.error().message().starts_with("spawn MCP LLM writer for " + (dir / "quillmark.db").string() + ": "))
        << result.error().message();
}

TEST(McpStdioThread, WithoutAProviderNoWriterIsStarted) {
    Session s;
    s.in.write.reset();
    auto inputs = s.inputs();
    inputs.index_path = "/nonexistent/quillmark.db"; // never opened without a provider
    EXPECT_TRUE(run_mcp_stdio_thread(std::move(inputs), nullptr).ok());
}

// A stop signal reaches the session as end_input: the call in flight still answers, and the
// session ends although the peer keeps its input open.
TEST(McpStdioThread, EndingTheInputAnswersTheCallInFlightThenEnds) {
    Session s;
    auto inputs = s.inputs();
    std::promise<void> started;
    std::promise<void> release;
    // Shared, so that the handler can capture its own copy; a plain std::future cannot be copied.
    std::shared_future<void> gate = release.get_future().share();
    inputs.tool_call_handler = [&started, gate](const mcp::McpServer&, const base::Json& request, std::stop_token) {
        // A second set_value on the same promise would throw, so the test sends exactly one call.
        started.set_value();
        gate.wait();
        return mcp::jsonrpc_result(mcp::request_id(request), base::Json::object());
    };
    auto thread = spawn_mcp_stdio_thread(std::move(inputs)).value();
    // The newline ends the message, as the stdio transport carries one JSON-RPC message per line.
    const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"t"}})" "\n";
    ASSERT_EQ(::write(s.in.write.get(), call.data(), call.size()), static_cast<ssize_t>(call.size()));
    // Waiting for the handler to start proves the call is in flight. Without this, end_input could
    // arrive before the request had been read.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The input ends while the handler still waits on the gate; released first, the call might
    // already have been answered.
    thread.end_input();
    release.set_value();
    auto outcome = thread.wait_for(std::chrono::seconds(10));
    ASSERT_EQ(outcome.kind, ThreadOutcome::Kind::Finished);
    EXPECT_TRUE(outcome.result->ok());
    // With the last write end closed, a session that wrote nothing makes the read below return 0
    // instead of blocking.
    s.out.write.reset();
    std::string out(256, '\0');
    ssize_t got = ::read(s.out.read.get(), out.data(), out.size());
    ASSERT_GT(got, 0);
    out.resize(static_cast<std::size_t>(got));
    // The id 7 is taken from the request by the handler, and the keys come out in alphabetical
    // order.
    EXPECT_EQ(out, R"({"id":7,"jsonrpc":"2.0","result":{}})" "\n");
}

TEST(LlmProviderChoice, PostureTable) {
    using LiveKind = quillmark::config::LlmLiveState::Kind;
    // The CLI providers need both enabled and allow_live; with either one false the label is
    // "disabled". Recording is chosen without allow_live and is not counted as live.
    struct Case {
        bool enabled;
        quillmark::config::LlmProviderKind kind;
        bool allow_live;
        std::string label;
        bool live;
        quillmark::config::LlmLiveState::Kind state;
    } cases[] = {
        {false, quillmark::config::LlmProviderKind::CodexCli, true, "disabled", false, LiveKind::NotLive},
        {true, quillmark::config::LlmProviderKind::CodexCli, false, "disabled", false, LiveKind::NotLive},
        {true, quillmark::config::LlmProviderKind::CodexCli, true, "codex_cli", true, LiveKind::LiveCodexCli},
        {true, quillmark::config::LlmProviderKind::ClaudeCli, true, "claude_cli", true, LiveKind::LiveClaudeCli},
        {true, quillmark::config::LlmProviderKind::Recording, false, "recording", false, LiveKind::Recording},
    };
    for (const auto& c : cases) {
        quillmark::config::LlmConfig llm;
        llm.enabled = c.enabled;
        llm.provider = c.kind;
        llm.allow_live_provider = c.allow_live;
        // Expected back in the posture of every row, the disabled ones included.
        llm.cache_max_age_days = 9;
        auto choice = choose_llm_provider(llm).value();
        EXPECT_EQ(choice.posture.provider, c.label);
        EXPECT_EQ(choice.posture.live, c.live);
        EXPECT_EQ(choice.state.kind, c.state);
        EXPECT_EQ(choice.posture.cache_max_age_days, 9u);
        EXPECT_EQ(choice.posture.enabled, c.enabled);
        EXPECT_EQ(choice.posture.allow_live_provider, c.allow_live);
    }
}

TEST(LlmProviderChoice, LiveOpenRouterNeedsItsKey) {
    quillmark::config::LlmConfig llm;
    llm.enabled = true;
    llm.allow_live_provider = true;
    // The provider kind is left at its default, which the expected message shows to be OpenRouter.
    // The variable named here must not be set in the environment running the tests.
    llm.openrouter.api_key_env = "QUILLMARK_TEST_UNSET_KEY_VARIABLE";
    auto choice = choose_llm_provider(llm);
    ASSERT_FALSE(choice.ok());
    EXPECT_EQ(choice.error().message(),
              "live OpenRouter provider selected but API key env var QUILLMARK_TEST_UNSET_KEY_VARIABLE is missing");
}

} // namespace
} // namespace quillmark::cli::serve
