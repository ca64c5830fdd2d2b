// Source paths made project-relative against a real project root; only the root is resolved
// on disk.
#include "mcp/tools/shared/project_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

namespace fs = std::filesystem;

// Folds success and failure into one string, so a table row can state either outcome. The "error:
// " prefix keeps a refusal apart from an accepted path.
std::string outcome(const base::Result<std::string>& result) {
    return result.ok() ? result.value() : "error: " + result.error().message();
}

TEST(LexicalNormalizePath, ResolvesDotsByText) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // A ".." with nothing left to remove is dropped, for relative paths too: "../x.py" becomes
    // "x.py". The climb is lost from the result, so this text alone cannot show that a path left
    // its root.
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"/", "/"},
        {"a//b/", "a/b"},
        {"a/..", ""},
        {"../x.py", "x.py"},
        {"src/./a/../b.py", "src/b.py"},
        {".", ""},
        {"", ""},
    };
    // native() compares the exact text. Comparing as paths would go element by element and let
    // "a//b" pass for "a/b".
    for (const auto& c : cases) EXPECT_EQ(lexical_normalize_path(c.path).native(), c.expected) << c.path;
}

class ProjectRelativePath : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "project" / "src");
        // canonical() needs the directory to exist, so it comes after the creation. The error
        // messages quote the resolved root, and the expectations must match even when the
        // temporary directory is itself reached through a link.
        m_root = fs::canonical(m_dir / "project");
    }
    const fs::path& root() const { return m_root; }
    quillmark::testing::TempDir m_dir;
    fs::path m_root;
};

TEST_F(ProjectRelativePath, CleansRelativeAndAbsolutePaths) {
    const std::string r = root().native();
    struct Case {
        std::string path;
        std::string expected;
    };
    // The place where the path ends up decides, not the steps on the way:
    // "/src/../../project/lib.py" leaves the root, comes back and is accepted. The file need not
    // exist. The "-other" sibling begins with the root's text but is not below it, so comparing
    // string prefixes would let it in. In the UTF-8 refusal the bad byte is shown as U+FFFD.
    const Case cases[] = {
        {"src/./a/../b.py", "src/b.py"},
        {"src/b.py", "src/b.py"},
        {"./src//b.py", "src/b.py"},
        {"src/missing/x.py", "src/missing/x.py"},
        {r + "/src/b.py", "src/b.py"},
        {r + "/src/../../project/lib.py", "lib.py"},
        {"src/caf\xc3\xa9.py", "src/caf\xc3\xa9.py"},
        {"../x.py", "error: ../x.py escapes project root " + r},
        {"src/../../x.py", "error: src/../../x.py escapes project root " + r},
        {"/etc/passwd", "error: /etc/passwd escapes project root " + r},
        {r + "-other/a.py", "error: " + r + "-other/a.py escapes project root " + r},
        {"", "error:  does not name a file path"},
        {".", "error: . does not name a file path"},
        {"src/..", "error: src/.. does not name a file path"},
        {r, "error: " + r + " does not name a file path"},
        {"src/bad\xff.py", "error: src/bad\xef\xbf\xbd.py is not valid UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(normalize_project_relative_path(root(), c.path)), c.expected) << c.path;
}

TEST_F(ProjectRelativePath, OnlyTheRootIsResolvedThroughLinks) {
    const fs::path link = m_dir / "link-to-project";
    fs::create_directory_symlink(root(), link);
    // A root given through a link is canonicalised, so relative paths still land inside it.
    EXPECT_EQ(outcome(normalize_project_relative_path(link, "src/b.py")), "src/b.py");
    // An absolute path reaching the project through the link is judged by its text.
    const std::string through_link = (link / "src" / "b.py").native();
    // Resolving this path would give a file inside the root; it is refused because its written
    // text starts elsewhere.
    EXPECT_EQ(outcome(normalize_project_relative_path(root(), through_link)),
              "error: " + through_link + " escapes project root " + root().native());
    // A link inside the project is not followed out of it either: its text stays below the root.
    fs::create_directory_symlink("/etc", root() / "etc-link");
    // Success here speaks for the text alone and does not promise that the target lies inside the
    // project.
    EXPECT_EQ(outcome(normalize_project_relative_path(root(), "etc-link/passwd")), "etc-link/passwd");
}

TEST_F(ProjectRelativePath, ARootThatCannotBeCanonicalisedIsAnError) {
    // "src/b.py" is acceptable in itself, so the error can come from the root alone.
    const auto result = normalize_project_relative_path(m_dir / "absent", "src/b.py");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "canonicalize project root: No such file or directory");
}

} // namespace
} // namespace quillmark::mcp
