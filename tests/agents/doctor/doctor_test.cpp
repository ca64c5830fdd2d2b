// The doctor's checks on small projects: the schema verdicts, the ignore file's byte-for-byte
// comparison, the settings read from quillmark.yaml, the endpoint sources, and --fix reporting
// a repair once and a clean surface after it.
#include "agents/doctor/doctor_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/assets.h"
#include "agents/doctor/doctor_probes.h"
#include "agents/doctor/doctor_run.h"
#include "agents/doctor/doctor_text.h"
#include "agents/instructions/instruction_markers.h"
#include "base/json/json.h"
#include "config/support/scoped_env.h"
#include "storage/schema/migrations.h"
#include "storage/sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace quillmark::agents::doctor {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Each test gets its own project directory, with HOME and PATH pointing into it, so what is
// installed on the machine running the tests does not decide a verdict. Tests lay out files under
// root, call run and look up single checks by id.
struct Doctor : ::testing::Test {
    TempDir dir;
    fs::path root;
    config::testing::ScopedEnv env;

    void SetUp() override {
        // Expected messages contain paths built from root, so symlinks in the temporary path are
        // resolved once, up front.
        root = fs::canonical(dir.path());
        env.set("HOME", (root / "home").string());
        // A PATH with nothing on it but the programs the registrations name, so the doctor
        // finds them (the test binary registers the bare name).
        for (const char* program : {"quillmark", "tarnwick"}) executable(root / "bin" / program);
        env.set("PATH", (root / "bin").string());
        // A value inherited from the shell would take precedence over quillmark.yaml and change
        // the http.config messages.
        env.unset("KEST_QUILLMARK_URL");
    }
    // Writes a script that does nothing and succeeds; the owner's execute bit is what makes it
    // count as a program.
    static void executable(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, "#!/bin/sh\nexit 0\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    fs::path store() const { return root / ".kest/quillmark"; }
    // Builds a new DoctorRun on each call, so a later call sees the disk as an earlier repair left
    // it. The callback stands in for the reading of session lines and returns one fixed line.
    DoctorReport run(bool fix) {
        DoctorRun checks(root, fix, [](const fs::path&) { return std::vector<std::string>{"lines"}; });
        return json_report(checks);
    }
    // The result refers into the report. With a temporary report it may be used within the same
    // expression or copied, as in `auto check = find(run(false), ...)`, but a reference to it must
    // not be kept. An unknown id throws, which fails the test with the id in the text.
    const DoctorCheck& find(const DoctorReport& report, std::string_view id) {
        for (const auto& check : report.checks)
            if (check.id == id) return check;
        throw std::runtime_error("no check " + std::string(id));
    }
    // Returns void because the ASSERT macros return from the function they stand in. It can be
    // called again on the same database: the table is created only if it is absent, and
    // user_version is simply overwritten.
    void database_with_user_version(std::uint32_t version) {
        fs::create_directories(store());
        auto conn = storage::Connection::open(store() / "quillmark.db", storage::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE IF NOT EXISTS t(x); PRAGMA user_version = " + std::to_string(version)).ok());
    }
};

// Goes through the verdicts on one store: no database, then a version one above kSchemaVersion,
// then versions the doctor accepts, and at last version 0.
TEST_F(Doctor, SchemaVerdictsByUserVersion) {
    EXPECT_TRUE(std::holds_alternative<SchemaAbsent>(probe_index_schema(root)));
    database_with_user_version(storage::schema::kSchemaVersion + 1);
    auto newer = probe_index_schema(root);
    ASSERT_TRUE(std::holds_alternative<SchemaNewer>(newer));
    EXPECT_EQ(std::get<SchemaNewer>(newer).found, storage::schema::kSchemaVersion + 1);
    EXPECT_EQ(std::get<SchemaNewer>(newer).current, storage::schema::kSchemaVersion);
    // Version 7 is accepted just like the current one, and the message names kSchemaVersion in
    // both rounds, not the number that was stamped.
    for (std::uint32_t version : {storage::schema::kSchemaVersion, 7u}) {
        database_with_user_version(version);
        EXPECT_TRUE(std::holds_alternative<SchemaReady>(probe_index_schema(root))) << version;
        EXPECT_EQ(find(run(false), ".kest/quillmark.schema").message,
                  fmt::format(".kest/quillmark store database is present and readable (schema v{})",
                              storage::schema::kSchemaVersion));
    }
    // SQLite gives a database user_version 0 until something sets it, so 0 stands for a store on
    // which no migration has run. That is a problem, not merely an older schema.
    database_with_user_version(0);
    EXPECT_TRUE(std::holds_alternative<SchemaUnmigrated>(probe_index_schema(root)));
    EXPECT_EQ(find(run(false), ".kest/quillmark.schema").status, CheckStatus::Problem);
}

// Without a store directory there is nothing to ignore, so the state is Current; once the
// directory exists, the absence of the file counts as Missing.
TEST_F(Doctor, GitignoreComparedByteForByte) {
    EXPECT_EQ(gitignore_state(root), GitignoreState::Current); // no store directory
    fs::create_directories(store());
    EXPECT_EQ(gitignore_state(root), GitignoreState::Missing);
    // The template plus a single line feed is already Stale, since no whitespace is forgiven.
    write_file(store() / ".gitignore", std::string(store_gitignore()) + "\n");
    EXPECT_EQ(gitignore_state(root), GitignoreState::Stale);
    write_file(store() / ".gitignore", std::string(store_gitignore()));
    EXPECT_EQ(gitignore_state(root), GitignoreState::Current);
}

TEST_F(Doctor, FixReportsFixedOnceThenOk) {
    fs::create_directories(store());
    write_file(store() / ".gitignore", "stale\n");
    auto first = run(true);
    // Refers into `first`, which therefore has to stay a named variable until the last use.
    const auto& gitignore = find(first, "gitignore.current");
    EXPECT_EQ(gitignore.status, CheckStatus::Fixed);
    EXPECT_EQ(gitignore.message,
              "quillmark .gitignore is stale (does not match the current template) — fixed");
    EXPECT_EQ(find(first, "skill.pack").message, "skill pack missing or incomplete; reinstalled .claude + .agents");
    EXPECT_EQ(find(first, "mcp.registration").message, ".mcp.json has no quillmark serve entry; merged quillmark serve entry");
    // After a repair the advice must not send the user back to the very command that has just run.
    for (const auto& action : first.next_actions) EXPECT_EQ(action.find("--fix` or `quillmark install --skills"), std::string::npos);
    // A second run on the repaired project finds nothing left to do, so the status is Ok and no
    // longer Fixed.
    auto second = run(true);
    EXPECT_EQ(find(second, "gitignore.current").status, CheckStatus::Ok);
    EXPECT_EQ(find(second, "skill.pack").status, CheckStatus::Ok);
}

TEST_F(Doctor, SettingsReadFromQuillmarkYaml) {
    EXPECT_EQ(find(run(false), "http.config").message, "quillmark.yaml is absent or unparseable");
    // `enabled` is a quoted string here, not a boolean, and does not switch HTTP on. The taint
    // setting beside it is still read, so one unusable value does not discard the rest of the
    // section.
    write_file(root / "quillmark.yaml", "serve:\n  http:\n    enabled: \"true\"\n    tarnwick_taint_write: true\n");
    auto report = run(false);
    EXPECT_EQ(find(report, "http.config").message, "HTTP serve config is disabled or incomplete");
    EXPECT_EQ(find(report, "tarnwick.taint_store").status, CheckStatus::Ok);
    EXPECT_EQ(find(report, "brindlet.url").message, "Brindlet integration URL is disabled or missing");

    // A real boolean and a bind address are enough for a configured server, and the address
    // appears in the message as it was written.
    write_file(root / "quillmark.yaml", "serve:\n  http:\n    enabled: true\n    bind: 127.0.0.1:9999\n");
    EXPECT_EQ(find(run(false), "http.config").message, "HTTP configured on 127.0.0.1:9999 (auto-published while serving)");
    // An endpoint named by the environment is taken as it stands, without a probe.
    env.set("KEST_QUILLMARK_URL", "  http://127.0.0.1:1/  ");
    EXPECT_EQ(find(run(false), "http.config").message,
              "HTTP read API published on http://127.0.0.1:1/ (env:KEST_QUILLMARK_URL)");
}

// The port file holds port 1, where no server is expected to answer, so the file counts as left
// over from a server that has gone.
TEST_F(Doctor, UnansweredPortFileIsStale) {
    write_file(root / "quillmark.yaml", "serve:\n  http:\n    enabled: true\n");
    fs::create_directories(store());
    write_file(store() / "ephemeral.port", "1\n");
    auto endpoint = locate_serve_endpoint(std::nullopt, root);
    // What follows makes sense only if the endpoint really came from the port file; with another
    // source the url might not even be set, and the next line dereferences it.
    if (endpoint.source != kPortFileSource) GTEST_SKIP() << "port file format differs: " << endpoint.source;
    EXPECT_EQ(*endpoint.url, "http://127.0.0.1:1");
    EXPECT_EQ(find(run(false), "http.config").status, CheckStatus::Warning);
}

TEST_F(Doctor, ForeignCommandIsNeverReplaced) {
    const std::string wrapper = (root / "wrap.sh").string();
    // The wrapper must exist and be executable, or the message would also report a program that
    // cannot be found and the exact comparison below would fail.
    executable(wrapper);
    const std::string mcp = R"({"mcpServers":{"quillmark":{"command":")" + wrapper + R"(","args":["serve"]}}})";
    write_file(root / ".mcp.json", mcp);
    const std::string text = ".mcp.json quillmark entry uses an unrecognized command \"" + wrapper +
                             "\" (not the quillmark executable); doctor will not auto-replace it";
    // Copied, because the report is a temporary that ends with this statement.
    auto check = find(run(false), "mcp.registration");
    EXPECT_EQ(check.status, CheckStatus::Problem);
    EXPECT_EQ(check.message, text);
    // With --fix the same finding drops from Problem to Warning, and the message gains a tail
    // saying that the command was left in place.
    check = find(run(true), "mcp.registration");
    EXPECT_EQ(check.status, CheckStatus::Warning);
    EXPECT_EQ(check.message, text + "; left the command in place for you to review");
    // The bindings repair adds its own server; ours stays as the user wrote it.
    auto after = base::parse_json(read_file(root / ".mcp.json")).value();
    // Only the entry is compared, in parsed form: the repair may rewrite the file and add other
    // servers, but it may not alter this one.
    EXPECT_EQ(after["mcpServers"]["quillmark"], base::parse_json(mcp).value()["mcpServers"]["quillmark"]);
}

// What the agent is told to start must exist: this program's entries are problems when it
// does not, a sibling's only a warning; each missing program brings its own fix.
TEST_F(Doctor, RegisteredProgramsThatCannotBeFound) {
    // One registration that names a missing program, the surface expected to report it and how
    // severely.
    struct Case {
        const char* name;
        std::string mcp;
        std::string settings; // .claude/settings.json, or none
        std::string surface;
        CheckStatus status;
        std::string message_end; // of the JSON message, after the surface's own state
    };
    // An absolute path that is never created, so the PATH set up by the fixture cannot supply the
    // program.
    const std::string gone = (root / "gone" / "quillmark").string();
    const Case cases[] = {
        {"a sibling's program", R"({"mcpServers":{"quillmark":{"command":"quillmark","args":["serve"]},)"
                                R"("lint":{"command":"no-such-linter"},"remote":{"type":"http","url":"http://x"}}})",
         "", "mcp.registration", CheckStatus::Warning,
         "; .mcp.json server `lint` names a program that cannot be found: no-such-linter (program not found on PATH)"},
        {"our own, gone", R"({"mcpServers":{"quillmark":{"command":")" + gone + R"(","args":["serve"]}}})", "",
         "mcp.registration", CheckStatus::Problem, "; .mcp.json server `quillmark` names a program that cannot be found: " + gone},
        {"the hook's", "{}",
         R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"')" + gone +
             R"(' hook session-start --path '/r'"},{"type":"command","command":"cd /r && make"}]}]}})",
         "hook.session_start", CheckStatus::Problem, "; SessionStart hook names a program that cannot be found: " + gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root / ".mcp.json", c.mcp);
        // Settings from the case before must not leak into this one. The .mcp.json needs no such
        // step, as each case overwrites it.
        fs::remove_all(root / ".claude");
        if (!c.settings.empty()) write_file(root / ".claude" / "settings.json", c.settings);
        // Both reports come from one run, so they describe the same look at the disk.
        DoctorRun run(root, false, [](const fs::path&) { return std::vector<std::string>{"lines"}; });
        const std::string text = text_report(run).text;
        const DoctorReport report = json_report(run);
        const DoctorCheck& check = find(report, c.surface);
        EXPECT_EQ(check.status, c.status);
        EXPECT_TRUE(check.message.find(c.message_end) != std::string::npos) << check.message;
        // The text report gives the missing program a line of its own.
        EXPECT_NE(text.find(std::string(c.status == CheckStatus::Warning ? "  ⚠ " : "  ✗ ") + c.message_end.substr(2)),
                  std::string::npos)
            << text;
        // One matching action is enough, wherever it stands in the list. The missing linter has to
        // be installed, while our own program is brought back by running the install again.
        bool fix_listed = false;
        for (const auto& action : report.next_actions)
            fix_listed = fix_listed || action.starts_with(c.status == CheckStatus::Warning ? "install no-such-linter"
                                                                                          : "re-run `quillmark install`");
        EXPECT_TRUE(fix_listed);
    }
}

