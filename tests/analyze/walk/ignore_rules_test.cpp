// The ignore engine against git itself: each case's ignore files are put in a fresh repository
// and every queried path must be ignored exactly when `git check-ignore --no-index` says so.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/walk/ignore_glob.h"
#include "analyze/walk/ignore_rules.h"
#include "base/files/fd.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::analyze::walk {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::read_file;
using quillmark::testing::write_file;

struct Query {
    std::string path;
    bool is_dir = false;
};

struct IgnoreCase {
    std::string name;
    std::map<std::string, std::string> files; // ignore files by root-relative path
    std::vector<Query> queries;
};

void PrintTo(const IgnoreCase& c, std::ostream* os) { *os << c.name; }

// HOME and XDG_CONFIG_HOME point at an empty directory, so neither git nor the engine sees a
// developer's global excludes.
class IgnoreAgainstGit : public ::testing::TestWithParam<IgnoreCase> {
protected:
    void SetUp() override {
        m_old_home = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
        m_old_xdg = getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(getenv("XDG_CONFIG_HOME")) : std::nullopt;
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home.path() / "xdg").c_str(), 1);
    }
    void TearDown() override {
        restore("HOME", m_old_home);
        restore("XDG_CONFIG_HOME", m_old_xdg);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

    TempDir m_home;
    std::optional<std::string> m_old_home, m_old_xdg;
};

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::set<std::string> git_ignored(const std::filesystem::path& repo, const std::filesystem::path& list,
                                  const std::vector<Query>& queries) {
    std::string paths;
    for (const auto& q : queries) paths += q.path + '\0';
    write_file(list, paths);
    std::string command = "cd " + shell_quote(repo.string()) + " && git check-ignore --no-index --stdin -z < " +
                          shell_quote(list.string());
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe != nullptr) pclose(pipe);
    std::set<std::string> ignored;
    for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
        ignored.insert(out.substr(start, end - start));
    return ignored;
}

