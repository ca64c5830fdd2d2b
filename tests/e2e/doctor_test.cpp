// `quillmark hook session-start` and `quillmark doctor` as an agent session and an operator meet
// them: the orientation lines with and without an index, the skill re-sync, the text report of
// a healthy and of a broken project, the repairs of --fix, the JSON document, and a sibling tool
// left out in kest.toml.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/process/process.h"
#include "storage/schema/migrations.h"
#include "support/git_repo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test works in its own temporary directory, with a project root and a separate home below
// it. Both paths are built from dir, so dir has to stay declared before them. The helpers run the
// program on that root, and the expected texts are built from the same path.
struct Orientation : ::testing::Test {
    TempDir dir;
    fs::path root = dir / "R";
    fs::path home = dir / "home";

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(home);
        // fs::canonical throws on a path that does not exist, so the directory is created first.
        // Resolving symbolic links here lets the expected messages, which embed this path, match a
        // program that prints the resolved one.
        root = fs::canonical(root);
    }

    ProgramRun run(std::vector<std::string> args) {
        ProgramOptions options;
        // Home directory and Codex configuration both point into the temporary directory, so an
        // install in a test does not depend on the files of whoever runs it.
        options.env = {{"HOME", home.string()}, {"QUILLMARK_CODEX_CONFIG", (dir / "codex.toml").string()}};
        return run_quillmark(args, options);
    }
    ProgramRun hook() { return run({"hook", "session-start", "--path", root.string()}); }
    ProgramRun doctor(std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"doctor", "--path", root.string()};
        args.insert(args.end(), flags.begin(), flags.end());
        return run(args);
    }
    // A failed ASSERT returns from this helper only. The calling test records the failure but
    // carries on with its next line.
    void install() { ASSERT_EQ(run({"install", "--path", root.string()}).status, 0); }
    // The sibling taint tool where install looks for it first.
    void install_tarnwick() {
        fs::create_directories(home / ".local/bin");
        write_file(home / ".local/bin/tarnwick", "#!/bin/sh\nexit 0\n");
        // Adds the execute bit, without which the script could not be run as a program. Call this
        // helper before install(), which is when the tool is looked up.
        fs::permissions(home / ".local/bin/tarnwick", fs::perms::owner_all);
    }

    std::string r() const { return root.string(); }
    // The summary of an index that was installed but never analyzed. The hook prints it as its
    // whole output, and doctor repeats the same lines in its index section, so both are tested
    // against this one text.
    std::string bare_install_lines() const {
        return "Quillmark index: 0 entities (incl. 0 subsystems), 0 findings.\n"
               "No analysis recorded yet. Run `quillmark analyze " + r() + "` to build the index.\n";
    }
    // One text covers every way the open can fail here: the tests expect it for a file that is no
    // database as well as for a FIFO.
    std::string open_failed_line() const {
        return "Quillmark: an index exists at " + r() + "/.kest/quillmark/quillmark.db but could not be opened (it "
               "may be corrupt, locked by another process, or unreadable). Check permissions, ensure no other "
               "quillmark process holds it, or remove .kest/quillmark/ and re-run `quillmark install` + `quillmark "
               "analyze`. (Run with QUILLMARK_LOG=warn for the open error.)\n";
    }
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". A needle that does not occur gives 0.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST_F(Orientation, HookWithoutAStoreNamesTheDefaultLocationAndCreatesNothing) {
    // The local result hides the fixture's run method for the rest of the test. Later calls
    // therefore go through hook(), doctor() or run_quillmark.
    auto run = hook();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Quillmark: no index at " + r() + "/.kest/quillmark/quillmark.db. Run `quillmark install --path " +
                           r() + "` then `quillmark analyze " + r() + "`.\n");
    // The hook only points to the install command; it must not create the store itself.
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(Orientation, HookSaysFirstThatServeWillNotStartWithEveryMistakeOfTheFile) {
    install();
    // The two misspelled keys sit in different sections, so the test can tell a report of every
    // mistake from one that stops at the first.
    write_file(root / "quillmark.yaml", "version: 1\nllm_policy:\n  enabeld: true\nsemantic_search:\n  enabld: true\n");
    auto run = hook();
    EXPECT_EQ(run.status, 0);
    const std::string file = r() + "/quillmark.yaml";
    const std::string heading =
        "Quillmark: the configuration is invalid and `quillmark serve` will not start, so this session has no "
        "Quillmark MCP tools. Fix it (`quillmark config check` shows what is wrong), then restart the session:\n";
    EXPECT_TRUE(run.out.starts_with(heading + "  load MCP config " + file +
                                    ": invalid MCP config: llm_policy: unknown field `enabeld`, expected one of `enabled`, "))
        << run.out;
    EXPECT_NE(run.out.find(" at line 3 column 3\n  semantic_search: unknown field `enabld`, expected one of `enabled`, "),
              std::string::npos)
        << run.out;
    // The configuration error comes before the usual index summary and does not replace it.
    EXPECT_TRUE(run.out.ends_with(bare_install_lines())) << run.out;

    // serve itself refuses the same file with the same words.
    auto serve = run_quillmark({"serve", "--path", root.string()});
    EXPECT_EQ(serve.status, 1);
    EXPECT_NE(serve.err.find("unknown field `enabld`"), std::string::npos) << serve.err;

    // A mistake in the analysis section changes the heading: now analyze is the command that
    // refuses. The position points at the value, not the key: four spaces, the ten characters of
    // `algorithm:` and one more space put `kmeans` at column 16.
    write_file(root / "quillmark.yaml", "analysis:\n  clustering:\n    algorithm: kmeans\n");
    EXPECT_EQ(hook().out, "Quillmark: the configuration is invalid and `quillmark analyze` will refuse to run. Fix it "
                          "(`quillmark config check` shows what is wrong):\n  load analyze config " + file +
                              ": invalid analyze config: analysis.clustering.algorithm: unknown variant `kmeans`, "
                              "expected `leiden` or `weighted_components` at line 3 column 16\n" +
                              bare_install_lines());
}

