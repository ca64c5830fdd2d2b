/*
 * Follows a .env file through three stages: parsing text into entries, finding the file from a
 * starting directory upward, and loading the result into the process environment. The parser is
 * tested with a lookup built from a map, so those cases do not depend on the real environment. The
 * search runs on temporary directory trees, where the kind, mode and owner of a file decide
 * whether it is used. The loading tests change real variables and, in one case, the working
 * directory, so they clean up around themselves.
 */
#include "cli/entry/dotenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::cli {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;

// The returned function owns its map, so it stays valid after the argument is gone. A missing name
// gives nullopt, which keeps it apart from a name set to an empty string.
EnvLookup lookup_in(std::map<std::string, std::string> environment) {
    return [environment = std::move(environment)](const std::string& name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ParseDotenv, Syntax) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> environment;
        // Holds the entries in file order with duplicates kept, so "A=1" and "A=2" both appear;
        // choosing between them is left to loading.
        DotenvEntries expected;
    };
    // A # starts a comment only at the start of a line or after a blank, so "#frag" inside a URL
    // stays. Single quotes keep everything as written. Double quotes resolve escapes and
    // references but leave an unknown escape such as \U alone. An unset reference becomes empty,
    // so "$NOPE.z" gives ".z": a bare name ends at the dot, while braces accept one, as in ${a.b}.
    const std::vector<Case> cases = {
        {"A=1\nB=two words\n", {}, {{"A", "1"}, {"B", "two words"}}},
        {"\xEF\xBB\xBF" "A=1", {}, {{"A", "1"}}},
        {"export A=1\nexport\tB=2", {}, {{"A", "1"}, {"B", "2"}}},
        {"export=1\nexport =2", {}, {{"export", "1"}, {"export", "2"}}},
        {"  # comment\n\n\t\nA=1 # trailing\n   # indented comment", {}, {{"A", "1"}}},
        {"URL=http://h/p#frag\nCOLOR=#fff\nEMPTY= # nothing", {}, {{"URL", "http://h/p#frag"}, {"COLOR", "#fff"}, {"EMPTY", ""}}},
        {"A=  padded value \t", {}, {{"A", "padded value"}}},
        {"A = spaced", {}, {{"A", "spaced"}}},
        {"A=\nB=''\nC=\"\"", {}, {{"A", ""}, {"B", ""}, {"C", ""}}},
        {"A='lit $HOME \\n # not a comment' # a comment", {{"HOME", "/h"}}, {{"A", "lit $HOME \\n # not a comment"}}},
        {"A=\"x\\ny\\tz\\r\\\"q\\\" \\\\ \\$HOME \\'\"", {{"HOME", "/h"}}, {{"A", "x\ny\tz\r\"q\" \\ $HOME '"}}},
        {"A=\"C:\\Users\\me\"", {}, {{"A", "C:\\Users\\me"}}},
        {"A=\"multi\nline\" # c\nB='two\nlines'\nC=3", {}, {{"A", "multi\nline"}, {"B", "two\nlines"}, {"C", "3"}}},
        {"A=$HOME/x\nB=${HOME}y\nC=$NOPE.z\nD=\"$HOME-${HOME}\"", {{"HOME", "/h"}},
         {{"A", "/h/x"}, {"B", "/hy"}, {"C", ".z"}, {"D", "/h-/h"}}},
        {"A=1\nB=${A}2\nC=\"$A-$B\"\nD='$A'", {}, {{"A", "1"}, {"B", "12"}, {"C", "1-12"}, {"D", "$A"}}},
        // The value a reference sees is the one the variable ends up with.
        {"A=file\nB=$A", {{"A", "shell"}}, {{"A", "file"}, {"B", "shell"}}},
        {"A=1\nA=2\nB=$A", {}, {{"A", "1"}, {"A", "2"}, {"B", "1"}}},
        {"A=\\$HOME\nB=cost $ 5\nC=$\nD=${a.b}", {{"HOME", "/h"}, {"a.b", "dotted"}},
         {{"A", "$HOME"}, {"B", "cost $ 5"}, {"C", "$"}, {"D", "dotted"}}},
        {"a.b_C9=v", {}, {{"a.b_C9", "v"}}},
        {"A=1\r\nB='x'\r\nC=\"y\"\r\n", {}, {{"A", "1"}, {"B", "x"}, {"C", "y"}}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        DotenvParse parsed = parse_dotenv(c.text, lookup_in(c.environment));
        EXPECT_FALSE(parsed.error.has_value()) << c.text << " -> " << parsed.error.value_or("");
        EXPECT_EQ(parsed.entries, c.expected) << c.text;
    }
}

