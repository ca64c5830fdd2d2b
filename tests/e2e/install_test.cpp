// `quillmark install` as a user meets it: a fresh project, a second run that changes nothing,
// files shared with the user and other tools, refusals that keep the file, and the --force guard.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "base/json/json.h"
#include "base/process/process.h"
#include "storage/schema/migrations.h"
#include "storage/sqlite/sqlite.h"
#include "support/git_repo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real `quillmark install` against a throwaway project and checks the exit status, the
// printed text and the files left on disk. Every test gets its own temporary directory holding the
// project root, a home directory and the Codex configuration path, and install() passes these to
// the program, so runs share nothing between tests. Tests that expect no change take a snapshot
// before and after the run and compare the two. Others plant files first, then check that foreign
// content survives, that a refusal leaves the bytes alone, or that doctor, config check and git
// agree with what install wrote.
struct Install : ::testing::Test {
    // Declared first because the paths below are built from it while the members are initialised,
    // in declaration order.
    TempDir dir;
    fs::path root = dir / "R";
    // Only the path is set here; its parent directory does not exist yet. A test that plants a
    // configuration creates the directory itself, and in the others install has to cope with its
    // absence.
    fs::path codex = dir / "codex" / "config.toml";
    fs::path home = dir / "home";

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(home);
        // canonical() needs an existing path, so this follows create_directories. The expected
        // messages are built from root, and resolving symlinks here keeps them equal to a resolved
        // path that the program prints.
        root = fs::canonical(root);
    }

    // Runs install on the fixture's root with the given flags added after --path. HOME and
    // QUILLMARK_CODEX_CONFIG both point into the temporary directory, so a run without
    // --codex-config also keeps to it, and a stray Codex write would show up at codex.
    ProgramRun install(std::vector<std::string> flags = {}) {
        std::vector<std::string> args = {"install", "--path", root.string()};
        args.insert(args.end(), flags.begin(), flags.end());
        ProgramOptions options;
        options.env = {{"HOME", home.string()}, {"QUILLMARK_CODEX_CONFIG", codex.string()}};
        return run_quillmark(args, options);
    }
};

// Every file below the directories with its bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> snapshot(const std::vector<fs::path>& places) {
    std::map<std::string, std::pair<std::string, long long>> out;
    for (const auto& place : places) {
        std::vector<fs::path> files;
        // A place may be a single file, as codex is; recursive_directory_iterator would throw on
        // one, so it is taken directly. Directories themselves are not recorded, so a new empty
        // one goes unnoticed.
        if (fs::is_regular_file(place)) files.push_back(place);
        else
            for (const auto& entry : fs::recursive_directory_iterator(place))
                if (entry.is_regular_file()) files.push_back(entry.path());
        for (const auto& file : files) {
            struct stat st {};
            ::stat(file.c_str(), &st);
            // The time is kept in nanoseconds so that a file rewritten with identical bytes still
            // differs: 2 s and 5 ns become 2000000005. The long long factor keeps the product from
            // overflowing a narrower type.
            out[file.string()] = {read_file(file), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
    }
    return out;
}

TEST_F(Install, FreshProjectGetsEveryComponent) {
    auto run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string r = root.string();
    // The whole output is compared, so the order of the components is fixed as well as their
    // wording, and an extra line fails the test.
    EXPECT_EQ(run.out, "Initialised " + r + "/.kest/quillmark\n"
                       "Installed Claude Code MCP config at " + r + "/.mcp.json\n"
                       "Installed Codex MCP config at " + codex.string() + "\n"
                       "Installed quillmark-workflow skill into " + r + "/.claude/skills\n"
                       "Installed quillmark-workflow skill into " + r + "/.agents/skills\n"
                       "Added quillmark SessionStart hook to " + r + "/.claude/settings.json\n"
                       "Injected quillmark instructions block into " + r + "/{CLAUDE,AGENTS}.md\n"
                       "Installed local Quillmark/Brindlet/Tarnwick integration bindings\n");
    for (const char* name : {".kest/quillmark/.gitignore", "quillmark.yaml", ".mcp.json", ".claude/settings.json",
                             "CLAUDE.md", "AGENTS.md", ".claude/skills/quillmark-workflow/SKILL.md",
                             ".agents/skills/quillmark-workflow/.fingerprint"})
        EXPECT_TRUE(fs::is_regular_file(root / name)) << name;

    // Opened read-only so that the check cannot itself create or migrate the database it is meant
    // to find. If the query fails, value_or(-1) turns that into a mismatch with the schema
    // version.
    auto conn = storage::Connection::open(root / ".kest/quillmark/quillmark.db", storage::OpenMode::ReadOnly);
    ASSERT_TRUE(conn.ok()) << conn.error().joined();
    EXPECT_EQ(conn->query_int64("PRAGMA user_version").value_or(-1), storage::schema::kSchemaVersion);

    // The template keeps its comments and already holds the bindings.
    std::string yaml = read_file(root / "quillmark.yaml");
    // The file is searched as text because a YAML parser would drop the comments that this check
    // is about.
    EXPECT_NE(yaml.find("# "), std::string::npos);
    EXPECT_NE(yaml.find("    tarnwick_taint_write: true\n"), std::string::npos);
    // The program must accept its own template: config check has to pass without a single warning.
    auto check = run_quillmark({"config", "check", "--path", r});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No warnings."), std::string::npos) << check.out;
}

TEST_F(Install, SecondRunChangesNothing) {
    ASSERT_EQ(install({"--codex-config", codex.string()}).status, 0);
    // codex lies outside root, so it is listed separately. Both trees are compared by bytes and
    // modification times, which means that a run rewriting a file with the same content would fail
    // too.
    auto before = snapshot({root, codex});
    auto run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, root.string() + "/.kest/quillmark already initialised; skipping .kest/quillmark/ init (pass "
                                       "--force to recreate).\n"
                                       "Claude Code MCP config already up to date\n"
                                       "Codex MCP config already up to date\n"
                                       "quillmark-workflow Claude Code skill already up to date\n"
                                       "quillmark-workflow Codex skill already up to date\n"
                                       "quillmark SessionStart hook already present\n"
                                       "quillmark instructions block already up to date\n"
                                       "Local Quillmark/Brindlet/Tarnwick integration bindings already up to date\n");
    EXPECT_EQ(snapshot({root, codex}), before);
}