TEST_F(Orientation, HookOnAnIndexThatCannotBeOpenedSaysSoAndSucceeds) {
    fs::create_directories(root / ".kest/quillmark");
    // The file exists but lacks the SQLite header, so this must be told apart from a missing
    // index: the advice is to check or remove it, not just to install.
    write_file(root / ".kest/quillmark/quillmark.db", "not a database, just some text\n");
    auto run = hook();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, open_failed_line());
    // The details go to stderr, once, while stdout keeps the plain advice and the status stays 0.
    EXPECT_EQ(count_of(run.err, "probe read of .kest/quillmark/quillmark.db failed"), 1u) << run.err;

    // A FIFO would block SQLite's open for good: it is never opened.
    fs::remove(root / ".kest/quillmark/quillmark.db");
    // mkfifo fails on a path that exists, which is why the text file is removed first.
    ASSERT_EQ(::mkfifo((root / ".kest/quillmark/quillmark.db").c_str(), 0600), 0);
    run = hook();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, open_failed_line());
}

TEST_F(Orientation, HookResyncsBothSkillPacksAndSaysNothingAboutIt) {
    install();
    EXPECT_EQ(hook().out, bare_install_lines());

    fs::path claude = root / ".claude/skills/quillmark-workflow/SKILL.md";
    const std::string embedded = read_file(claude);
    std::string edited = embedded;
    // Changes exactly one character whatever the text starts with: an x becomes y, anything else
    // becomes x. The length stays the same, so a comparison of sizes alone would miss the edit.
    edited[0] = edited[0] == 'x' ? 'y' : 'x';
    write_file(claude, edited);
    // One pack is altered and the other is gone, so a single run has to handle both kinds of
    // damage.
    fs::remove_all(root / ".agents/skills");
    auto run = hook();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bare_install_lines());
    EXPECT_EQ(read_file(claude), embedded);
    EXPECT_EQ(read_file(root / ".agents/skills/quillmark-workflow/SKILL.md"), embedded);

    // A file where the pack's directory should be: the re-sync fails, the lines do not.
    fs::remove_all(root / ".agents/skills");
    // With a regular file at this path no directory can be created below it, so writing the pack
    // must fail.
    write_file(root / ".agents/skills", "in the way\n");
    write_file(claude, edited);
    run = hook();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bare_install_lines());
    // The failure shows up on stderr only; the session still gets its orientation lines and a
    // status of 0.
    EXPECT_NE(run.err.find("quillmark-workflow skill resync failed"), std::string::npos) << run.err;
}

