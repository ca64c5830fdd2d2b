// The tracker's MCP conversation with a fake server program: the messages sent, skipped
// frames, error members at both levels, empty content, non-JSON text, an early close, a server
// that never answers and one that never exits; and how the server command is found.
#include "federation/brindlet/brindlet_mcp_session.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet/brindlet_error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::federation::brindlet {
namespace {

using base::Json;

// The server command is read from the environment rather than passed to call_mcp_tool, so a test
// must keep one of these alive for the whole of its call.
class CommandVariable {
public:
    explicit CommandVariable(const std::string& value) : m_variable("QUILLMARK_BRINDLET_MCP_COMMAND", value) {}

private:
    quillmark::testing::ScopedEnv m_variable;
};

// The text is later split at spaces, so neither the program's path nor the record's path may
// contain one. An empty record leaves the second argument out altogether.
std::string fake(const std::string& mode, const std::filesystem::path& record = {}) {
    std::string command = std::string(QUILLMARK_FAKE_BRINDLET_MCP) + " " + mode;
    if (!record.empty()) command += " " + record.string();
    return command;
}

TEST(BrindletMcpSession, OneConversationSendsTheFixedMessagesAndSkipsOtherFrames) {
    quillmark::testing::TempDir dir;
    const auto record = dir.path() / "record.jsonl";
    CommandVariable command(fake("ok", record));
    auto value = call_mcp_tool(dir.path(), "observation_create", Json{{"summary", "s"}}, std::chrono::seconds(5));
    ASSERT_TRUE(value.ok()) << value.error().message();
    // The value is the JSON parsed out of the text of the first content entry, not the JSON-RPC
    // result that wraps it.
    EXPECT_EQ(*value, Json({{"observation_id", "obs-1"}}));
    // The whole record is compared, so a reordered, extra or missing message fails just as a
    // changed field does. Each message is one line ended by a newline, with its keys in
    // alphabetical order. The notification has no id, because JSON-RPC gives it no answer to
    // match.
    EXPECT_EQ(quillmark::testing::read_file(record),
              R"({"id":"quillmark-init","jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"quillmark","version":"1.2.0"},"protocolVersion":"2025-11-25"}})"
              "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"
              "\n"
              R"({"id":"quillmark-call","jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"summary":"s"},)"
              R"("name":"observation_create"}})"
              "\n");
}

// Rows are filled by position, and the defaults fit most of them: a row that needs another kind
// must spell out prefix as well, since kind comes after it.
struct FailureCase {
    std::string mode;
    std::string message; // the whole display text, or its beginning when `prefix`
    bool prefix = false;
    BrindletClientError::Kind kind = BrindletClientError::Kind::McpTool;
};

TEST(BrindletMcpSession, FailuresTable) {
    // The error texts show where each failure is noticed. In "error-member" the JSON-RPC answer
    // itself carries the error object, printed as compact JSON; in "text-error" the error sits
    // inside the parsed text and is a string, so it keeps its JSON quotes: "bad". Text that is not
    // JSON at all gets a kind and an opening of its own, without the name of the tool.
    const std::vector<FailureCase> cases = {
        {"error-member", R"(run Brindlet MCP tool t: {"code":-1,"message":"nope"})"},
        {"empty-content", "run Brindlet MCP tool t: missing result.content[0].text in response "
                          R"({"id":"quillmark-call","jsonrpc":"2.0","result":{"content":[]}})"},
        {"non-json-text", "invalid Brindlet observation response: ", true,
         BrindletClientError::Kind::InvalidObservationResponse},
        {"text-error", R"(run Brindlet MCP tool t: "bad")"},
        {"close-early", "run Brindlet MCP tool t: read MCP frame: ", true},
        {"bad-frame", "run Brindlet MCP tool t: parse MCP response: ", true},
        {"hang", "run Brindlet MCP tool t: timed out after 2 s waiting for the Brindlet MCP server"},
    };
    for (const auto& c : cases) {
        // Built anew in each round, so that every mode gets its own server command.
        CommandVariable command(fake(c.mode));
        // Only the hanging server meets the deadline: 0 s counts as 1, so 2 s for the whole talk.
        const auto timeout = std::chrono::seconds(c.mode == "hang" ? 0 : 10);
        auto value = call_mcp_tool(std::nullopt, "t", Json::object(), timeout);
        ASSERT_FALSE(value.ok()) << c.mode;
        const auto* why = value.error().find<BrindletClientError>();
        // Ends the test on an error of another type, because the next line reads through the
        // pointer.
        ASSERT_NE(why, nullptr) << c.mode;
        EXPECT_EQ(why->kind, c.kind) << c.mode;
        // Rows marked prefix end in a nested cause whose wording is left open; the full text is
        // still printed when the beginning differs.
        if (c.prefix) EXPECT_TRUE(value.error().message().starts_with(c.message)) << c.mode << ": " << value.error().message();
        else EXPECT_EQ(value.error().message(), c.message) << c.mode;
    }
}

