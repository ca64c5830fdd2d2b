// Rename hints: module paths, the pairing of file renames with prior locators, the name-status
// reader, and the choice of source against a real repository and a fake git API.
#include "federation/renames/rename_hints.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/git/git_command.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "../vosel/vosel_fake.h"

namespace quillmark::federation {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the hints, so the comparisons below pin the order as well as the pairs.
Pairs as_pairs(const std::vector<RenameHint>& hints) {
    Pairs out;
    for (const auto& h : hints) out.emplace_back(h.old_locator, h.new_locator);
    return out;
}

TEST(PythonModulePath, Table) {
    // Leading "./" is dropped however often it stands there, and a backslash separates like a
    // slash. A package's __init__ file takes the name of its directory; at the top there is no
    // directory to name, so it keeps "__init__". A path that leaves no name, or whose ending is
    // not .py or .pyi, has no module.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"pkg/sub/mod.py", "pkg.sub.mod"}, {"pkg/__init__.py", "pkg"}, {"./a.pyi", "a"},
        {"././a.py", "a"},                 {"__init__.py", "__init__"}, {"notes.txt", std::nullopt},
        {".py", std::nullopt},             {"./", std::nullopt},        {"/__init__.py", std::nullopt},
        {"src\\win.py", "src.win"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(python_module_path(path), expected) << path;
}

TEST(RenamesToLocatorPairs, ModuleAndItsMembersFollowTheFile) {
    // pkg.ab begins with the same letters as pkg.a but is another module: a name follows only when
    // it is equal or goes on with a dot. The locator with two parts matches nothing and is passed
    // over. The pairs come out in the order of the prior locators.
    const std::vector<std::string> prior = {"py:module:pkg.a", "py:function:pkg.a.f", "py:module:pkg.ab",
                                            "core:file:pkg/a.py", "broken:locator"};
    const std::vector<FileRename> renames = {{"pkg/a.py", "pkg/b.py"}};
    EXPECT_EQ(as_pairs(renames_to_locator_pairs(renames, prior)),
              (Pairs{{"py:module:pkg.a", "py:module:pkg.b"},
                     {"py:function:pkg.a.f", "py:function:pkg.b.f"},
                     {"core:file:pkg/a.py", "core:file:pkg/b.py"}}));
}

// A module is named below its import root: the prior names tell which directories of the path
// the name leaves out, or which package name it puts in front.
TEST(RenamesToLocatorPairs, ModulesNamedBelowTheirImportRootFollowTheFile) {
    struct Case {
        const char* name;
        std::vector<std::string> prior;
        FileRename rename;
        Pairs expected;
    };
    // In the src layout the path reads as src.pkg.a, which no prior locator has, but pkg.a is
    // there, so the name leaves out "src"; the new path loses the same directory and becomes
    // pkg.sub.a. When the full src.pkg.a is known it wins, and pkg.a stays put. For django the
    // prior name has a word in front of db.models, and the new name gets it too. In the last case
    // the new path no longer lies under src, so no module name can be derived and only the file
    // locator moves.
    const std::vector<Case> cases = {
        {"src layout",
         {"python:module:pkg.a", "python:function:pkg.a.f", "python:module:pkg"},
         {"src/pkg/a.py", "src/pkg/sub/a.py"},
         {{"python:module:pkg.a", "python:module:pkg.sub.a"}, {"python:function:pkg.a.f", "python:function:pkg.sub.a.f"}}},
        {"a data folder's own root",
         {"python:module:localextras.util", "python:function:localextras.util.go"},
         {"tests/data/LocalExtras-0.0.2/localextras/util.py", "tests/data/LocalExtras-0.0.2/localextras/tools.py"},
         {{"python:module:localextras.util", "python:module:localextras.tools"},
          {"python:function:localextras.util.go", "python:function:localextras.tools.go"}}},
        {"the path's own name first",
         {"python:module:src.pkg.a", "python:module:pkg.a"},
         {"src/pkg/a.py", "src/pkg/b.py"},
         {{"python:module:src.pkg.a", "python:module:src.pkg.b"}}},
        {"a project that is a package",
         {"python:module:django.db.models", "python:class:django.db.models.Model", "python:module:django"},
         {"db/models.py", "db/model.py"},
         {{"python:module:django.db.models", "python:module:django.db.model"},
          {"python:class:django.db.models.Model", "python:class:django.db.model.Model"}}},
        {"out of its root: only the file follows",
         {"python:module:pkg.a", "core:file:src/pkg/a.py"},
         {"src/pkg/a.py", "pkg/a.py"},
         {{"core:file:src/pkg/a.py", "core:file:pkg/a.py"}}},
    };
    for (const Case& c : cases) {
        const std::vector<FileRename> renames = {c.rename};
        EXPECT_EQ(as_pairs(renames_to_locator_pairs(renames, c.prior)), c.expected) << c.name;
    }
}

TEST(RenamesToLocatorPairs, RenamesThatKeepTheModuleOrHaveNone) {
    // Neither list of renames may give a pair: a.py and a.pyi are the same module, and notes.md
    // had no module to move from, even though notes.py would now be called notes like the second
    // locator.
    const std::vector<std::string> prior = {"py:module:a", "py:module:notes"};
    const std::vector<FileRename> same_module = {{"a.py", "a.pyi"}};
    const std::vector<FileRename> not_python = {{"notes.md", "notes.py"}};
    EXPECT_TRUE(renames_to_locator_pairs(same_module, prior).empty());
    EXPECT_TRUE(renames_to_locator_pairs(not_python, prior).empty());
}

TEST(ParseNameStatus, OnlyRenameLinesCount) {
    // The number after R is the similarity and does not matter. Copies, changes and additions are
    // skipped, as is the rename with an empty old path. The carriage return must not end up in
    // y.py, and the last line has no newline.
    const std::string output = "R100\tpkg/a.py\tpkg/b.py\n"
                               "R087\tx.py\ty.py\r\n"
                               "C100\tc.py\td.py\n"
                               "M\tm.py\n"
                               "R100\t\tempty.py\n"
                               "A\tnew.py";
    const auto renames = parse_name_status(output);
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].old_path, "pkg/a.py");
    EXPECT_EQ(renames[0].new_path, "pkg/b.py");
    EXPECT_EQ(renames[1].old_path, "x.py");
    EXPECT_EQ(renames[1].new_path, "y.py");
}

