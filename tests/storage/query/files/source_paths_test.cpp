// Paths entering the index: lexical normalisation, the project-root check before and after
// symbolic links, and the project-relative form.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/query/files/source_paths.h"
#include "support/temp_dir.h"

namespace quillmark::storage::query {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Table of inputs and exact outputs; none of these paths is created, so the result can come from
// the text alone. In "a/../../b" the first ".." cancels "a", the second finds nothing left to
// remove and is dropped, and "b" remains.
TEST(SourcePathsTest, NormalisesLexically) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c", "/a/c"}, {"src/./a/../b.py", "src/b.py"}, {"/..", "/"},   {"/../x", "/x"},
        {"..", ""},              {"a/../../b", "b"},              {"a//b/", "a/b"}, {"./a", "a"},
        {"", ""},                {"/", "/"},
    };
    // The native strings are compared because fs::path equality works element by element and would
    // accept "a//b" as equal to "a/b".
    for (const auto& [path, normalized] : cases) EXPECT_EQ(normalize_path_lexically(path).native(), normalized) << path;
}

// A project directory with one real source file and a link that leads out of it. `dir` must stay
// declared before `root`, since members are initialised in that order and `root` is built from
// `dir`.
struct Project {
    TempDir dir;
    fs::path root;
    // Only the parent is canonicalised, as "proj" does not exist yet and fs::canonical fails on a
    // missing path. The tests compare messages holding the root verbatim, so a link in the
    // temporary path must be resolved here.
    Project() : root(fs::canonical(dir.path()) / "proj") {
        fs::create_directories(root / "src");
        write_file(root / "src" / "b.py", "print(1)\n");
        write_file(dir.path() / "outside.txt", "x");
        fs::create_symlink(dir.path() / "outside.txt", root / "link.txt");
    }
    // Folds both outcomes into one string; the "ok: " prefix keeps an accepted path from being
    // confused with an error text.
    std::string error_of(const std::string& path) const {
        const auto result = project_relative_path(root, path);
        return result.ok() ? "ok: " + result.value() : result.error().message();
    }
};

TEST(SourcePathsTest, ProjectPathsMustStayUnderTheRoot) {
    const Project project;
    const std::string root = project.root.native();
    EXPECT_EQ(project.error_of("src/./a/../b.py"), "ok: " + root + "/src/b.py");
    EXPECT_EQ(project.error_of(root + "/src/b.py"), "ok: " + root + "/src/b.py");
    // The file exists, so the refusal is about where it lies. The message repeats the path as it
    // was passed in, followed by the root.
    EXPECT_EQ(project.error_of("../outside.txt"), "invalid source path: ../outside.txt escapes project root " + root);
    // Textually this is root/link.txt and inside the project; only following the link shows that
    // it ends at outside.txt.
    EXPECT_EQ(project.error_of("link.txt"), "invalid source path: link.txt escapes project root " + root);
    EXPECT_EQ(project.error_of("/etc/passwd"), "invalid source path: /etc/passwd escapes project root " + root);
    // A missing file under the root passes as text and then fails on the file system, so the error
    // is Io and not an invalid source path.
    const auto missing = project_relative_path(project.root, "src/none.py");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(find_storage_error(missing.error())->is<StorageError::Io>());
    EXPECT_EQ(missing.error().message(), "io error: No such file or directory (os error 2)");
    const auto no_root = project_relative_path(project.root / "absent", "x");
    ASSERT_FALSE(no_root.ok());
    EXPECT_TRUE(find_storage_error(no_root.error())->is<StorageError::Io>());
}

TEST(SourcePathsTest, ASiblingWithTheRootAsTextPrefixIsOutside) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "proj");
    // "project2" begins with the letters "proj", so a plain string prefix test would take it for
    // part of the root; the comparison has to respect whole path components.
    fs::create_directories(base / "project2");
    write_file(base / "project2" / "f", "x");
    const auto result = project_relative_path(base / "proj", (base / "project2" / "f").native());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(find_storage_error(result.error())->is<StorageError::InvalidSourcePath>());
}

TEST(SourcePathsTest, RelativeSourcePathStripsTheCanonicalRoot) {
    const Project project;
    const std::string root = project.root.native();
    // The root itself gives an empty relative path and a "." component disappears, but src/../x is
    // refused although it would land inside the root. The byte 0xff cannot occur in UTF-8, and
    // that message leaves the path out.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {project.root, "ok: "},
        {project.root / "src" / "b.py", "ok: src/b.py"},
        {project.root / "." / "src", "ok: src"},
        {project.root.parent_path() / "outside.txt",
         "invalid source path: " + project.root.parent_path().native() + "/outside.txt is not under project root " + root},
        {project.root / "src" / ".." / "x",
         "invalid source path: " + root + "/src/../x is not a project-relative source path"},
        {project.root / std::string("bad\xff"), "invalid source path: source path is not valid UTF-8"},
    };
    for (const auto& [path, expected] : cases) {
        const auto result = relative_source_path(project.root, path);
        EXPECT_EQ(result.ok() ? "ok: " + result.value() : result.error().message(), expected) << path;
    }
}

} // namespace
} // namespace quillmark::storage::query