// The outcome hangs on the answer to tools/call alone: an error given to the initialize request
// must neither end the conversation nor show up in the result.
TEST(BrindletMcpSession, AnErrorAnswerToInitializeDoesNotStopTheCall) {
    CommandVariable command(fake("init-error"));
    auto value = call_mcp_tool(std::nullopt, "t", Json::object(), std::chrono::seconds(5));
    ASSERT_TRUE(value.ok()) << value.error().message();
}

TEST(BrindletMcpSession, AServerThatNeverExitsIsEndedAfterItsAnswer) {
    CommandVariable command(fake("no-exit"));
    auto value = call_mcp_tool(std::nullopt, "t", Json::object(), std::chrono::seconds(5));
    // The answer is already in hand when the server lingers, so a call that reported the missing
    // exit as a timeout would fail here.
    ASSERT_TRUE(value.ok()) << value.error().message();
}

TEST(BrindletMcpSession, AProgramThatCannotStartIsASpawnFailure) {
    CommandVariable command("/nonexistent/brindlet-mcp");
    auto value = call_mcp_tool(std::nullopt, "t", Json::object(), std::chrono::seconds(1));
    ASSERT_FALSE(value.ok());
    // The program is named as it was given, and the system's reason after it is not compared.
    EXPECT_TRUE(value.error().message().starts_with("run Brindlet MCP tool t: spawn /nonexistent/brindlet-mcp: "))
        << value.error().message();
}

TEST(BrindletMcpCommand, TheVariableWinsAndNamesTheProjectWherever) {
    {
        // Runs of spaces count as one separator and those at the ends are dropped, which leaves
        // prog, --root={project}:{project} and x. Both placeholders within the one word are
        // replaced.
        CommandVariable command("  prog  --root={project}:{project}   x ");
        auto resolved = resolve_mcp_server_command(std::filesystem::path("/p"), std::chrono::seconds(1));
        EXPECT_EQ(resolved.program, "prog");
        EXPECT_EQ(resolved.args, (std::vector<std::string>{"--root=/p:/p", "x"}));
        // With no project the placeholder stays in the argument as written; it is neither emptied
        // nor is the argument dropped.
        auto unrooted = resolve_mcp_server_command(std::nullopt, std::chrono::seconds(1));
        EXPECT_EQ(unrooted.args, (std::vector<std::string>{"--root={project}:{project}", "x"}));
    }
    // A variable of nothing but blanks counts as not set, so the search goes on to the status
    // command and, with none on PATH, ends at plain "brindlet mcp".
    CommandVariable blank(" \t ");
    quillmark::testing::ScopedEnv path("PATH", "/nonexistent"); // no `brindlet` for the status command
    auto fallback = resolve_mcp_server_command(std::nullopt, std::chrono::seconds(1));
    EXPECT_EQ(fallback.program, "brindlet");
    EXPECT_EQ(fallback.args, std::vector<std::string>{"mcp"});
}

