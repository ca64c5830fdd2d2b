// Progress snapshots: the object's keys in byte order, the temporary name, the skip snapshot's
// event and count, the heartbeat's rewrites, and no file at all without a progress path.
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/progress/progress.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::progress {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Progress, SnapshotKeysInByteOrder) {
    EXPECT_EQ(progress_snapshot_json("analyzing", std::string("py"), std::string("/p/a.py"),
                                     std::string("skipped_unchanged"), "2026-12-14T03:08:24.123Z", 42, 3, "r1", 9),
              R"({"current_file":"/p/a.py","current_plugin":"py","event":"skipped_unchanged",)"
              R"("heartbeat_at":"2026-12-14T03:08:24.123Z","phase":"analyzing","pid":42,"processed_files":3,)"
              R"("run_id":"r1","total_files":9})");
    EXPECT_EQ(progress_snapshot_json("discovering", std::nullopt, std::nullopt, std::nullopt, "t", 1, 0, "r", 0),
              R"({"current_file":null,"current_plugin":null,"heartbeat_at":"t","phase":"discovering","pid":1,)"
              R"("processed_files":0,"run_id":"r","total_files":0})");
}

TEST(Progress, TemporaryNameReplacesTheExtension) {
    EXPECT_EQ(progress_temp_path("runs/r1.progress.json"), "runs/r1.progress.json.tmp");
    EXPECT_EQ(progress_temp_path("runs/r1"), "runs/r1.json.tmp");
}

TEST(Progress, SkipSnapshotShowsTheCountBeforeTheFile) {
    quillmark::testing::TempDir dir;
    auto path = dir.path() / "r1.progress.json";
    auto reporter = make_progress_reporter(path, "r1");
    reporter->set_total_files(2);
    write_skip_progress_snapshot(reporter, "fx", "/p/a.fx");
    std::string skip = quillmark::testing::read_file(path);
    EXPECT_THAT(skip, HasSubstr(R"("current_file":"/p/a.fx","current_plugin":"fx","event":"skipped_unchanged")"));
    EXPECT_THAT(skip, HasSubstr(R"("processed_files":0,"run_id":"r1","total_files":2})"));
    write_progress_snapshot(reporter, "clustering");
    EXPECT_THAT(quillmark::testing::read_file(path), HasSubstr(R"("processed_files":1,)"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "r1.progress.json.tmp"));
}

TEST(Progress, NoPathWritesNothingAndMissingDirectoryIsIgnored) {
    EXPECT_EQ(make_progress_reporter(std::nullopt, "r"), nullptr);
    write_progress_snapshot(nullptr, "discovering"); // a no-op

    quillmark::testing::TempDir dir;
    auto reporter = make_progress_reporter(dir.path() / "missing" / "r.progress.json", "r");
    write_progress_snapshot(reporter, "discovering");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

bool appears_within(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path);
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// The thread count once it has come down to `expected`, or as it stands after `limit`: a joined
// thread can still be listed for a moment, since the kernel wakes the joiner before it takes the
// thread's task out of the process.
std::size_t thread_count_settling_at(std::size_t expected, std::chrono::milliseconds limit) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
        if (thread_count() == expected) return expected;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return thread_count();
}

TEST(Progress, HeartbeatRewritesTheSnapshotWhileAFileIsAnalysedAndSleepsBetweenFiles) {
    quillmark::testing::TempDir dir;
    auto path = dir.path() / "r.progress.json";
    std::thread([] {}).join(); // a sanitizer's own first thread counted before (see below); a joined
    // thread may still be listed for a moment, so the count after is at most the count before
    const std::size_t threads_before = thread_count();
    {
        auto reporter = make_progress_reporter(path, "r", std::chrono::milliseconds(20));
        ASSERT_TRUE(reporter->heartbeat_for("fx", "/p/slow.fx").ok());
        ASSERT_TRUE(appears_within(path, std::chrono::seconds(5)));
        std::string snapshot = quillmark::testing::read_file(path);
        EXPECT_THAT(snapshot, StartsWith(R"({"current_file":"/p/slow.fx","current_plugin":"fx","heartbeat_at":")"));
        EXPECT_THAT(snapshot, HasSubstr(R"("phase":"analyzing")"));

        // Between files nothing rewrites the snapshot: once a beat under way has ended, the
        // thread waits for the next file alone.
        reporter->pause_heartbeat();
        for (int i = 0; i < 500 && !reporter->heartbeat_parked(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(reporter->heartbeat_parked());
        std::filesystem::remove(path);
        EXPECT_FALSE(std::filesystem::exists(path));

        // The next file wakes the same thread, and its beats name that file.
        ASSERT_TRUE(reporter->heartbeat_for("fx", "/p/next.fx").ok());
        ASSERT_TRUE(appears_within(path, std::chrono::seconds(5)));
        EXPECT_THAT(quillmark::testing::read_file(path), StartsWith(R"({"current_file":"/p/next.fx",)"));
    }
    // The reporter's end stopped and joined the thread: nothing is left to rewrite the file.
    EXPECT_LE(thread_count_settling_at(threads_before, std::chrono::seconds(5)), threads_before);
}

TEST(Progress, OneHeartbeatThreadServesEveryFileOfTheRun) {
    quillmark::testing::TempDir dir;
    auto reporter = make_progress_reporter(dir.path() / "r.progress.json", "r");
    // ThreadSanitizer starts a thread of its own with the process's first one and keeps it; a
    // thread made and joined first puts it in the count before the reporter's is made.
    std::thread([] {}).join();
    const std::size_t before = thread_count();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(reporter->heartbeat_for("fx", "/p/f" + std::to_string(i) + ".fx").ok());
        EXPECT_LE(thread_count(), before + 1);
        reporter->pause_heartbeat();
    }
    reporter.reset();
    EXPECT_EQ(thread_count_settling_at(before, std::chrono::seconds(5)), before);
}

} // namespace
} // namespace quillmark::analyze::progress