// A store made by hand (to run analyze first) gets the same commented configuration as a fresh
// install, with the bindings' values already in it; an existing file is never replaced.
TEST_F(Install, OverAStoreMadeByHandTheCommentedConfigurationIsWritten) {
    // An empty directory is enough for install to treat the store as initialised, so this run
    // takes the skipping path and not the one that creates a store.
    fs::create_directories(root / ".kest/quillmark");
    auto run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string r = root.string();
    // Only the start is compared: the skip notice comes first, then the two files that a store
    // made by hand lacks. The component lines after them are covered by the fresh install test.
    EXPECT_TRUE(run.out.starts_with(r + "/.kest/quillmark already initialised; skipping .kest/quillmark/ init (pass "
                                        "--force to recreate).\nWrote " + r + "/.kest/quillmark/.gitignore\n"
                                        "Wrote commented " + r + "/quillmark.yaml\n"))
        << run.out;
    const std::string yaml = read_file(root / "quillmark.yaml");
    EXPECT_TRUE(yaml.starts_with("# quillmark.yaml: Quillmark's project settings.")) << yaml;
    EXPECT_NE(yaml.find("# --- LLM summaries (entity_summary_get) "), std::string::npos) << yaml;
    // The leading spaces and line ends are part of the match, so the keys must sit at the right
    // nesting depth and directly under each other.
    EXPECT_NE(yaml.find("  brindlet:\n    enabled: true\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("  http:\n    enabled: true\n    tarnwick_taint_write: true\n"), std::string::npos) << yaml;
    auto check = run_quillmark({"config", "check", "--path", r});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Once there, it is the user's.
    write_file(root / "quillmark.yaml", "version: 1\n");
    // The store is emptied again so that the next run meets the same state as the first, apart
    // from quillmark.yaml, which now exists and has no '#' in it. Any '#' found afterwards could
    // only come from the template.
    fs::remove_all(root / ".kest/quillmark");
    fs::create_directories(root / ".kest/quillmark");
    run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Wrote commented"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(root / "quillmark.yaml").find("#"), std::string::npos);
}

// A store made with mkdir, with the index analyze left in it: install gives it the ignore file
// (and the current one in place of a stale one), so the index never goes into a commit, and the
// doctor's advice to run install is true.
TEST_F(Install, AStoreMadeByHandGetsItsIgnoreFile) {
    const fs::path store = root / ".kest/quillmark";
    fs::create_directories(store);
    // These are plain text and not a real database. The test is about which names git picks up, so
    // the content does not matter.
    write_file(store / "quillmark.db", "the index");
    write_file(store / "quillmark.db-wal", "its log");
    write_file(root / "app.py", "x = 1\n");
    const std::string r = root.string();
    // The exit status is not checked, only what doctor says about the ignore file and the remedy
    // it offers. The install below then has to make that advice true.
    auto doctor = run_quillmark({"doctor", "--path", r});
    EXPECT_NE(doctor.out.find("quillmark .gitignore is missing"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("fix: quillmark doctor --fix (or quillmark install)"), std::string::npos) << doctor.out;

    auto run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(r + "/.kest/quillmark already initialised; skipping .kest/quillmark/ init (pass "
                                        "--force to recreate).\nWrote " + r + "/.kest/quillmark/.gitignore\n"))
        << run.out;
    // A second, untouched project supplies the expected ignore file, so the test carries no copy
    // of the template that would have to follow its changes.
    const fs::path fresh = dir / "fresh";
    fs::create_directories(fresh);
    ASSERT_EQ(run_quillmark({"install", "--path", fresh.string(), "--codex-config", codex.string()},
                            {.env = {{"HOME", home.string()}}})
                  .status,
              0);
    const std::string current = read_file(fresh / ".kest/quillmark/.gitignore");
    EXPECT_EQ(read_file(store / ".gitignore"), current);
    doctor = run_quillmark({"doctor", "--path", r});
    EXPECT_NE(doctor.out.find("quillmark .gitignore matches the current template"), std::string::npos) << doctor.out;

    // `git add -A` honours the ignore file, so the staged names show its effect and not just its
    // text. app.py is there to prove that ordinary files are still staged.
    git_in(root, {"init", "-q"});
    git_in(root, {"add", "-A"});
    const std::string staged = git_in(root, {"diff", "--cached", "--name-only"});
    EXPECT_NE(staged.find(".kest/quillmark/.gitignore\n"), std::string::npos) << staged;
    EXPECT_NE(staged.find("app.py\n"), std::string::npos) << staged;
    // The search is for a part of a name, so it covers quillmark.db-wal as well as quillmark.db.
    EXPECT_EQ(staged.find("quillmark.db"), std::string::npos) << staged;

    // A stale one is replaced; the current one is left alone.
    write_file(store / ".gitignore", "quillmark.db\n");
    // The ignore file now holds a single line, which differs from the template, so this run must
    // report that it wrote the file and restore the current text.
    run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote " + r + "/.kest/quillmark/.gitignore\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(store / ".gitignore"), current);
    // Taken after the stale file was replaced, so the next run starts from a current store and
    // must neither report a write nor touch a file in it.
    auto before = snapshot({store});
    run = install({"--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    EXPECT_EQ(snapshot({store}), before);
}

// Naming one component switches the default set off: --skills writes the .claude copy alone,
// without a store, an .agents copy or a Codex configuration.
TEST_F(Install, ComponentFlagsDoOnlyTheirs) {
    auto run = install({"--skills"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Installed quillmark-workflow skill into " + root.string() + "/.claude/skills\n");
    EXPECT_FALSE(fs::exists(root / ".kest"));
    EXPECT_FALSE(fs::exists(root / ".agents"));
    EXPECT_FALSE(fs::exists(codex));
}

TEST_F(Install, KeepsWhatIsNotOurs) {
    const std::string mcp = R"({"zeta": [1, 2], "mcpServers": {"other": {"command": "x", "args": ["y"]}}})";
    write_file(root / ".mcp.json", mcp);
    // head and tail are the user's own TOML on either side of the stale quillmark table. They must
    // come back byte for byte, comment included, which is why the text is compared before it is
    // parsed.
    const std::string head = "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"other\"\n\n";
    const std::string tail = "[profiles.fast]\nmodel = \"o4-mini\"\n";
    fs::create_directories(codex.parent_path());
    // The stale table carries a comment and an env key besides the command, so replacing only the
    // command line would not be enough to pass.
    write_file(codex, head + "[mcp_servers.quillmark]\n# stale\ncommand = \"/old/quillmark\"\nenv = { A = \"1\" }\n\n" + tail);

    auto run = install({"--claude-code", "--codex", "--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    auto written = base::parse_json(read_file(root / ".mcp.json"));
    ASSERT_TRUE(written.ok());
    // Asserted before the entry is erased, since otherwise an install that added nothing would
    // pass the comparison below.
    ASSERT_TRUE((*written)["mcpServers"].contains("quillmark"));
    (*written)["mcpServers"].erase("quillmark");
    // With the new entry taken out, the document must equal the original. Both sides are parsed,
    // so a change in layout is allowed but a lost or altered value is not.
    EXPECT_EQ(*written, *base::parse_json(mcp));

    std::string toml_text = read_file(codex);
    // The command is the path of the program under test and differs from one build tree to
    // another, so only the text before it and its last component are compared.
    const std::string block_start = "[mcp_servers.quillmark]\ncommand = \"";
    ASSERT_EQ(toml_text.substr(0, head.size()), head);
    ASSERT_EQ(toml_text.substr(head.size(), block_start.size()), block_start);
    // The new table must run straight into tail: the old env line and the blank line after it are
    // gone.
    EXPECT_TRUE(toml_text.ends_with("/quillmark\"\nargs = [\"serve\"]\n" + tail)) << toml_text;
    toml::table parsed;
    try {
        // Parsing catches what the text checks cannot, such as a table defined twice, which TOML
        // forbids. The exception is turned into a test failure that carries the parser's
        // description.
        parsed = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        FAIL() << e.description();
    }
    // A missing key gives an empty string here, so it fails the comparison instead of stopping the
    // test.
    EXPECT_EQ(parsed["mcp_servers"]["quillmark"]["args"][0].value_or(std::string()), "serve");
    EXPECT_EQ(parsed["mcp_servers"]["other"]["command"].value_or(std::string()), "other");
    EXPECT_EQ(parsed["profiles"]["fast"]["model"].value_or(std::string()), "o4-mini");
}

TEST_F(Install, WrongShapedFilesAreRefusedUnchanged) {
    // Valid JSON, but an array at the top, so it is the shape that gets refused and not the
    // syntax.
    write_file(root / ".mcp.json", "[1,2]");
    auto run = install({"--claude-code"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: install Claude Code MCP config\n\nCaused by:\n    refusing to rewrite " + root.string() +
                           "/.mcp.json: top-level JSON is not an object (the file is preserved unchanged). Fix or "
                           "remove it, then re-run.\n");
    EXPECT_EQ(read_file(root / ".mcp.json"), "[1,2]");

    fs::create_directories(codex.parent_path());
    // A key without a value is a syntax error in TOML. The parser's own wording follows the file
    // name in the message and is left out of the comparison.
    write_file(codex, "model = \n");
    run = install({"--codex", "--codex-config", codex.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: install Codex MCP config\n\nCaused by:\n    0: parse " + codex.string() + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(codex), "model = \n");

    // A table the line edit cannot see would be doubled: refused, not rewritten.
    const std::string inline_table = "[mcp_servers]\nquillmark = { command = \"/old/quillmark\", args = [] }\n";
    // This is valid TOML, but quillmark is an inline table with no [mcp_servers.quillmark] header
    // of its own. Appending such a header would define the table twice.
    write_file(codex, inline_table);
    run = install({"--codex", "--codex-config", codex.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refusing to rewrite " + codex.string()), std::string::npos) << run.err;
    EXPECT_EQ(read_file(codex), inline_table);
}

TEST_F(Install, InstructionBlocksKeepTheRest) {
    // An older block with text before it and another tool's block after it, so the replacement
    // must find both of its own markers and stop at the closing one.
    const std::string before = "Intro\n\n<!-- quillmark:instructions:v1.0.0:00000000 -->\nold body\n"
                               "<!-- /quillmark:instructions -->\n";
    const std::string after = "<!-- other:instructions -->\ntheirs\n<!-- /other:instructions -->\nTail\n";
    write_file(root / "CLAUDE.md", before + after);
    auto run = install({"--instructions"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = read_file(root / "CLAUDE.md");
    EXPECT_TRUE(text.starts_with("Intro\n\n<!-- quillmark:instructions:v1.2.0:")) << text;
    EXPECT_TRUE(text.ends_with("<!-- /quillmark:instructions -->\n" + after)) << text;
    EXPECT_EQ(text.find("old body"), std::string::npos);
    // The first and the last occurrence are the same, so there is exactly one opening marker: the
    // old block was replaced and no second one was added. The starts_with check above rules out
    // that both searches found nothing.
    EXPECT_EQ(text.find("quillmark:instructions:v"), text.rfind("quillmark:instructions:v"));

    fs::remove(root / "CLAUDE.md");
    // Removed so that its presence at the end proves that the second run wrote it, although
    // CLAUDE.md was skipped.
    fs::remove(root / "AGENTS.md");
    write_file(dir / "elsewhere.md", "mine\n");
    // Writing through the link would change a file outside the project. The link is therefore
    // skipped with a warning, the status stays 0 and the target keeps its text.
    fs::create_symlink(dir / "elsewhere.md", root / "CLAUDE.md");
    run = install({"--instructions"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("quillmark: warning: skipping " + root.string() + "/CLAUDE.md: it is a symlink ("))
        << run.err;
    EXPECT_EQ(read_file(dir / "elsewhere.md"), "mine\n");
    EXPECT_TRUE(fs::is_regular_file(root / "AGENTS.md"));
}

TEST_F(Install, ForceNeverDeletesTheProject) {
    // With store_dir set to ".", the store is the project root itself, so recreating the store
    // would delete the whole project.
    write_file(root / "kest.toml", "[quillmark]\nstore_dir = \".\"\n");
    write_file(root / "keep.txt", "keep\n");
    auto run = install({"--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: --force refuses to delete " + root.string() +
                           "/.: the configured store_dir is the project root or an ancestor of it. Fix "
                           "[quillmark].store_dir in kest.toml.\n");
    EXPECT_EQ(read_file(root / "keep.txt"), "keep\n");
    // Nothing on standard output: the refusal comes before any component has reported its work.
    EXPECT_EQ(run.out, "");
}

TEST_F(Install, ForceRecreatesTheStore) {
    ASSERT_EQ(install({"--codex-config", codex.string()}).status, 0);
    // A file that install does not know. It can only disappear if the store directory is really
    // deleted and not just written over.
    write_file(root / ".kest/quillmark/leftover", "x");
    auto run = install({"--force", "--codex-config", codex.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Initialised " + root.string() + "/.kest/quillmark\n")) << run.out;
    EXPECT_FALSE(fs::exists(root / ".kest/quillmark/leftover"));
    EXPECT_TRUE(fs::is_regular_file(root / ".kest/quillmark/quillmark.db"));
}

// A failure after the store was created takes the store away again: run as an unprivileged user
// who may write the store's parent but not the project, so the template cannot be written.
TEST_F(Install, FailedInitialisationLeavesNoStore) {
    // Opens the temporary directory to other users for reading and passing through, but not for
    // writing. Without this the unprivileged run could not even reach the project.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::path stores = dir / "stores";
    fs::create_directories(stores);
    // Makes the store's parent writable for the ids that the command will run under. Giving a
    // directory to another user needs privilege, so this assertion fails when the tests run
    // without it.
    ASSERT_EQ(::chown(stores.c_str(), 65534, 65534), 0);
    write_file(root / "kest.toml", "[quillmark]\nstore_dir = \"" + (stores / "s").string() + "\"\n");

    auto spec = quillmark_spec({"install", "--path", root.string()});
    base::ProcessSpec unprivileged("setpriv");
    // The "--" ends setpriv's own options, so that install's --path reaches quillmark and is not
    // read by setpriv.
    unprivileged.arg("--reuid=65534").arg("--regid=65534").arg("--clear-groups").arg("--").arg(spec.program);
    for (const auto& a : spec.args) unprivileged.arg(a);
    unprivileged.env = spec.env;
    // HOME is the one directory this user may write, and the working directory is "/" because the
    // inherited one may be closed to it.
    unprivileged.env_changes = {{"HOME", stores.string()}};
    unprivileged.cwd = "/";
    auto run = base::run_capture(unprivileged, "", std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(run.ok()) << run.error().joined();
    EXPECT_EQ(run->status.code(), 1) << run->stderr_bytes;
    // The error names quillmark.yaml, which shows that the run failed at the template and not
    // earlier, where the missing store would prove nothing.
    EXPECT_NE(run->stderr_bytes.find("Error: write " + root.string() + "/quillmark.yaml\n"), std::string::npos)
        << run->stderr_bytes;
    EXPECT_FALSE(fs::exists(stores / "s"));
    EXPECT_FALSE(fs::exists(root / "quillmark.yaml"));
}

TEST_F(Install, MissingPathFailsBeforeAnything) {
    // Calls the program directly because install() always passes root, which exists.
    auto run = run_quillmark({"install", "--path", (dir / "nowhere").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: target directory does not exist: " + (dir / "nowhere").string() +
                           ". Create it first or pass a valid --path.\n");
    // The missing directory must not be created as a side effect of the refusal.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

} // namespace
} // namespace quillmark::testing