// A `brindlet` on PATH whose status command prints `status_json`.
class FakeStatusCommand {
public:
    explicit FakeStatusCommand(const std::string& status_json) {
        const auto program = m_dir.path() / "brindlet";
        // The script exits with 3 unless it is called with exactly the expected two words, so a
        // changed status call shows up as a fallback. The JSON is put between single quotes of the
        // shell and must not contain one.
        quillmark::testing::write_file(program, "#!/bin/sh\n[ \"$1 $2\" = \"mcp-status --json\" ] || exit 3\nprintf '%s' '" +
                                         status_json + "'\n");
        // Without the execute permission the script could not be run as a command.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The directory goes in front, so that this program is found before an installed brindlet,
        // and the rest of PATH stays usable.
        m_path.emplace("PATH", m_dir.path().string() + ":" + (path != nullptr ? path : ""));
    }

private:
    quillmark::testing::TempDir m_dir;
    // Optional because its value is only known once the script is written. Declared after m_dir,
    // so it is destroyed first and PATH is dealt with before the directory goes.
    std::optional<quillmark::testing::ScopedEnv> m_path;
};

TEST(BrindletMcpCommand, TheStatusCommandNamesTheInterpreter) {
    // A command variable inherited from the caller's shell would win over the status command and
    // hide what is tested here.
    quillmark::testing::ScopedEnv no_command("QUILLMARK_BRINDLET_MCP_COMMAND", std::nullopt);
    {
        FakeStatusCommand status(R"({"runtime":{"python_executable":"/opt/py/bin/python3"}})");
        quillmark::testing::TempDir project;
        auto rooted = resolve_mcp_server_command(project.path(), std::chrono::seconds(5));
        EXPECT_EQ(rooted.program, "/opt/py/bin/python3");
        EXPECT_EQ(rooted.args,
                  (std::vector<std::string>{"-m", "brindlet.mcp_server", "--project", project.path().string()}));
        // Without a project only the --project pair is left out; the interpreter and module stay
        // the same.
        auto unrooted = resolve_mcp_server_command(std::nullopt, std::chrono::seconds(5));
        EXPECT_EQ(unrooted.args, (std::vector<std::string>{"-m", "brindlet.mcp_server"}));
    }
    // An interpreter that is not a string is passed over without an error, and the default command
    // is used.
    FakeStatusCommand numeric(R"({"runtime":{"python_executable":3}})");
    auto fallback = resolve_mcp_server_command(std::nullopt, std::chrono::seconds(5));
    EXPECT_EQ(fallback.program, "brindlet");
    EXPECT_EQ(fallback.args, std::vector<std::string>{"mcp"});
}

TEST(BrindletClientObservations, CreateAndDismissGoThroughTheSession) {
    quillmark::testing::TempDir dir;
    const auto record = dir.path() / "record.jsonl";
    CommandVariable command(fake("ok", record));
    // No server is expected at this address: both calls below get their answers through the MCP
    // command.
    auto client = BrindletClient::create({.base_url = "http://127.0.0.1:9", .actor = "configured"});
    ASSERT_TRUE(client.ok());
    // The request names its own actor, which must win over the configured one in the recorded
    // arguments.
    auto created = (*client)->create_observation({.summary = "s", .detail = "d", .priority = 3, .actor = "other"});
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(created->observation_id, "obs-1");
    EXPECT_NE(quillmark::testing::read_file(record).find(R"("arguments":{"actor":"other","detail":"d","priority":3,"summary":"s"})"),
              std::string::npos);
    // Dismissing takes no actor, so the configured one is sent.
    ASSERT_TRUE((*client)->dismiss_observation("obs-1", "done").ok());
    EXPECT_NE(quillmark::testing::read_file(record).find(R"("arguments":{"actor":"configured","observation_id":"obs-1","reason":"done"})"),
              std::string::npos);
}

} // namespace
} // namespace quillmark::federation::brindlet
