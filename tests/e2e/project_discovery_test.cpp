// Every command that works on an existing project, started without a path in a subdirectory
// of an installed one, works on that project, says so on standard error, and creates nothing
// in the subdirectory; install there names the project and changes nothing; and
// `analyze --json` puts the JSON document alone on standard output; and the commands that only
// look at the index leave no -wal or -shm file behind.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/process/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets up a project with a plug-in and two source files, installs Quillmark into it, and runs
// commands from a chosen working directory to see which project they pick. Tests start commands in
// a subdirectory and look for the note on standard error, for output that the enclosing project
// alone can give, and for stray files. The remaining tests compare the tree before and after, feed
// the JSON output to a separate parser, and look for SQLite's side files. The constructor has to
// finish the install before a test calls run().
struct InstalledProject {
    analyze::testing::AnalyzeProject project{false};
    TempDir home;
    fs::path subdir = project.root() / "src" / "pkg";

    InstalledProject() {
        project.install_plugin("fixture");
        project.put("src/pkg/a.fx", "import src.pkg.b\n");
        project.put("src/pkg/b.fx", "\n");
        ProgramRun installed = run(project.root(), {"install", "--path", project.root().string()});
        EXPECT_EQ(installed.status, 0) << installed.err;
    }

    // Runs the program in cwd with a temporary home. The project's bin directory comes first on
    // PATH, so programs there win over system ones of the same name, and logging is off so that it
    // does not mix with the messages checked on standard error.
    ProgramRun run(const fs::path& cwd, const std::vector<std::string>& args) const {
        ProgramOptions options;
        options.cwd = cwd;
        options.env = {{"HOME", home.path().string()},
                       {"QUILLMARK_CODEX_CONFIG", (home / "codex.toml").string()},
                       {"PATH", project.bin().string() + ":/usr/bin:/bin"},
                       {"QUILLMARK_LOG", "off"}};
        return run_quillmark(args, options);
    }
};

// Maps each file's path relative to dir to its bytes. Times are not recorded, so a rewrite with
// the same content counts as no change, and neither are empty directories.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::string bytes = read_file(entry.path());
        out[fs::relative(entry.path(), dir).string()] = bytes;
    }
    return out;
}

TEST(ProjectDiscovery, CommandsInASubdirectoryWorkOnTheEnclosingProject) {
    InstalledProject p;
    const std::string root = p.project.root().string();
    // Only the beginning of the note, up to the reason for the choice, so the rest of its wording
    // may change.
    const std::string note = "quillmark: using the project at " + root + ", the nearest directory above";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out; // a part of standard output that only the enclosing project gives
    };
    // The cases run in order on one project. analyze comes first, so the later commands find the
    // index it built. An empty last field matches whatever is printed, and for those cases the
    // note on standard error is what shows the chosen project.
    const Case cases[] = {
        {{"analyze"}, 0, "analyze complete: run "},
        {{"doctor"}, 0, "skill pack up to date (.claude + .agents)"},
        {{"config", "check"}, 0, "quillmark.yaml:        " + root + "/quillmark.yaml"},
        {{"config", "llm", "status"}, 0, root + "/quillmark.yaml"},
        {{"db", "checkpoint"}, 0, ""},
        {{"guidance", "list"}, 0, ""},
        {{"hook", "session-start"}, 0, "Quillmark index: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        ProgramRun run = p.run(p.subdir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.out));
        EXPECT_THAT(run.err, HasSubstr(note));
        EXPECT_THAT(run.err, Not(HasSubstr("not found")));
        // Checked after each command and inside its trace, so a failure names the command that
        // created the store.
        EXPECT_FALSE(fs::exists(p.subdir / ".kest"));
    }

    // In the project directory itself nothing is said about the choice.
    ProgramRun at_root = p.run(p.project.root(), {"hook", "session-start"});
    EXPECT_THAT(at_root.out, HasSubstr("Quillmark index: "));
    EXPECT_THAT(at_root.err, Not(HasSubstr("using the project")));
}

TEST(ProjectDiscovery, InstallInsideAnInstalledProjectNamesItAndChangesNothing) {
    InstalledProject p;
    const auto before = files_below(p.project.root());
    ProgramRun run = p.run(p.subdir, {"install"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --path, install must not guess between updating the outer project and starting a new
    // one. It exits with 0, does nothing and prints a command for either choice.
    EXPECT_EQ(run.out, "The current directory lies inside the Quillmark project " + p.project.root().string() +
                           "; nothing was installed. Run `quillmark install --path " + p.project.root().string() +
                           "` to bring that project up to date, or `quillmark install --path .` to set up a "
                           "separate project here.\n");
    EXPECT_EQ(files_below(p.project.root()), before);

    // An explicit path still installs where it says.
    ProgramRun nested = p.run(p.subdir, {"install", "--path", "."});
    EXPECT_EQ(nested.status, 0) << nested.err;
    // The explicit "." wins over the enclosing project, so a nested store appears in the
    // subdirectory.
    EXPECT_TRUE(fs::is_directory(p.subdir / ".kest" / "quillmark"));
}

TEST(ProjectDiscovery, AnalyzeJsonPrintsOnlyTheDocumentOnStandardOutput) {
    InstalledProject p;
    ProgramRun run = p.run(p.project.root(), {"analyze", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The progress line must still appear, but on standard error, where it cannot spoil the
    // document.
    EXPECT_THAT(run.err, HasSubstr("analyze complete: run "));

    base::ProcessSpec reader("python3");
    // json.tool reads its whole input as one document and exits with an error if any other text
    // stands before or after it, so a stray line on standard output fails here.
    reader.args = {"-m", "json.tool"};
    auto checked = base::run_capture(reader, run.out, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->status.code(), 0) << checked->stderr_bytes << "\n" << run.out;
}

TEST(ProjectDiscovery, LookingAtTheIndexLeavesTheStoreAsItWas) {
    InstalledProject p;
    ASSERT_EQ(p.run(p.project.root(), {"analyze"}).status, 0);
    const fs::path store = p.project.root() / ".kest" / "quillmark";
    // analyze itself must leave no log behind; otherwise a file found in the loop could not be
    // blamed on the command that just ran.
    ASSERT_FALSE(fs::exists(store / "quillmark.db-wal"));
    // The backup goes to the temporary home, outside the store, so the copy cannot be mistaken for
    // a change there.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"doctor"},
             {"doctor", "--format", "json"},
             {"hook", "session-start"},
             {"guidance", "list"},
             {"db", "backup", (p.home / "copy.db").string(), "--force"}}) {
        SCOPED_TRACE(args.front());
        p.run(p.project.root(), args);
        // SQLite keeps these two files beside a database in WAL mode while it is open, and a
        // read-only connection may leave them behind on closing. The commands' exit status is not
        // checked, since only the files matter here.
        EXPECT_FALSE(fs::exists(store / "quillmark.db-wal"));
        EXPECT_FALSE(fs::exists(store / "quillmark.db-shm"));
    }
}

} // namespace
} // namespace quillmark::testing