TEST_F(Orientation, DoctorOnAFreshInstallIsHealthy) {
    // The stub has to be in place before install. Otherwise doctor could warn that the registered
    // tool cannot be found, and the report would not match, since it is compared as a whole.
    install_tarnwick();
    install();
    auto run = doctor();
    EXPECT_EQ(run.status, 0) << run.err;
    // The version comes from the schema constant, so a new migration needs no change to the
    // expected text.
    const std::string schema = "(schema v" + std::to_string(storage::schema::kSchemaVersion) + ")";
    EXPECT_EQ(run.out, "quillmark doctor\n"
                       "  ✓ skill pack up to date (.claude + .agents)\n"
                       "  ✓ SessionStart hook present (.claude/settings.json)\n"
                       "  ✓ .mcp.json quillmark serve entry present\n"
                       "  ✓ agent-orientation block present in CLAUDE.md + AGENTS.md\n"
                       "  ✓ three-way integration bindings present (Quillmark + Brindlet + Tarnwick)\n"
                       "  ✓ runtime quillmark.db is not git-tracked\n"
                       "  ✓ quillmark .gitignore matches the current template\n"
                       "  ✓ index DB present and readable " + schema + "\n"
                       "--- llm ---\n"
                       "  ✓ LLM not live (provider=openrouter); entity_summary_get is cache-only\n"
                       "--- index ---\n" +
                           bare_install_lines() + "All orientation surfaces healthy.\n");
}

// The hook runs where the agent's PATH holds no quillmark, as the MCP server does: both name the
// program by the same absolute path.
TEST_F(Orientation, TheHookNamesTheProgramAsTheMcpRegistrationAndRunsOffPath) {
    install();
    auto mcp = base::parse_json(read_file(root / ".mcp.json")).value();
    // The path is read from what install wrote, not computed here, so the test holds wherever the
    // program was built.
    const std::string program = mcp["mcpServers"]["quillmark"]["command"].get<std::string>();
    ASSERT_TRUE(program.starts_with("/")) << program;
    auto settings = base::parse_json(read_file(root / ".claude/settings.json")).value();
    const std::string command = settings["hooks"]["SessionStart"][0]["hooks"][0]["command"].get<std::string>();
    // The root stands in single quotes because the command is a line for a shell, which would
    // otherwise split a path at its spaces.
    EXPECT_EQ(command, program + " hook session-start --path '" + r() + "'");

    base::ProcessSpec shell("/bin/sh");
    // The stored command runs through the shell exactly as written, which tests its quoting along
    // with the program path.
    shell.args = {"-c", command};
    // This PATH lists only the system directories, so the hook has to work through its absolute
    // program path.
    shell.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home.string(), "NO_COLOR=1"};
    shell.cwd = root;
    // The last argument is a point in time, sixty seconds from now, not a duration. It keeps a
    // hanging hook from holding up the whole suite.
    auto ran = base::run_capture(shell, "", std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(ran.ok()) << ran.error().joined();
    EXPECT_TRUE(ran->status.success()) << ran->status.to_string() << ran->stderr_bytes;
    EXPECT_EQ(ran->stdout_bytes, bare_install_lines());
}

