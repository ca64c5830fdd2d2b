/*
 * Drives a pool of worker threads through queued jobs, stop requests, a throwing job and shutdown.
 * Promises and latches hold jobs at known points, so the tests need no sleeps. Several tests use
 * shutdown as the join: it lets queued jobs finish and ends the workers, after which the results
 * are read.
 */
#include "base/runtime/blocking_pool.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

TEST(BlockingPool, RunsJobsInSubmissionOrderOnOneWorker) {
    BlockingPool pool(1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&, i](std::stop_token) {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    }
    pool.shutdown();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pool.worker_count(), 0u);
}

TEST(BlockingPool, StartsWorkersOnDemandUpToTheMaximum) {
    BlockingPool pool(3);
    std::latch started(3);
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&, released](std::stop_token) {
            started.count_down();
            released.wait();
        }));
    }
    started.wait(); // three jobs at once need three workers
    std::atomic<bool> fourth_ran{false};
    // All three workers are blocked, so this job has to queue and the count stays at 3. That it
    // has run after shutdown shows that queued work is not dropped.
    ASSERT_TRUE(pool.submit([&](std::stop_token) { fourth_ran = true; }));
    EXPECT_EQ(pool.worker_count(), 3u);
    release.set_value();
    pool.shutdown();
    EXPECT_TRUE(fourth_ran);
}

TEST(BlockingPool, AJobStoppedBeforeItStartsNeverRuns) {
    BlockingPool pool(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(pool.submit([released](std::stop_token) { released.wait(); }));
    std::stop_source stop;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&](std::stop_token) { ran = true; }, stop));
    // The only worker is still held by the first job, so the stop surely comes before the second
    // one starts.
    stop.request_stop();
    release.set_value();
    pool.shutdown();
    EXPECT_FALSE(ran);
}

TEST(BlockingPool, ARunningJobSeesItsStopRequest) {
    BlockingPool pool(1);
    std::stop_source stop;
    std::promise<bool> saw;
    std::latch started(1);
    ASSERT_TRUE(pool.submit(
        [&](std::stop_token token) {
            started.count_down();
            while (!token.stop_requested()) std::this_thread::yield();
            saw.set_value(true);
        },
        stop));
    // Without this wait the stop could come before the job starts; the job would be skipped and
    // get() below would not return.
    started.wait();
    stop.request_stop();
    EXPECT_TRUE(saw.get_future().get());
}

TEST(BlockingPool, AThrowingJobLeavesTheWorkerServing) {
    BlockingPool pool(1);
    ASSERT_TRUE(pool.submit([](std::stop_token) { throw std::runtime_error("boom"); }));
    std::promise<int> next;
    ASSERT_TRUE(pool.submit([&](std::stop_token) { next.set_value(7); }));
    // With a single worker, the 7 arrives only if the exception did not end the pool's service.
    EXPECT_EQ(next.get_future().get(), 7);
}

TEST(BlockingPool, RefusesJobsAfterShutdown) {
    BlockingPool pool(2);
    pool.shutdown();
    EXPECT_FALSE(pool.submit([](std::stop_token) {}));
    pool.shutdown(); // a second call is harmless
}

} // namespace
} // namespace quillmark::base