TEST(ParseDotenv, StopsAtTheFirstMalformedEntry) {
    struct Case {
        std::string text;
        DotenvEntries before;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"A=1\nB=2\nnot an entry\nD=4", {{"A", "1"}, {"B", "2"}}, "line 3"},
        {"A=1\nB='never closed\nC=3", {{"A", "1"}}, "line 2"},
        {"A=\"never closed", {}, "line 1"},
        {"A=\"x\"junk\nB=2", {}, "line 1"},
        {"=1", {}, "line 1"},
        {"-X=1", {}, "line 1"},
        {"export X", {}, "line 1"},
        {"A=1\nB=${A\nC=3", {{"A", "1"}}, "line 2"},
        {"A=${}", {}, "line 1"},
        {std::string("A=x\0y", 5), {}, "line 1"},
    };
    for (const auto& c : cases) {
        DotenvParse parsed = parse_dotenv(c.text, lookup_in({}));
        EXPECT_EQ(parsed.entries, c.before) << c.text;
        ASSERT_TRUE(parsed.error.has_value()) << c.text;
        EXPECT_EQ(parsed.error->rfind(c.line + ":", 0), 0u) << *parsed.error;
    }
}

// A `.env` as the user would write it: a regular file only its owner may change.
void write_dotenv(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    quillmark::testing::write_file(path, text);
    // The mode is set separately because the umask can strip write bits when a file is created,
    // and the cases for group and world writable files depend on them.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(FindDotenv, Candidates) {
    struct Case {
        std::string name;
        // The child is root/a/b, and no case puts a file in the directory between, so finding the
        // root's file takes two steps up.
        std::function<void(const fs::path& root, const fs::path& child)> setup;
        std::optional<std::string> expected; // relative to root
    };
    // A candidate that is a directory, or that others may write to, is passed over and the search
    // goes on upward. A link is judged by what it leads to, but the path returned is that of the
    // link. A dangling link counts as no file, while a link to itself makes the look-up fail, and
    // that ends the search even though the root has a usable file.
    const std::vector<Case> cases = {
        {"own directory first", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             write_dotenv(child / ".env", "");
         }, "a/b/.env"},
        {"parent when the directory has none", [](auto& root, auto&) { write_dotenv(root / ".env", ""); }, ".env"},
        {"directory named .env passed over", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             fs::create_directory(child / ".env");
         }, ".env"},
        {"group-writable passed over", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             write_dotenv(child / ".env", "", 0660);
         }, ".env"},
        {"world-writable passed over", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             write_dotenv(child / ".env", "", 0602);
         }, ".env"},
        {"symlink followed", [](auto& root, auto& child) {
             write_dotenv(root / "real.env", "");
             fs::create_symlink(root / "real.env", child / ".env");
         }, "a/b/.env"},
        {"dangling symlink counts as absent", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             fs::create_symlink(root / "missing", child / ".env");
         }, ".env"},
        {"failed look-up ends the search", [](auto& root, auto& child) {
             write_dotenv(root / ".env", "");
             fs::create_symlink(child / ".env", child / ".env"); // ELOOP
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path root = dir.path();
        fs::path child = root / "a" / "b";
        fs::create_directories(child);
        c.setup(root, child);
        auto found = find_dotenv(child);
        if (!c.expected) {
            EXPECT_FALSE(found.has_value()) << c.name << ": " << found.value_or("");
            continue;
        }
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(*found, root / *c.expected) << c.name;
    }
}

TEST(FindDotenv, FileOfAnotherUserPassedOver) {
    // Only root may give a file to another user, so the test is skipped for everyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir dir;
    fs::path child = dir.path() / "a";
    write_dotenv(dir.path() / ".env", "");
    write_dotenv(child / ".env", "");
    // The mode stays 0600, so the owner is the only reason left to pass this file over.
    ASSERT_EQ(::chown((child / ".env").c_str(), 65534, 65534), 0);
    EXPECT_EQ(find_dotenv(child), dir.path() / ".env");
}