TEST_F(Orientation, DoctorReportsARegisteredProgramThatCannotBeFound) {
    install();
    // The agent's PATH, with no quillmark and no tarnwick on it.
    auto doctor_off_path = [&](std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"doctor", "--path", root.string()};
        args.insert(args.end(), flags.begin(), flags.end());
        ProgramOptions options;
        // Unlike the fixture's run, this sets PATH as well, so a tool installed on the test
        // machine cannot turn the expected warning into a success.
        options.env = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
        return run_quillmark(args, options);
    };
    // Kept in one string because the same lines must appear both before and after --fix: doctor
    // cannot install a missing sibling tool.
    const std::string tarnwick_line =
        "  ⚠ .mcp.json server `tarnwick` names a program that cannot be found: tarnwick (program not found on PATH)\n"
        "      fix: install tarnwick (on PATH or in ~/.local/bin), then re-run `quillmark install`; or leave it out: "
        "add `enabled = false` under `[tarnwick]` in kest.toml and run `quillmark doctor --fix`\n";

    // A sibling tool that is not installed: a warning, and the run still succeeds.
    auto run = doctor_off_path();
    EXPECT_EQ(run.status, 0) << run.out;
    // The two lines are searched as one text, so the warning has to follow directly after the
    // success line for the program's own entry.
    EXPECT_NE(run.out.find("  ✓ .mcp.json quillmark serve entry present\n" + tarnwick_line), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("1 warning; no problems (run with --fix to wire optional surfaces).\n")) << run.out;
    auto report = base::parse_json(doctor_off_path({"--format", "json"}).out).value();
    // Filled by id and not by position. If no check carries the id it stays empty, and the
    // comparisons below fail.
    base::Json registration;
    for (const auto& check : report["checks"])
        if (check["id"] == "mcp.registration") registration = check;
    EXPECT_EQ(registration["status"], "warning");
    // The text report gives two lines where the JSON has one check: the messages are joined with a
    // semicolon and the status is the more serious of the two. A warning leaves the overall "ok"
    // true, in line with the exit status 0 above.
    EXPECT_EQ(registration["message"], ".mcp.json quillmark serve entry present; .mcp.json server `tarnwick` names a "
                                       "program that cannot be found: tarnwick (program not found on PATH)");
    EXPECT_EQ(report["ok"], true);

    // This program's own entries naming programs that are gone: problems, until --fix names the
    // running program again.
    auto mcp = base::parse_json(read_file(root / ".mcp.json")).value();
    // The two entries are broken in different ways: here an absolute path to a file that is not
    // there, in the hook below a bare name that PATH does not resolve.
    mcp["mcpServers"]["quillmark"]["command"] = "/nowhere/bin/quillmark";
    write_file(root / ".mcp.json", base::dump_pretty(mcp));
    auto settings = base::parse_json(read_file(root / ".claude/settings.json")).value();
    settings["hooks"]["SessionStart"][0]["hooks"][0]["command"] = "quillmark hook session-start --path '" + r() + "'";
    write_file(root / ".claude/settings.json", base::dump_pretty(settings));
    run = doctor_off_path();
    EXPECT_EQ(run.status, 1);
    // The bare name costs the hook two separate problems: the command does not have the expected
    // form, and its program cannot be found. Each comes with its own fix.
    EXPECT_NE(run.out.find("  ✗ SessionStart hook stale (wrong project or old form)\n"
                           "      fix: quillmark install --hooks\n"
                           "  ✗ SessionStart hook names a program that cannot be found: quillmark (program not found "
                           "on PATH)\n"
                           "      fix: re-run `quillmark install` with the installed quillmark (it names itself by its "
                           "absolute path), or put quillmark on PATH\n"),
              std::string::npos)
        << run.out;
    // The match stops at the opening parenthesis, so the reason that follows is left open.
    EXPECT_NE(run.out.find("  ✗ .mcp.json server `quillmark` names a program that cannot be found: "
                           "/nowhere/bin/quillmark ("),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("4 problems found (run with --fix to repair).\n")) << run.out;

    // The repair writes the path of the running program into both files. What remains is the
    // warning about the sibling tool, and a warning alone gives status 0.
    run = doctor_off_path({"--fix"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("names a program that cannot be found: quillmark"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("/nowhere"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(tarnwick_line), std::string::npos) << run.out;
}

TEST_F(Orientation, DoctorFixMergesAStaleEntryAndKeepsTheOtherServer) {
    install();
    auto mcp = base::parse_json(read_file(root / ".mcp.json")).value();
    // Only the arguments are changed and the command stays valid, so this is a stale entry and not
    // a program that cannot be found.
    mcp["mcpServers"]["quillmark"]["args"] = base::Json::array({"serve", "--x"});
    write_file(root / ".mcp.json", base::dump_pretty(mcp));

    auto run = doctor();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  ✗ .mcp.json quillmark entry is stale or not runtime-discovered\n"
                           "      fix: quillmark doctor --fix  (or add the entry to .mcp.json manually)\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("1 problem found (run with --fix to repair).\n")) << run.out;

    run = doctor({"--fix"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.out.starts_with("quillmark doctor --fix\n"));
    // A repaired check keeps the wording of its problem and gains a check mark and a note of what
    // was done.
    EXPECT_NE(run.out.find("  ✓ .mcp.json quillmark entry is stale or not runtime-discovered — fixed (merged quillmark "
                           "serve entry)\n"),
              std::string::npos)
        << run.out;
    auto after = base::parse_json(read_file(root / ".mcp.json")).value();
    // The repair must put back the plain argument list and leave the neighbouring server in the
    // same file alone. Rewriting the file with only this program's entry would fail the second
    // check.
    EXPECT_EQ(after["mcpServers"]["quillmark"]["args"], base::Json::array({"serve"}));
    EXPECT_TRUE(after["mcpServers"].contains("tarnwick"));
}

TEST_F(Orientation, DoctorJsonFixRepairsAHookForAnotherProject) {
    install();
    auto settings = base::parse_json(read_file(root / ".claude/settings.json")).value();
    // The form is right except for the project path, which belongs to another directory. A hook
    // like that would describe the wrong project at session start.
    settings["hooks"]["SessionStart"][0]["hooks"][0]["command"] = "quillmark hook session-start --path '/elsewhere'";
    write_file(root / ".claude/settings.json", base::dump_pretty(settings));

    auto run = doctor({"--fix", "--format", "json"});
    auto report = base::parse_json(run.out).value();
    base::Json hook;
    for (const auto& check : report["checks"])
        if (check["id"] == "hook.session_start") hook = check;
    // The whole object is compared, so an extra member would fail too. Dumped again after parsing,
    // the members come out in alphabetical order, unlike in the printed report, where id comes
    // first.
    EXPECT_EQ(base::dump_compact(hook), R"({"fixed":true,"id":"hook.session_start","message":"SessionStart hook stale )"
                                        R"((wrong project or old form); fixed","status":"fixed"})");
    // A second run without --fix must find nothing freshly repaired. The search is on the raw
    // text, so its spacing has to follow that of the printed JSON, with a blank after the colon.
    EXPECT_EQ(doctor({"--format", "json"}).out.find("\"status\": \"fixed\""), std::string::npos);
}

TEST_F(Orientation, DoctorNeverRepairsAnUnparseableSettingsFile) {
    install();
    // A lone brace cannot be parsed, so there is nothing to merge a hook into, and overwriting the
    // file could destroy settings the user still wants.
    write_file(root / ".claude/settings.json", "{");
    auto run = doctor({"--fix"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  ✗ .claude/settings.json is not parseable JSON — fix it by hand, then re-run\n"),
              std::string::npos)
        << run.out;
    // Unlike the other summaries, this one does not suggest --fix, because the repair has to be
    // done by hand.
    EXPECT_TRUE(run.out.ends_with("1 problem found.\n")) << run.out;
    EXPECT_EQ(read_file(root / ".claude/settings.json"), "{");
}

TEST_F(Orientation, DoctorUntracksATrackedIndexAndLeavesTheFile) {
    install();
    git_in(root, {"init", "-q", "."});
    // The -f adds the database even where an ignore rule covers it, such as one from the installed
    // .gitignore.
    git_in(root, {"add", "-f", ".kest/quillmark/quillmark.db"});
    const std::string label = "quillmark.db is git-tracked — it mutates on every analyze/scan, dirtying the work tree "
                              "and blocking vosel signing";
    auto run = doctor();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  ✗ " + label + "\n      fix: git rm --cached .kest/quillmark/quillmark.db  (or quillmark "
                           "doctor --fix)\n"),
              std::string::npos)
        << run.out;
    run = doctor({"--fix"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("  ✓ " + label + " — fixed (git rm --cached)\n"), std::string::npos) << run.out;
    // The database was the only file ever added, so an empty listing means it is no longer
    // tracked. The next check makes sure that it left the git index only and not the disk.
    EXPECT_EQ(git_in(root, {"ls-files"}), "");
    EXPECT_TRUE(fs::exists(root / ".kest/quillmark/quillmark.db"));
}

TEST_F(Orientation, DoctorArgumentAndPathErrors) {
    // The format names are case-sensitive. A bad argument gives status 2, while a well-formed call
    // that fails, such as the one below with a missing directory, gives 1.
    auto run = doctor({"--format", "JSON"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("invalid value 'JSON' for '--format <FORMAT>'"), std::string::npos) << run.err;

    run = run_quillmark({"doctor", "--path", "nope"}, ProgramOptions{dir.path(), {}, {}});
    EXPECT_EQ(run.status, 1);
    // Nothing goes to stdout, so a caller that reads the report does not receive half of one.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Error: target directory does not exist: nope. Create it first or pass a valid --path."),
              std::string::npos)
        << run.err;
}

TEST_F(Orientation, DoctorJsonOnAnEmptyDirectoryListsSixteenChecksInOrder) {
    auto run = doctor({"--format", "json"});
    EXPECT_EQ(run.status, 1);
    auto report = base::parse_json(run.out).value();
    EXPECT_EQ(report["ok"], false);
    // The order is part of what is tested: the ids are compared position by position, so a new
    // check has to be entered here at the place where doctor reports it.
    const std::vector<std::string> ids = {
        ".kest/quillmark.schema", "index.freshness",     "plugin.availability",  "skill.pack",
        "hook.session_start",     "mcp.registration",    "instructions.block",   "http.config",
        "brindlet.url",           "llm.provider",        "sei.population",       "tarnwick.taint_store",
        "mcp.stdout_stderr_hygiene", "integration.bindings", "db.tracked",        "gitignore.current"};
    // An ASSERT, because the loop and the fixed positions below index into the array and need it
    // to have the full length.
    ASSERT_EQ(report["checks"].size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(report["checks"][i]["id"], ids[i]);
    // Members in their declared order, as printed.
    EXPECT_NE(run.out.find("      \"id\": \".kest/quillmark.schema\",\n      \"status\": \"warning\",\n      \"fixed\": "
                           "false,\n      \"message\": "),
              std::string::npos)
        << run.out;
    // Position 10 is sei.population, which has to cope with a missing database. Position 15 is
    // gitignore.current, which is fine even though nothing has been installed.
    EXPECT_EQ(report["checks"][10]["message"], "quillmark.db is absent or unreadable");
    EXPECT_EQ(report["checks"][15]["status"], "ok");
    // Without --fix doctor only looks; even the checks about the database must not create its
    // directory.
    EXPECT_FALSE(fs::exists(root / ".kest"));
}

// Leaving a sibling tool out with `enabled = false` in its kest.toml table: install writes none
// of its bindings, doctor calls that healthy, and --fix (and install again) take out what an
// earlier install wrote instead of putting it back.
bool tarnwick_registered(const fs::path& root) {
    // A missing or unparseable file counts as not registered, so a test that expects true fails
    // instead of crashing on it.
    auto document = base::parse_json(read_file(root / ".mcp.json"));
    return document.ok() && (*document)["mcpServers"].contains("tarnwick");
}

// Flattens one check to "status: message", for example "ok: Tarnwick taint-store write is
// enabled", so a single comparison covers both. The texts in angle brackets match no expected
// value and show in a failure whether the report or only the check was absent.
std::string check_of(const ProgramRun& json_report, const std::string& id) {
    auto report = base::parse_json(json_report.out);
    if (!report.ok()) return "<no report>";
    for (const auto& check : (*report)["checks"])
        if (check["id"] == id) return check["status"].get<std::string>() + ": " + check["message"].get<std::string>();
    return "<no check>";
}

TEST_F(Orientation, ASiblingToolLeftOutInKestTomlIsRespectedByInstallAndDoctor) {
    struct Case {
        const char* kest_toml;
        // Whether .mcp.json should list the taint tool after install.
        bool tarnwick;
        const char* brindlet_check;
        const char* taint_check;
        const char* bindings_check;
    };
    // Each tool is left out alone and then both together. The expected texts also cover the tool
    // that stays, which must keep its normal setting when only its sibling is disabled.
    const Case cases[] = {
        {"[tarnwick]\nenabled = false\n", false, "ok: Brindlet URL configured as http://127.0.0.1:8766",
         "ok: Tarnwick left out by kest.toml [tarnwick] enabled = false; taint-fact writes stay off",
         "ok: integration bindings present (Quillmark + Brindlet; Tarnwick left out by kest.toml [tarnwick] enabled = "
         "false)"},
        {"[brindlet]\nenabled = false\n", true,
         "ok: Brindlet left out by kest.toml [brindlet] enabled = false; findings are not sent to a tracker",
         "ok: Tarnwick taint-store write is enabled",
         "ok: integration bindings present (Quillmark + Tarnwick; Brindlet left out by kest.toml [brindlet] enabled = "
         "false)"},
        {"[brindlet]\nenabled = false\n[tarnwick]\nenabled = false\n", false,
         "ok: Brindlet left out by kest.toml [brindlet] enabled = false; findings are not sent to a tracker",
         "ok: Tarnwick left out by kest.toml [tarnwick] enabled = false; taint-fact writes stay off",
         "ok: integration bindings present (Quillmark; Brindlet left out by kest.toml [brindlet] enabled = false, "
         "Tarnwick left out by kest.toml [tarnwick] enabled = false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kest_toml);
        // The root is emptied for each case, so no binding of an earlier one survives. The
        // kest.toml has to be there before install runs, since install decides from it what to
        // write.
        fs::remove_all(root);
        fs::create_directories(root);
        write_file(root / "kest.toml", c.kest_toml);

        ProgramRun installed = run({"install", "--path", root.string()});
        ASSERT_EQ(installed.status, 0) << installed.err;
        EXPECT_EQ(tarnwick_registered(root), c.tarnwick);
        // The new variable already hides the method inside its own initializer, so the call needs
        // this->.
        ProgramRun doctor = this->doctor();
        EXPECT_EQ(doctor.status, 0) << doctor.out;
        // This test puts no stub of the taint tool in place. Where the tool stays registered,
        // doctor may warn that its program cannot be found, so a fully healthy report is required
        // only where it is left out.
        if (!c.tarnwick) {
            EXPECT_THAT(doctor.out, HasSubstr("All orientation surfaces healthy.\n"));
        }
        EXPECT_THAT(doctor.out, Not(HasSubstr("missing or stale")));
        ProgramRun report = this->doctor({"--format", "json"});
        EXPECT_EQ(check_of(report, "brindlet.url"), c.brindlet_check);
        EXPECT_EQ(check_of(report, "tarnwick.taint_store"), c.taint_check);
        EXPECT_EQ(check_of(report, "integration.bindings"), c.bindings_check);

        // A second install changes nothing.
        ProgramRun again = run({"install", "--path", root.string()});
        EXPECT_THAT(again.out, HasSubstr("Local Quillmark/Brindlet/Tarnwick integration bindings already up to date"));
    }
}

TEST_F(Orientation, LeavingTheTaintToolOutAfterInstallIsRepairedNotUndone) {
    install();
    ASSERT_TRUE(tarnwick_registered(root));
    ProgramRun before = doctor();
    // The stub is not installed here either, so doctor warns about the missing program, and its
    // hint names the very setting that the test applies next.
    EXPECT_THAT(before.out, HasSubstr("add `enabled = false` under `[tarnwick]` in kest.toml"));

    write_file(root / "kest.toml", "[tarnwick]\nenabled = false\n");
    // Only the setting has changed so far. The entry from the first install is still registered,
    // and that disagreement is what doctor reports.
    EXPECT_THAT(doctor().out, HasSubstr("  ⚠ three-way integration bindings missing or stale\n"));

    ProgramRun fixed = doctor({"--fix"});
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_THAT(fixed.out, HasSubstr("  ✓ three-way integration bindings missing or stale — fixed\n"));
    // Here the repair means removal: the registration goes, and the taint write is switched off in
    // quillmark.yaml as well.
    EXPECT_FALSE(tarnwick_registered(root));
    EXPECT_THAT(read_file(root / "quillmark.yaml"), HasSubstr("tarnwick_taint_write: false"));
    EXPECT_THAT(doctor().out, HasSubstr("All orientation surfaces healthy.\n"));

    ProgramRun installed = run({"install", "--path", root.string()});
    // Install must agree with the state that --fix left behind. If the two followed different
    // rules, each would keep undoing the work of the other.
    EXPECT_THAT(installed.out, HasSubstr("Local Quillmark/Brindlet/Tarnwick integration bindings already up to date"));
    EXPECT_FALSE(tarnwick_registered(root));
}

} // namespace
} // namespace quillmark::testing
