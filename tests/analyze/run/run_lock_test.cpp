// The analyze run lock: held once, refused while held, released with its owner, and never
// truncating a lock file that is already there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/run/run_lock.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::run {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the analyze lock on temporary stores and checks who gets it, what becomes of the lock
// file, and how a failure reads. Ownership is by scope: the lock is held as long as the returned
// object lives.
TEST(RunLock, HeldLockRefusesASecondHolderUntilReleased) {
    quillmark::testing::TempDir store;
    std::string lock_path = (store.path() / "quillmark.lock").string();
    {
        // The inner block ends this holder's life, which is what frees the lock for the attempt
        // after it.
        auto first = acquire_analyze_lock(store.path());
        ASSERT_TRUE(first.ok()) << first.error().joined();
        EXPECT_TRUE(first->held());
        // Same process as the first holder, so the lock must conflict between two acquisitions
        // within one process, not just between processes.
        auto second = acquire_analyze_lock(store.path());
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().chain(),
                  (std::vector<std::string>{"another `quillmark analyze` is already in progress against this project "
                                            "(lock held on " +
                                            lock_path +
                                            "). Wait for it to finish, or remove the lock file if no other process "
                                            "is running."}));
    }
    // Also shows that the refused attempt left no lock behind.
    auto again = acquire_analyze_lock(store.path());
    EXPECT_TRUE(again.ok());
}

TEST(RunLock, ExistingLockFileKeepsItsContent) {
    quillmark::testing::TempDir store;
    quillmark::testing::write_file(store.path() / "quillmark.lock", "left by a killed run");
    auto lock = acquire_analyze_lock(store.path());
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(quillmark::testing::read_file(store.path() / "quillmark.lock"), "left by a killed run");
}

TEST(RunLock, UnopenableLockFileNamesThePath) {
    quillmark::testing::TempDir store;
    // Opening a directory for writing fails with EISDIR, which is 21 on Linux.
    std::filesystem::create_directory(store.path() / "quillmark.lock"); // a directory in its place
    auto lock = acquire_analyze_lock(store.path());
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().message(), "open analyze lock file " + (store.path() / "quillmark.lock").string());
    EXPECT_THAT(lock.error().causes().at(0), HasSubstr("(os error 21)"));
}

} // namespace
} // namespace quillmark::analyze::run
