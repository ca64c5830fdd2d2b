// The trailing-window event counter as the crash-loop and path-escape breakers use it.
#include <gtest/gtest.h>

#include "plugin/host/sliding_window.h"

namespace quillmark::plugin::host {
namespace {

using std::chrono::seconds;

// Feeds event times to a SlidingWindow and checks the answer of each record_at call, which is true
// when more events than the limit remain in the window, the new one included. Times are passed in
// explicitly, so no test waits on a real clock.
struct WindowCase {
    const char* name;
    std::size_t limit;
    std::vector<int> at_seconds;
    std::vector<bool> trips; // the answer of each record
};

TEST(SlidingWindow, TripsOnlyWhenMoreThanTheLimitRemain) {
    // An event leaves once it is 60 s old or more. At 61 s the event at 0 is gone and 30, 59 and
    // 61 remain, which is three and not more than three; at exactly 60 s the same happens.
    const WindowCase cases[] = {
        {"three crashes in a minute", 3, {0, 10, 20}, {false, false, false}},
        {"the fourth within the minute", 3, {0, 10, 20, 30}, {false, false, false, true}},
        {"the oldest dropped at 61 s", 3, {0, 30, 59, 61}, {false, false, false, false}},
        {"an event exactly 60 s old is dropped", 3, {0, 20, 40, 60}, {false, false, false, false}},
        {"eleventh escape trips", 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {false, false, false, false, false, false, false, false, false, false, true}},
        {"escapes 60 s apart never trip", 10, {0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 660},
         std::vector<bool>(12, false)},
    };
    const auto origin = SlidingWindow::Clock::time_point{} + std::chrono::hours(1);
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        SlidingWindow window(seconds(60), c.limit);
        for (std::size_t i = 0; i < c.at_seconds.size(); ++i)
            EXPECT_EQ(window.record_at(origin + seconds(c.at_seconds[i])), c.trips[i]) << "event " << i;
    }
}

TEST(SlidingWindow, EventsAfterNowStayAndTheNewOneAlwaysStays) {
    const auto origin = SlidingWindow::Clock::time_point{} + std::chrono::hours(1);
    SlidingWindow window(seconds(60), 1);
    EXPECT_FALSE(window.record_at(origin + seconds(100)));
    EXPECT_TRUE(window.record_at(origin)); // the later event stays: two remain
    // With a zero-length window and a zero limit the new event still counts itself, and 1 > 0
    // trips.
    SlidingWindow empty_window(seconds(0), 0);
    EXPECT_TRUE(empty_window.record_at(origin));
    EXPECT_EQ(empty_window.size(), 1u);
}

} // namespace
} // namespace quillmark::plugin::host
