/*
 * Checks that a project root maps to a stable port by recomputing the hash rule and by pinning
 * known results. Roots that reach the same directory through a symlink or a relative path must
 * give the same port.
 */
#include "config/ports/preferred_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/ids/hash.h"
#include "support/temp_dir.h"

namespace quillmark::config {
namespace {

namespace fs = std::filesystem;

// Reads the first eight digest bytes as a little-endian number and folds it into 9400 to 10399.
// Bytes 01 02 followed by six zeros give 513, hence port 9913. The cast before the shift is needed
// because shifts reach 56 bits.
std::uint16_t expected_for(const std::string& text) {
    auto digest = base::blake3_digest(text);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(digest[static_cast<size_t>(i)]) << (8 * i);
    return static_cast<std::uint16_t>(9400 + value % 1000);
}

TEST(PreferredPort, HashesTheCanonicalRoot) {
    quillmark::testing::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    std::string canonical = fs::canonical(dir / "real").string();
    EXPECT_EQ(preferred_port(dir / "link"), expected_for(canonical));
    EXPECT_EQ(preferred_port(dir / "real"), preferred_port(dir / "link"));
    // A root that cannot be canonicalised is hashed as given.
    EXPECT_EQ(preferred_port("/no/such/dir"), expected_for("/no/such/dir"));
    auto port = preferred_port(dir / "real");
    EXPECT_GE(port, 9400);
    EXPECT_LE(port, 10399);
}

TEST(PreferredPort, KnownRootsAndTheWorkingDirectory) {
    // Literal ports catch a change of the hash rule that expected_for might share.
    EXPECT_EQ(preferred_port("/"), 9602);
    // Missing here, so hashed as given, which is also their canonical form where they exist.
    EXPECT_EQ(preferred_port("/srv/app"), 9589);
    EXPECT_EQ(preferred_port("/home/user/project"), 9474);
    quillmark::testing::TempDir dir;
    fs::create_directories(dir / "real");
    // The working directory belongs to the whole process, so it is saved here and put back for
    // later tests.
    fs::path cwd = fs::current_path();
    fs::current_path(dir / "real");
    EXPECT_EQ(preferred_port("."), preferred_port(fs::canonical(dir / "real")));
    fs::current_path(cwd);
}
} // namespace
} // namespace quillmark::config