// As a walk would decide: ignored when the path or any directory above it is ignored.
bool engine_ignored(const std::filesystem::path& root, const std::string& path, bool is_dir) {
    std::vector<std::string> errors;
    IgnoreRules rules = IgnoreRules::for_root(root, errors);
    std::vector<base::UniqueFd> fds;
    fds.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    rules.enter(fds.back().get(), "", root.string(), errors);
    std::string relative;
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        relative += (relative.empty() ? "" : "/") + name;
        if (slash == std::string::npos) return rules.ignored(relative, is_dir);
        if (rules.ignored(relative, true)) return true;
        fds.emplace_back(::openat(fds.back().get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        rules.enter(fds.back().get(), relative, relative, errors);
        start = slash + 1;
    }
}

TEST_P(IgnoreAgainstGit, AgreesWithGitCheckIgnore) {
    const IgnoreCase& c = GetParam();
    TempDir repo;
    ASSERT_EQ(0, std::system(("git init -q " + shell_quote(repo.path().string())).c_str()));
    for (const auto& [path, text] : c.files) write_file(repo / path, text);
    for (const auto& q : c.queries) {
        if (q.is_dir) std::filesystem::create_directories(repo / q.path);
        else if (!std::filesystem::exists(repo / q.path)) write_file(repo / q.path, "x");
    }
    std::set<std::string> expected = git_ignored(repo.path(), m_home / "paths", c.queries);
    EXPECT_FALSE(expected.empty()) << "every case ignores something, so git must have answered";
    for (const auto& q : c.queries)
        EXPECT_EQ(expected.contains(q.path), engine_ignored(repo.path(), q.path, q.is_dir)) << q.path;
}

const IgnoreCase kCases[] = {
    {"basename_glob", {{".gitignore", "*.log\n"}}, {{"a.log"}, {"dir/b.log"}, {"a.txt"}, {"log"}}},
    {"anchored", {{".gitignore", "/root.txt\nsub/only.txt\n"}},
     {{"root.txt"}, {"sub/root.txt"}, {"sub/only.txt"}, {"x/sub/only.txt"}}},
    {"directory_only", {{".gitignore", "build/\n"}}, {{"build", true}, {"sub/build", true}, {"other/build"}, {"build/x.o"}}},
    {"single_star_stays_in_component", {{".gitignore", "doc/*.txt\n"}}, {{"doc/a.txt"}, {"doc/x/b.txt"}, {"doc.txt"}}},
    {"double_star_forms", {{".gitignore", "**/foo\na/**/b\nabc/**\n"}},
     {{"foo"}, {"x/y/foo"}, {"a/b"}, {"a/x/y/b"}, {"abc/x"}, {"abc/y/z"}, {"abc", true}, {"xa/b"}}},
    {"double_star_inside_name_is_a_star", {{".gitignore", "a**b\n"}}, {{"ab"}, {"axxb"}, {"a/b"}}},
    {"negation", {{".gitignore", "*.log\n!keep.log\n"}}, {{"keep.log"}, {"x.log"}, {"d/keep.log"}}},
    {"negation_inside_ignored_directory", {{".gitignore", "out/\n!out/keep.txt\n"}}, {{"out/keep.txt"}, {"out/x.txt"}}},
    {"question_mark_and_classes", {{".gitignore", "?.c\n[a-c].md\n[!a]x.md\n[[:digit:]]n\n[]]q\n"}},
     {{"a.c"}, {"ab.c"}, {"b.md"}, {"d.md"}, {"bx.md"}, {"ax.md"}, {"1n"}, {"an"}, {"]q"}}},
    {"escapes_and_comments", {{".gitignore", "# comment\n\\#hash\n\\!bang\nspace\\ \n"}},
     {{"#hash"}, {"!bang"}, {"space "}, {"# comment"}, {"space"}}},
    {"trailing_spaces_trimmed", {{".gitignore", "trail.txt   \n"}}, {{"trail.txt"}, {"trail.txt  "}}},
    {"per_directory_file", {{".gitignore", ""}, {"sub/.gitignore", "*.tmp\n/local.txt\n"}},
     {{"x.tmp"}, {"sub/x.tmp"}, {"sub/deep/y.tmp"}, {"local.txt"}, {"sub/local.txt"}, {"sub/deep/local.txt"}}},
    {"deeper_file_wins", {{".gitignore", "*.cfg\n"}, {"sub/.gitignore", "!*.cfg\n"}}, {{"a.cfg"}, {"sub/a.cfg"}, {"sub/d/b.cfg"}}},
    {"case_sensitive", {{".gitignore", "*.Log\n"}}, {{"a.Log"}, {"a.log"}}},
    {"info_exclude", {{".git/info/exclude", "excluded.txt\n"}}, {{"excluded.txt"}, {"d/excluded.txt"}, {"kept.txt"}}},
    {"gitignore_outranks_exclude", {{".git/info/exclude", "*.gen\n"}, {".gitignore", "!keep.gen\n"}},
     {{"keep.gen"}, {"other.gen"}}},
    {"crlf_and_blank_lines", {{".gitignore", "\n\na.bin\r\n"}}, {{"a.bin"}, {"b.bin"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, IgnoreAgainstGit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(IgnoreGlob, MalformedPatternsMatchNothing) {
    EXPECT_FALSE(ignore_glob_match("abc\\", "abc"));
    EXPECT_FALSE(ignore_glob_match("[abc", "a"));
    EXPECT_FALSE(ignore_glob_match("[[:nope:]]", "a"));
}

TEST(IgnoreGlob, ManyStarsDoNotExplode) {
    std::string text(200, 'a');
    EXPECT_FALSE(ignore_glob_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
}

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

// The places where the separators decide: a `**` crosses them only as a whole component, and
// its "**/" stands for no directory only where it starts.
TEST(IgnoreGlob, StarsAndSeparators) {
    const GlobCase cases[] = {
        {"**/", "a", false},          {"**/", "a/", true},          {"**/", "", true},
        {"**/x", "x", true},          {"**/x", "a/b/x", true},      {"**/x", "ax", false},
        {"a/**/b", "a/b", true},      {"a/**/b", "a/x/y/b", true},  {"a/**/b", "a/xb", false},
        {"a/**", "a/", true},         {"a/**", "a/x/y", true},      {"a/**", "a", false},
        {"a**b", "axxb", true},       {"a**b", "a/b", false},       {"**a", "x/a", false},
        {"*/b", "a/b", true},         {"*/b", "a/c/b", false},      {"*", "a/b", false},
        {"**/*/**/x", "a/b/x", true}, {"**/*/**/x", "x", false},    {"**\\/x", "a/x", true},
        {"?", "/", false},            {"[!a]", "/", false},         {"a/**/**/b", "a/b", true},
        {"**/**/x", "x", true},       {"**/***/x", "a/b/x", true},  {"a/**/**/**/b", "a/xb", false},
        {"\\**/**/x", "*/x", true},  {"\\**/**/x", "a*/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, ignore_glob_match(c.pattern, c.text)) << c.pattern << " against " << c.text;
}

// Each input the gitignore fuzz target once stalled on, matched as the walk would: the first
// line is the path, the rest the ignore file, and the path's directories are asked on the way
// down. The first pattern of twenty `**` took seconds per path in the recursive matcher; the
// second input's hundreds of `**/` in a row took seconds in the first cut of this one.
TEST(IgnoreGlob, FuzzFindingsFinish) {
    struct Finding {
        const char* name;
        IgnoreMatch path;
        IgnoreMatch directories;
    };
    const Finding findings[] = {
        {"timeout-glob-backtracking", IgnoreMatch::None, IgnoreMatch::None},
        {"timeout-glob-star-runs", IgnoreMatch::None, IgnoreMatch::Ignore},
    };
    const std::filesystem::path dir = std::filesystem::path(QUILLMARK_SOURCE_DIR) / "tests/fuzz/findings/gitignore";
    for (const auto& f : findings) {
        SCOPED_TRACE(f.name);
        std::string input = read_file(dir / f.name);
        std::string_view text = input;
        std::size_t line_end = text.find('\n');
        ASSERT_NE(line_end, std::string_view::npos);
        std::string_view path = text.substr(0, line_end);
        IgnoreFile file = IgnoreFile::parse(text.substr(line_end + 1));
        EXPECT_EQ(f.path, file.match(path, false));
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            EXPECT_EQ(f.directories, file.match(path.substr(0, slash), true)) << slash;
    }
}

TEST(IgnoreFileRead, DirectoryInPlaceOfFileIsAnError) {
    TempDir dir;
    std::filesystem::create_directory(dir / ".gitignore");
    base::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    IgnoreFileRead read = read_ignore_file(fd.get(), ".gitignore");
    ASSERT_TRUE(read.error.has_value());
    EXPECT_NE(read.error->find("Is a directory"), std::string::npos);
    EXPECT_FALSE(read_ignore_file(fd.get(), ".ignore").error.has_value());
}

} // namespace
} // namespace quillmark::analyze::walk