// A repository in a temporary directory, with HOME and XDG_CONFIG_HOME pointed at empty ones.
class GitRepo : public ::testing::Test {
protected:
    // Symbolic links in the temporary path are resolved. The directory must exist for that, which
    // holds because m_dir is declared before root and so is built first.
    GitRepo() : root(std::filesystem::canonical(m_dir.path())) {
        // Git reads the user's settings from these two places; with both pointed at an empty
        // directory, a developer's own configuration cannot change how renames are found. The old
        // values are saved before either is overwritten.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", m_home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home.path() / ".config").c_str(), 1);
    }
    // A variable that was not set before is removed again, since leaving it empty would not be the
    // same.
    ~GitRepo() override {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::string git(const std::vector<std::string>& args) { return quillmark::testing::git_in(root, args); }
    // The body is the same for every path, so git cannot tell such files apart by content. A test
    // that moves several files in one commit writes its own bodies.
    void commit_file(const std::string& relative) {
        std::filesystem::create_directories((root / relative).parent_path());
        quillmark::testing::write_file(root / relative, "def f():\n    return 1\n");
        git({"add", relative});
        git({"commit", "-q", "-m", relative});
    }

    quillmark::testing::TempDir m_dir;
    quillmark::testing::TempDir m_home;
    std::filesystem::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

using RenameSourceTest = GitRepo;

TEST_F(RenameSourceTest, OutsideAWorkTreeThereAreNoHints) {
    const std::vector<std::string> prior = {"py:module:pkg.a"};
    // After the root come the address of the git API, the previous commit and the current head;
    // here none of the three is known.
    EXPECT_TRUE(select_rename_source(root, std::nullopt, std::nullopt, std::nullopt, prior).empty());
    EXPECT_FALSE(config::git::git_head_commit(root).has_value());
}

TEST_F(RenameSourceTest, StagedRenameAgainstHead) {
    git({"init", "-q"});
    commit_file("pkg/a.py");
    git({"mv", "pkg/a.py", "pkg/b.py"});
    const std::vector<std::string> prior = {"py:module:pkg.a", "py:function:pkg.a.f", "py:module:pkg.ab"};
    // "0000" is no commit of this repository, so the index alone gives the renames, and the module
    // pkg.ab must not follow pkg.a.
    EXPECT_EQ(as_pairs(select_rename_source(root, std::nullopt, "0000", config::git::git_head_commit(root), prior)),
              (Pairs{{"py:module:pkg.a", "py:module:pkg.b"}, {"py:function:pkg.a.f", "py:function:pkg.b.f"}}));
    const std::string head = git({"rev-parse", "HEAD"});
    // The output of git ends in a newline, which is cut off here; git_head_commit returns the hash
    // without it.
    EXPECT_EQ(config::git::git_head_commit(root), head.substr(0, head.size() - 1));
}

TEST_F(RenameSourceTest, CommittedRenamesFromTheGitApiWhenHealthy) {
    git({"init", "-q"});
    commit_file("pkg/a.py");
    const std::string previous = *config::git::git_head_commit(root);
    git({"mv", "pkg/a.py", "pkg/b.py"});
    git({"commit", "-q", "-m", "move"});
    // x.py never existed in the repository, so its pair can only have come from the API and proves
    // that the answer was used.
    const std::string body = R"([{"old_path":"pkg/a.py","new_path":"pkg/b.py"},{"old_path":"x.py","new_path":"y.py"}])";
    // The range ends in the word HEAD, not in the hash that is passed as the current head.
    testing::FakeVosel api({{"/health", {200, "{}"}}, {"/git/renames?rev_range=" + previous + "..HEAD", {200, body}}});
    const std::vector<std::string> prior = {"py:module:pkg.a", "py:module:x"};
    // The slashes added to the address must not reach the request, whose path has to match the
    // canned one.
    EXPECT_EQ(as_pairs(select_rename_source(root, api.url() + "//", previous, config::git::git_head_commit(root), prior)),
              (Pairs{{"py:module:pkg.a", "py:module:pkg.b"}, {"py:module:x", "py:module:y"}}));
    // One request for the health and one for the renames, with nothing asked twice.
    EXPECT_EQ(api.targets().size(), 2u);
}

TEST_F(RenameSourceTest, UnhealthyApiFallsBackToLocalGitAndPairsAreListedOnce) {
    git({"init", "-q"});
    commit_file("pkg/a.py");
    const std::string previous = *config::git::git_head_commit(root);
    git({"mv", "pkg/a.py", "pkg/b.py"});
    git({"commit", "-q", "-m", "move"});
    // Committed after the move, so that HEAD holds q/c.py and its staged rename is separate from
    // the committed one.
    commit_file("q/c.py");
    git({"mv", "q/c.py", "q/d.py"}); // staged, against HEAD
    testing::FakeVosel api({{"/health", {503, "{}"}}});
    const std::vector<std::string> prior = {"py:module:pkg.a", "py:module:q.c"};
    // The staged pair comes before the committed one, although the prior locators name pkg.a
    // first.
    EXPECT_EQ(as_pairs(select_rename_source(root, api.url(), previous, config::git::git_head_commit(root), prior)),
              (Pairs{{"py:module:q.c", "py:module:q.d"}, {"py:module:pkg.a", "py:module:pkg.b"}}));
    // After the 503 the API is not asked for renames at all.
    EXPECT_EQ(api.targets(), std::vector<std::string>{"/health"});
}

// Without a git API the local repository gives the renames committed since the previous
// commit and then those staged; a file moved in both is one rename from where it was.
TEST_F(RenameSourceTest, WithoutAnApiTheLocalGitGivesCommittedThenStagedRenames) {
    git({"init", "-q"});
    // Each file its own body, so that git pairs every rename with its own file.
    for (const char* relative : {"pkg/a.py", "x.py", "q/c.py"}) {
        std::filesystem::create_directories((root / relative).parent_path());
        quillmark::testing::write_file(root / relative, std::string("def f():\n    return '") + relative + "'\n");
    }
    git({"add", "-A"});
    git({"commit", "-q", "-m", "three"});
    const std::string previous = *config::git::git_head_commit(root);
    std::filesystem::create_directories(root / "pkg" / "sub");
    git({"mv", "pkg/a.py", "pkg/sub/a.py"});
    git({"mv", "x.py", "y.py"});
    git({"commit", "-q", "-m", "move"});
    const std::vector<std::string> prior = {"py:module:pkg.a", "py:function:pkg.a.f", "py:module:x", "py:module:q.c"};
    const std::string head = *config::git::git_head_commit(root);
    // q.c is known but has not moved yet, so it has no pair. Each file's locators stay together,
    // module first, as they stand in the prior list.
    EXPECT_EQ(as_pairs(select_rename_source(root, std::nullopt, previous, head, prior)),
              (Pairs{{"py:module:pkg.a", "py:module:pkg.sub.a"}, {"py:function:pkg.a.f", "py:function:pkg.sub.a.f"},
                     {"py:module:x", "py:module:y"}}));
    // The previous commit is HEAD: only the index is asked.
    EXPECT_TRUE(select_rename_source(root, std::nullopt, head, head, prior).empty());

    // pkg/a.py went to pkg/sub/a.py in the commit and now goes on to pkg/sub/b.py in the index.
    // The result must be one step, pkg.a to pkg.sub.b, with no hint for the place between. With an
    // unknown previous commit, as at the end, only the second step is seen; it starts from
    // pkg.sub.a, which no prior locator names, so just q.c is left.
    git({"mv", "pkg/sub/a.py", "pkg/sub/b.py"});
    git({"mv", "q/c.py", "q/d.py"});
    EXPECT_EQ(as_pairs(select_rename_source(root, std::nullopt, previous, head, prior)),
              (Pairs{{"py:module:pkg.a", "py:module:pkg.sub.b"}, {"py:function:pkg.a.f", "py:function:pkg.sub.b.f"},
                     {"py:module:x", "py:module:y"}, {"py:module:q.c", "py:module:q.d"}}));
    // A previous commit the repository no longer holds gives the staged renames alone.
    EXPECT_EQ(as_pairs(select_rename_source(root, std::nullopt, std::string(40, 'f'), head, prior)),
              (Pairs{{"py:module:q.c", "py:module:q.d"}}));
}

TEST(ChainRenames, LaterRenamesMoveOnWhatEarlierOnesMoved) {
    using R = std::vector<FileRename>;
    // Writes each rename as "old>new " so that a whole list, order included, compares as one
    // string.
    const auto text = [](const R& renames) {
        std::string out;
        for (const auto& r : renames) out += r.old_path + ">" + r.new_path + " ";
        return out;
    };
    // With a>b and x>y first and b>c later, the first entry becomes a>c in its old place and x>y
    // is untouched. A file that comes back to its first name, a>b then b>a, has not moved and is
    // dropped. A later rename that continues nothing, such as c>d, is added at the end.
    const std::tuple<R, R, std::string> cases[] = {
        {{}, {{"a", "b"}}, "a>b "},
        {{{"a", "b"}}, {}, "a>b "},
        {{{"a", "b"}, {"x", "y"}}, {{"b", "c"}}, "a>c x>y "},
        {{{"a", "b"}}, {{"b", "a"}}, ""},
        {{{"a", "b"}}, {{"c", "d"}}, "a>b c>d "},
    };
    for (const auto& [earlier, later, expected] : cases) EXPECT_EQ(text(chain_renames(earlier, later)), expected);
}

TEST_F(RenameSourceTest, ARevisionThatReadsAsAnOptionGivesNothing) {
    git({"init", "-q"});
    commit_file("pkg/a.py");
    const std::vector<std::string> prior = {"py:module:pkg.a"};
    // The source is called directly, so the revision reaches it exactly as written here.
    GitDiffRenameSource source(root, prior);
    EXPECT_TRUE(source.fetch_renames("--output=" + (root / "written").string()).empty());
    // The empty result alone would prove little: had git taken the text as its --output option, it
    // would have written the file and printed nothing. The missing file shows that the option
    // never took effect.
    EXPECT_FALSE(std::filesystem::exists(root / "written"));
}

} // namespace
} // namespace quillmark::federation
