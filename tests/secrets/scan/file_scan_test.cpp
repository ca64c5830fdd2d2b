// One file through the detector: the file's name, or its first line, says whether its
// candidates are read as Python source.
#include <gtest/gtest.h>

#include <filesystem>

#include "secrets/scan/file_scan.h"
#include "secrets/support/reference_scan.h"
#include "support/temp_dir.h"

namespace quillmark::secrets {
namespace {

namespace fs = std::filesystem;

// A digest continued on the next literal: a revision to Python, a random run to plain text.
const std::string kJoinedDigest = "REQUIREMENTS = (\n    \"--hash=sha256:2fe4fec9242d4b67\"\n"
                                  "    \"9e29f61ac9a267e6aaefb3d7c53b6b7d411a913af96d7a5a\"\n)\n";

TEST(FileScan, PythonSourcesAreReadByStatement) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const struct {
        std::string name;
        std::string text;
        std::size_t detections;
    } cases[] = {
        {"app.py", kJoinedDigest, 0},
        {"stubs.pyi", kJoinedDigest, 0},
        {"tool", "#!/usr/bin/env python3\n" + kJoinedDigest, 0},
        {"notes.txt", kJoinedDigest, 1},
        {"run.sh", "#!/bin/sh\n" + kJoinedDigest, 1},
        {"app.py.txt", kJoinedDigest, 1},
    };
    for (const auto& c : cases) {
        quillmark::testing::write_file(root / c.name, c.text);
        auto scan = scan_one_file(root, root / c.name, testing::shared_scanner(), kMaxScanFileBytes);
        ASSERT_TRUE(scan.ok()) << scan.error().joined();
        EXPECT_EQ(scan->detections.size(), c.detections) << c.name;
    }
}

} // namespace
} // namespace quillmark::secrets
