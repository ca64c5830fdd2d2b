// A project another user can read but not write, as that user (the unprivileged `nobody`, by
// setpriv) meets it: serve refuses, naming the permission and the fix, before it writes
// anything; the session hook and doctor name the permission and never advise removing the
// store; and install attempts every component, shows each failure and exits 1.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process/process.h"
#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

ProgramRun as_nobody(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    auto spec = quillmark_spec(args);
    base::ProcessSpec unprivileged("setpriv");
    unprivileged.arg("--reuid=nobody").arg("--regid=nogroup").arg("--clear-groups").arg("--").arg(spec.program);
    for (const auto& a : spec.args) unprivileged.arg(a);
    unprivileged.env = spec.env;
    unprivileged.env_changes = {{"HOME", "/nonexistent"}, {"QUILLMARK_CODEX_CONFIG", std::nullopt}};
    unprivileged.cwd = "/";
    auto run = base::run_capture(unprivileged, stdin_text, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(run.ok()) << run.error().joined();
    if (!run.ok()) return {};
    return {run->status.code().value_or(-1), run->stdout_bytes, run->stderr_bytes};
}

// Every directory from the root of the file system to `dir` searchable and readable by all. The
// ancestors only gain those bits: the temporary directory above keeps its sticky, world-writable
// mode, which every other test run as another user needs. One that has them is left untouched,
// since even a chmod to the same mode tells every watch on the shared temporary directory that
// it changed (the kept freshness verdicts of tests running beside this one among them).
void open_to_all(const fs::path& dir) {
    for (fs::path p = dir; p != p.parent_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0555) != 0555)
            ::chmod(p.c_str(), (st.st_mode & 07777) | 0555);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

// A project its owner installed, then opened for all to read.
struct ReadOnlyProject : ::testing::Test {
    ProjectIndex index;
    TempDir home;
    fs::path store = index.project / ".kest" / "quillmark";

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
        index.add_entity("test:function:f", "function");
        ProgramOptions options;
        options.env = {{"HOME", home.path().string()}, {"QUILLMARK_CODEX_CONFIG", (home / "codex.toml").string()}};
        ProgramRun installed = run_quillmark({"install", "--path", index.project.string()}, options);
        ASSERT_EQ(installed.status, 0) << installed.err;
        open_to_all(index.project);
    }
};

TEST_F(ReadOnlyProject, ServeRefusesNamingThePermissionAndWritesNothing) {
    const std::string session =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"e2e","version":"0"}}})"
        "\n";
    ProgramRun run = as_nobody({"serve", "--path", index.project.string()}, session);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Error: serve cannot use the store of " + index.project.string() +
                                   ": it needs write permission on " + store.string() +
                                   ", which this user lacks"));
    EXPECT_THAT(run.err, HasSubstr("Run serve as the user that owns the store, or grant this user that permission."));
    EXPECT_FALSE(fs::exists(store / "instance_id"));
}

TEST_F(ReadOnlyProject, TheHookNamesThePermissionAndNeverAdvisesRemoval) {
    ProgramRun run = as_nobody({"hook", "session-start", "--path", index.project.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Quillmark: an index exists at " + (store / "quillmark.db").string() +
                           " but this user cannot open it: reading it needs write permission on " + store.string() +
                           ", which this user lacks (SQLite keeps the index's -wal and -shm files beside it). "
                           "Nothing needs removing: run as the user that owns the store, or grant that permission.\n");
    EXPECT_THAT(run.out, Not(HasSubstr("remove .kest")));
}

TEST_F(ReadOnlyProject, DoctorNamesThePermissionAndNeverAdvisesRemoval) {
    ProgramRun run = as_nobody({"doctor", "--path", index.project.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("  ✗ index exists but is unreadable: sqlite error: attempt to write a readonly "
                                   "database (this user lacks write permission on " + store.string() + ")\n"
                                   "      fix: run as the user that owns the store, or grant this user the "
                                   "permission named above\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("remove .kest")));
}

TEST_F(ReadOnlyProject, InstallAttemptsEveryComponentAndFailsAtTheEnd) {
    // Two components out of date that this user cannot bring up to date, and a Codex file in a
    // home that does not exist.
    fs::remove(index.project / ".claude" / "settings.json");
    fs::remove(index.project / "AGENTS.md");
    ProgramRun run = as_nobody({"install", "--path", index.project.string()});
    EXPECT_EQ(run.status, 1);
    for (const char* failed : {"Error: install Codex MCP config\n\nCaused by:\n    0: mkdir /nonexistent/.codex\n",
                               "Error: merge SessionStart hook into .claude/settings.json\n",
                               "Error: inject quillmark instructions into CLAUDE.md / AGENTS.md\n"})
        EXPECT_THAT(run.err, HasSubstr(failed));
    for (const char* current : {"already initialised", "Claude Code MCP config already up to date",
                                "quillmark-workflow Claude Code skill already up to date",
                                "quillmark-workflow Codex skill already up to date",
                                "Local Quillmark/Brindlet/Tarnwick integration bindings already up to date"})
        EXPECT_THAT(run.out, HasSubstr(current));
}

} // namespace
} // namespace quillmark::testing