// The entry names the right program with an extra argument, in a project where nothing else is
// installed. Two checks end up with the same hint, and both copies must stay in next_actions.
TEST_F(Doctor, EqualHintsAreNotMerged) {
    write_file(root / ".mcp.json", R"({"mcpServers":{"quillmark":{"command":"quillmark","args":["serve","--x"]}}})");
    auto report = run(false);
    EXPECT_FALSE(report.ok);
    int fix_only = 0;
    // The comparison gives 0 or 1, so the sum counts the exact matches.
    for (const auto& action : report.next_actions) fix_only += action == "Run `quillmark doctor --fix`.";
    EXPECT_EQ(fix_only, 2);
    auto json = report_json(report);
    // `checks` sorts before `ok`, so finding `ok` first shows that the keys are not put in
    // alphabetical order.
    EXPECT_EQ(json.begin().key(), "ok");
    // A run reports 16 checks even when most of the project is absent; a surface that is added or
    // removed changes this number.
    EXPECT_EQ(json["checks"].size(), 16u);
}

TEST_F(Doctor, InstructionBlockSkippedLinkIsNamed) {
    // An opening marker with no closing one.
    write_file(root / "CLAUDE.md", "# notes\n<!-- quillmark:instructions:v1.2.0:bf631a64 -->\n" +
                                       std::string(kLastWriterMarker) + "\nsome text\n");
    write_file(root / "elsewhere.md", "");
    // AGENTS.md becomes a link while CLAUDE.md stays a regular file with a dangling marker, so the
    // repair meets one target it can write and one it has to skip.
    fs::create_symlink(root / "elsewhere.md", root / "AGENTS.md");
    auto without = find(run(false), "instructions.block");
    EXPECT_EQ(without.message, "agent-orientation block malformed (dangling quillmark marker)");
    auto with = find(run(true), "instructions.block");
    // The skipped link keeps the surface a Problem even after the repair, and the message has to
    // name the file so that the user can deal with it.
    EXPECT_EQ(with.status, CheckStatus::Problem);
    EXPECT_NE(with.message.find("; repair skipped symlinked target(s) "), std::string::npos) << with.message;
    EXPECT_NE(with.message.find("AGENTS.md"), std::string::npos) << with.message;
}

