// Child limits computed from the manifest, and the process limit sized by the user's tasks.
#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin/host/child_limits.h"
#include "plugin/support/host_support.h"

namespace quillmark::plugin::host {
namespace {

using test_support::fixture_manifest;

// The expected RSS becomes the address-space limit up to a ceiling of 2048 MiB: 2047 is kept, 4096
// comes down to 2048. The other limits do not vary with it.
TEST(ChildLimits, AddressSpaceFromTheExpectedRss) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1", 1}, {"512", 512}, {"2047", 2047}, {"2048", 2048}, {"4096", 2048},
    };
    for (const auto& [rss, mib] : cases) {
        SCOPED_TRACE(rss);
        auto manifest = fixture_manifest({{"expected_max_rss_mb = 512", std::string("expected_max_rss_mb = ") + rss}});
        ChildLimits limits = child_limits_for(manifest);
        EXPECT_EQ(limits.address_space_mib, mib);
        EXPECT_EQ(limits.max_open_files, 256u);
        EXPECT_EQ(limits.max_processes, 32u);
        EXPECT_TRUE(limits.limit_processes);
    }
    // Set on the parsed struct, past the checks on the text. Zero gives the 2048 ceiling and not a
    // limit of zero, under which a child could not run.
    manifest::Manifest zero = fixture_manifest();
    zero.capabilities.runtime.expected_max_rss_mb = 0; // refused by the manifest checks; covered anyway
    EXPECT_EQ(child_limits_for(zero).address_space_mib, 2048u);
}

TEST(ChildLimits, PyrightRuntimeLiftsTheProcessLimit) {
    auto manifest = fixture_manifest({{"reads_outside_project_root = false",
                                       "reads_outside_project_root = false\n\n[capabilities.runtime.pyright]\npin = \"1\""}});
    EXPECT_FALSE(child_limits_for(manifest).limit_processes);
}

// MiB become bytes by a shift of 20 bits: 512 << 20 is 536870912. One MiB past the largest
// shiftable value gives RLIM_INFINITY instead of a wrapped, tiny limit.
TEST(ChildLimits, AddressSpaceBytes) {
    EXPECT_EQ(address_space_bytes(512), rlim_t{536870912});
    EXPECT_EQ(address_space_bytes(2048), rlim_t{2147483648});
    EXPECT_EQ(address_space_bytes(kMaxShiftableMib), static_cast<rlim_t>(kMaxShiftableMib << 20));
    EXPECT_EQ(address_space_bytes(kMaxShiftableMib + 1), RLIM_INFINITY);
}

// 100 tasks plus 32 make 132, cut to 120 by a hard limit of 120. An unknown count is treated as
// zero. A sum that would overflow stops one below RLIM_INFINITY, since that value itself means no
// limit.
TEST(ChildLimits, ProcessLimitIsTheUsersTasksPlusHeadroomWithinTheHardLimit) {
    EXPECT_EQ(process_limit(32, 100, RLIM_INFINITY), rlim_t{132});
    EXPECT_EQ(process_limit(32, 0, RLIM_INFINITY), rlim_t{32});
    EXPECT_EQ(process_limit(32, std::nullopt, RLIM_INFINITY), rlim_t{32});
    EXPECT_EQ(process_limit(32, 100, 120), rlim_t{120});
    EXPECT_EQ(process_limit(32, UINT64_MAX, RLIM_INFINITY), RLIM_INFINITY - 1);
}

TEST(ChildLimits, UserTaskCountSeesThisProcessAndItsThreads) {
    auto before = user_task_count(::getuid());
    ASSERT_TRUE(before.has_value());
    EXPECT_GE(*before, 1u);
    // The sleep keeps the second thread alive while the tasks are counted. Other processes of the
    // user count too, so the checks are lower bounds.
    std::thread extra([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    auto during = user_task_count(::getuid());
    // Joined before the assertion, because an early return with a joinable std::thread would
    // terminate the test program.
    extra.join();
    ASSERT_TRUE(during.has_value());
    EXPECT_GE(*during, 2u);
}

} // namespace
} // namespace quillmark::plugin::host
