// The scan's path forms and its component-by-component comparison.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log/log.h"
#include "secrets/scan/scan_paths.h"
#include "support/temp_dir.h"

namespace quillmark::secrets {
namespace {

namespace fs = std::filesystem;

TEST(ScanPaths, ComparedByComponents) {
    EXPECT_TRUE(same_scan_path("src//app.py", "src/app.py"));
    EXPECT_TRUE(same_scan_path("src/app.py/", "src/app.py"));
    EXPECT_TRUE(same_scan_path("src/./app.py", "src/app.py"));
    EXPECT_FALSE(same_scan_path("./src/app.py", "src/app.py"));
    EXPECT_FALSE(same_scan_path("/src/app.py", "src/app.py"));
    EXPECT_FALSE(same_scan_path("src/../app.py", "app.py"));
    PathComponentLess less;
    EXPECT_TRUE(less("a/b", "a/c"));
    EXPECT_TRUE(less("a", "a/b"));
    EXPECT_FALSE(less("a//b", "a/b"));
    EXPECT_FALSE(less("a/b", "a//b"));
    // Components, not bytes: "a/b" sorts before "a-b" although '-' < '/'.
    EXPECT_TRUE(less("a/b", "a-b"));
}

TEST(ScanPaths, CanonicalRelativeAndDisplayForms) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "real" / "inner");
    quillmark::testing::write_file(root / "real" / "inner" / "f.py", "x");
    fs::create_directory_symlink(root / "real", root / "link");

    const fs::path through_link = root / "link" / "inner" / "f.py";
    EXPECT_EQ(canonical_scan_path(through_link), root / "real" / "inner" / "f.py");
    EXPECT_EQ(relative_scan_path(root, through_link), fs::path("real/inner/f.py"));
    EXPECT_EQ(display_path(root, through_link), "real/inner/f.py");
    EXPECT_EQ(relative_scan_path(root, root), fs::path());
    EXPECT_EQ(relative_scan_path(root / "real", root), std::nullopt);
    EXPECT_EQ(display_path(root / "real", "/elsewhere/x"), "/elsewhere/x");
    EXPECT_EQ(display_path(root, root / "bad\xff.py"), "bad\xef\xbf\xbd.py");

    std::string log;
    base::log::capture_for_tests(&log, base::log::Filter::info());
    EXPECT_EQ(canonical_scan_path(root / "gone.py"), root / "gone.py");
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    EXPECT_NE(log.find("using non-canonical secret-scan path after canonicalization failed"), std::string::npos);
    EXPECT_NE(log.find("quillmark::secret_scan"), std::string::npos);
}

} // namespace
} // namespace quillmark::secrets
