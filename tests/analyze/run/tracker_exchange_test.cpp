// Placing a finding for the tracker: its path relative to the root and its lines inside the file.
#include <gtest/gtest.h>

#include "analyze/run/tracker_exchange.h"
#include "support/temp_dir.h"

#include <fstream>

namespace quillmark::analyze::run {
namespace {

// The root is matched by whole path components: `/project/a.py` shares the letters of `/proj` but
// is not below it, so it stays absolute. A path that is not valid UTF-8 also stays as given, even
// below the root, and the root itself becomes an empty string.
TEST(TrackerPlacement, RelativePaths) {
    EXPECT_EQ(relative_finding_path("/proj", "/proj/src/a.py"), "src/a.py");
    EXPECT_EQ(relative_finding_path("/proj", "src/a.py"), "src/a.py");
    EXPECT_EQ(relative_finding_path("/proj", "/project/a.py"), "/project/a.py");
    EXPECT_EQ(relative_finding_path("/proj", "/elsewhere/a.py"), "/elsewhere/a.py");
    EXPECT_EQ(relative_finding_path("/proj", "/proj/\xff.py"), "/proj/\xff.py");
    EXPECT_EQ(relative_finding_path("/proj", "/proj"), "");
}

TEST(TrackerPlacement, LineCountsAndClamp) {
    quillmark::testing::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    // `two` ends without a newline and its last piece still counts as a line; the final newline of
    // `three` adds none. `bad` holds a byte that is invalid in UTF-8, and `cut` ends in the middle
    // of a three-byte sequence.
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""}, {"one", "\n"}, {"two", "a\nb"}, {"three", "a\nb\nc\n"}, {"bad", "a\n\xff\n"}, {"cut", "a\xe2\x82"}};
    // Each temporary stream is closed at the end of its statement, so the text is on disk before
    // the counting starts.
    for (const auto& [name, text] : files) std::ofstream(root / name) << text;
    EXPECT_EQ(count_file_lines(root, "empty"), 0u);
    EXPECT_EQ(count_file_lines(root, "one"), 1u);
    EXPECT_EQ(count_file_lines(root, "two"), 2u);
    EXPECT_EQ(count_file_lines(root, "three"), 3u);
    EXPECT_EQ(count_file_lines(root, "bad"), std::nullopt);
    EXPECT_EQ(count_file_lines(root, "cut"), std::nullopt);
    EXPECT_EQ(count_file_lines(root, "missing"), std::nullopt);
    EXPECT_EQ(count_file_lines(root, "../etc/passwd"), std::nullopt);

    // With 100 lines, a start of 120 drops both ends, an end of 140 drops only the end, and an end
    // of exactly 100 is kept. An unknown count leaves the range alone.
    EXPECT_EQ(clamp_lines(100, {120, 130}), LineRange(std::nullopt, std::nullopt));
    EXPECT_EQ(clamp_lines(100, {90, 140}), LineRange(90, std::nullopt));
    EXPECT_EQ(clamp_lines(100, {90, 100}), LineRange(90, 100));
    EXPECT_EQ(clamp_lines(std::nullopt, {120, 130}), LineRange(120, 130));
}

} // namespace
} // namespace quillmark::analyze::run
