// The bounded standard-error ring: the newest bytes kept, the oldest dropped first.
#include <gtest/gtest.h>

#include "plugin/host/stderr_drain.h"

namespace quillmark::plugin::host {
namespace {

// Appends chunks to a StderrRing and checks that it holds the newest bytes up to its capacity.
TEST(StderrRing, KeepsTheNewestBytes) {
    StderrRing ring(8);
    ring.append("abc");
    EXPECT_EQ(ring.contents(), "abc");
    ring.append("defgh");
    EXPECT_EQ(ring.contents(), "abcdefgh");
    ring.append("ij");
    EXPECT_EQ(ring.contents(), "cdefghij");
    // Ten bytes exceed the whole ring, so only the last eight of this chunk survive.
    ring.append("0123456789");
    EXPECT_EQ(ring.contents(), "23456789");
    ring.append("x");
    EXPECT_EQ(ring.contents(), "3456789x");
    // Dropped bytes count too: 3 + 5 + 2 + 10 + 1 = 21.
    EXPECT_EQ(ring.total_bytes(), 21u);
}

TEST(StderrRing, DefaultCapacityIs64KiB) {
    StderrRing ring;
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    for (std::size_t at = 0; at < bytes.size(); at += 4096) ring.append(std::string_view(bytes).substr(at, 4096));
    // The first 34464 bytes must have been pushed out.
    EXPECT_EQ(ring.contents(), bytes.substr(100000 - 65536));
    EXPECT_EQ(ring.total_bytes(), 100000u);
}

} // namespace
} // namespace quillmark::plugin::host