TEST(FindDotenv, TrailingSeparatorAndRelativeStart) {
    TempDir dir;
    write_dotenv(dir.path() / ".env", "");
    fs::create_directories(dir.path() / "a");
    // A path ending in a separator has an empty last part, so its parent is the same directory
    // again. Paths compare by their text, so the result also has to come back without leftovers
    // such as "a/..".
    EXPECT_EQ(find_dotenv(dir.path().string() + "/a/"), dir.path() / ".env");
    EXPECT_EQ(find_dotenv(dir.path() / "a" / ".." / "a"), dir.path() / ".env");
}

// Variables the loading tests set, removed before and after each test.
class LoadDotenv : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable missing from this list would
    // leak from one test into the next.
    static constexpr const char* kNames[] = {"QM_DOTENV_A", "QM_DOTENV_B", "QM_DOTENV_C", "QM_DOTENV_D"};
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : kNames) ::unsetenv(name);
    }
    // Keeps an unset variable apart from an empty one, which ShellAndFirstEntryWin relies on.
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
};

TEST_F(LoadDotenv, ParentFileFromTheWorkingDirectory) {
    TempDir dir;
    fs::path child = dir.path() / "sub";
    fs::create_directories(child);
    write_dotenv(dir.path() / ".env", "QM_DOTENV_A=from parent\nQM_DOTENV_B=${QM_DOTENV_A}!\n");
    fs::path previous = fs::current_path();
    fs::current_path(child);
    load_dotenv_from_cwd();
    // Goes back before the checks, and before dir is destroyed, so the process is not left
    // standing in a removed directory.
    fs::current_path(previous);
    EXPECT_EQ(env("QM_DOTENV_A"), "from parent");
    EXPECT_EQ(env("QM_DOTENV_B"), "from parent!");
}

TEST_F(LoadDotenv, ShellAndFirstEntryWin) {
    TempDir dir;
    ::setenv("QM_DOTENV_A", "shell", 1);
    ::setenv("QM_DOTENV_C", "", 1);
    // Each variable has a rival value: A and C against the environment, B against a second entry
    // in the same file.
    write_dotenv(dir / ".env", "QM_DOTENV_A=file\nQM_DOTENV_B=first\nQM_DOTENV_B=second\nQM_DOTENV_C=file\n");
    load_dotenv(dir.path());
    EXPECT_EQ(env("QM_DOTENV_A"), "shell");
    EXPECT_EQ(env("QM_DOTENV_B"), "first");
    EXPECT_EQ(env("QM_DOTENV_C"), ""); // set but empty still counts as set
}

TEST_F(LoadDotenv, MalformedThirdEntryKeepsTheFirstTwo) {
    TempDir dir;
    // The third line has no equals sign, so parsing stops there and D, though well formed, is
    // never set.
    write_dotenv(dir / ".env", "QM_DOTENV_A=1\nQM_DOTENV_B=2\nQM_DOTENV_C\nQM_DOTENV_D=4\n");
    load_dotenv(dir.path());
    EXPECT_EQ(env("QM_DOTENV_A"), "1");
    EXPECT_EQ(env("QM_DOTENV_B"), "2");
    EXPECT_EQ(env("QM_DOTENV_C"), std::nullopt);
    EXPECT_EQ(env("QM_DOTENV_D"), std::nullopt);
}

TEST_F(LoadDotenv, WritableByOthersIsNotRead) {
    TempDir dir;
    write_dotenv(dir / ".env", "QM_DOTENV_A=trusted\n");
    write_dotenv(dir / "sub" / ".env", "QM_DOTENV_A=planted\nQM_DOTENV_B=planted\n", 0666);
    load_dotenv(dir / "sub");
    EXPECT_EQ(env("QM_DOTENV_A"), "trusted");
    // B occurs only in the file that was passed over, so finding it unset shows that nothing from
    // that file was merged in.
    EXPECT_EQ(env("QM_DOTENV_B"), std::nullopt);
}

} // namespace
} // namespace quillmark::cli