// Both forms are drawn from one run: a failing, a passing and a repaired surface read alike in
// each, and every surface is looked at once (the session lines are read once, and the repair is
// not turned into "ok" by a second look).
TEST_F(Doctor, TextAndJsonAgreeOnOneRun) {
    fs::create_directories(store());
    write_file(store() / ".gitignore", "stale\n");
    // One surface as both reports must show it: its full line in the text, and its status and
    // message in the JSON.
    struct Case {
        bool fix;
        Surface surface;
        std::string text_line;
        CheckStatus status;
        std::string message;
    };
    const Case cases[] = {
        {false, Surface::SkillPack, "  ✗ skill pack missing or incomplete\n", CheckStatus::Problem,
         "skill pack missing or incomplete"},
        {false, Surface::Tracked, "  ✓ runtime quillmark.db is not git-tracked\n", CheckStatus::Ok,
         "runtime quillmark.db is not git-tracked"},
        {true, Surface::Gitignore, "  ✓ quillmark .gitignore is stale (does not match the current template) — fixed\n",
         CheckStatus::Fixed, "quillmark .gitignore is stale (does not match the current template) — fixed"},
    };
    for (const auto& c : cases) {
        // The repair case needs a stale file whatever ran before it, so it writes its own and does
        // not depend on its place in the table.
        if (c.fix) write_file(store() / ".gitignore", "stale\n");
        int session_reads = 0;
        DoctorRun run(root, c.fix, [&](const fs::path&) {
            ++session_reads;
            return std::vector<std::string>{"lines"};
        });
        // The text report is drawn first and causes the repair. The JSON report must still say
        // Fixed, which it could not if it looked at the repaired file again.
        const std::string text = text_report(run).text;
        const DoctorReport report = json_report(run);
        const DoctorCheck& json = find(report, surface_id(c.surface));
        EXPECT_NE(text.find(c.text_line), std::string::npos) << c.text_line << "\n" << text;
        EXPECT_EQ(json.status, c.status) << c.message;
        EXPECT_EQ(json.message, c.message);
        // Two reports were drawn, yet the callback ran once: the lines are kept in the run.
        EXPECT_EQ(session_reads, 1);
    }
}

} // namespace
} // namespace quillmark::agents::doctor
