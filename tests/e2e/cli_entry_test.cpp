// The program entry as a user meets it: exit statuses, where text goes, `.env` and logging.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "support/must.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

TEST(Entry, VersionOnStdout) {
    auto run = run_quillmark({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quillmark 1.2.0\n");
    EXPECT_EQ(run.err, "");
}

TEST(Entry, NoArgumentsPrintsHelpOnStderrWithStatus2) {
    auto run = run_quillmark({});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    size_t at = 0;
    for (const char* name : {"install", "analyze", "serve", "hook", "db", "guidance", "config", "doctor", "sarif"}) {
        size_t found = run.err.find(std::string("\n  ") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order in:\n" << run.err;
        at = found;
    }
}

TEST(Entry, UsageErrorsExit2) {
    const std::vector<std::vector<std::string>> cases = {
        {"analyze", "--version"},
        {"config", "llm", "set", "--disable", "--enable"},
        {"analyze", "--resume", "a", "--run-id", "b"},
        {"guidance", "list", "--days", "4294967296"},
        {"config", "semantic", "set", "--dimensions", "0x10"},
        {"doctor", "--format", "JSON"},
        {"db", "backup", "out", "--path", ""},
        {"analyze", "--confirm-allow-unredacted-secrets", "ack-risk-noted-x"},
    };
    for (const auto& args : cases) {
        auto run = run_quillmark(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(run.status, 2) << line;
        EXPECT_EQ(run.out, "") << line;
        EXPECT_NE(run.err.find("error: "), std::string::npos) << line << run.err;
    }
}

TEST(Entry, WrongOverrideTokenExits78BeforeAnyWork) {
    TempDir dir;
    auto project = dir / "p";
    auto run = run_quillmark({"analyze", project.string(), "--allow-unredacted-secrets",
                              "--confirm-allow-unredacted-secrets", "ACK-RISK-NOTED-X"});
    EXPECT_EQ(run.status, 78);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED: --allow-unredacted-secrets requires confirmation token "
              "\"ack-risk-noted-x\"\n");
    EXPECT_FALSE(std::filesystem::exists(project));
}

TEST(Entry, CommandFailureIsAnErrorChainWithStatus1) {
    TempDir dir;
    auto run = run_quillmark({"sarif", "import", "x.sarif"}, {.cwd = dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Brindlet integration is disabled in quillmark.yaml\n");
}

// `.env` is found in an ancestor, sets the log filter, and loses to the shell; analyze never
// reads it.
TEST(Entry, DotenvFeedsTheLoggerExceptForAnalyze) {
    TempDir dir;
    write_file(dir / ".env", "QUILLMARK_LOG=quillmark::cli=debug\n");
    std::filesystem::create_directories(dir / "sub" / "deeper");
    auto cwd = dir / "sub" / "deeper";

    auto loaded = run_quillmark({"doctor"}, {.cwd = cwd});
    EXPECT_NE(loaded.err.find("DEBUG quillmark::cli: dispatch command command=doctor"), std::string::npos) << loaded.err;

    auto shell_wins = run_quillmark({"doctor"}, {.cwd = cwd, .env = {{"QUILLMARK_LOG", "info"}}});
    EXPECT_EQ(shell_wins.err.find("DEBUG"), std::string::npos) << shell_wins.err;

    auto analyze = run_quillmark({"analyze", "."}, {.cwd = cwd});
    EXPECT_EQ(analyze.err.find("DEBUG"), std::string::npos) << analyze.err;
}

// Colour is for a person at a terminal: a file or a pipe (what an MCP client captures) gets plain
// text, and so does a terminal while NO_COLOR holds a value.
TEST(Entry, ColoursOnlyOnATerminalWithoutNoColor) {
    struct Case {
        bool terminal;
        std::optional<std::string> no_color;
        bool coloured;
    };
    const Case cases[] = {
        {true, std::nullopt, true}, {true, "", true},          {true, "1", false},
        {false, std::nullopt, false}, {false, "", false}, {false, "1", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "a terminal" : "a pipe") + ", NO_COLOR " +
                     (c.no_color ? "\"" + *c.no_color + "\"" : "unset"));
        ProgramOptions options{.cwd = dir.path(), .env = {{"QUILLMARK_LOG", "debug"}, {"NO_COLOR", c.no_color}}};
        base::ProcessSpec spec = quillmark_spec({"doctor"}, options);
        if (c.terminal) {
            // script(1) runs the program with its standard streams on a new terminal and copies
            // what that terminal shows to its own standard output.
            std::string command = spec.program + " doctor";
            spec.program = "script";
            spec.args = {"--quiet", "--return", "--command", command, "/dev/null"};
        }
        auto run = must(base::run_capture(spec, "", std::chrono::steady_clock::now() + std::chrono::seconds(60)),
                        "run doctor");
        const std::string shown = run.stdout_bytes + run.stderr_bytes;
        ASSERT_NE(shown.find("DEBUG"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x1b[") != std::string::npos, c.coloured) << shown;
    }
}

TEST(Entry, InvalidLogFilterFallsBackToInfo) {
    TempDir dir;
    auto run = run_quillmark({"doctor"}, {.cwd = dir.path(), .env = {{"QUILLMARK_LOG", "quillmark=loud"}}});
    EXPECT_EQ(run.err.find("DEBUG"), std::string::npos);
    EXPECT_EQ(run.status, 1);
}

// With standard output and error closed, they are reopened on /dev/null: printing still
// succeeds and nothing the program opens later takes their numbers.
TEST(Entry, ClosedStandardStreamsAreHarmless) {
    base::ProcessSpec spec("/bin/sh");
    spec.args = {"-c", "\"$0\" --version >&- 2>&-; echo \"status=$?\"", QUILLMARK_BINARY};
    auto captured = base::run_capture(spec, "", std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(captured.ok());
    EXPECT_EQ(captured->stdout_bytes, "status=0\n");
}

} // namespace
} // namespace quillmark::testing
