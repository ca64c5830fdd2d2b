// The deadlines of one plug-in run: when an armed phase expires, and which phase is kept.
#include <gtest/gtest.h>

#include "analyze/plugins/plugin_run_watchdog.h"

namespace quillmark::analyze::plugins {
namespace {

using Clock = PluginWatchdog::Clock;

TEST(PluginWatchdogTest, ArmedPhaseExpiresOnceAndTheFirstExpiryIsKept) {
    PluginWatchdog watchdog;
    EXPECT_EQ(watchdog.check_expired(), std::nullopt); // disarmed

    watchdog.arm(60000, LifecyclePhase::Handshake);
    EXPECT_EQ(watchdog.check_expired_at(Clock::now()), std::nullopt);
    EXPECT_EQ(watchdog.check_expired_at(Clock::now() + std::chrono::minutes(2)), LifecyclePhase::Handshake);
    EXPECT_EQ(watchdog.check_expired_at(Clock::now() + std::chrono::minutes(2)), std::nullopt); // disarmed by expiry

    watchdog.arm(0, LifecyclePhase::Shutdown); // zero expires at the first poll
    EXPECT_EQ(watchdog.check_expired(), LifecyclePhase::Shutdown);
    EXPECT_EQ(watchdog.timed_out(), LifecyclePhase::Handshake);
}

TEST(PluginWatchdogTest, DisarmedPhaseNeverExpiresAndHugeDeadlinesStayInRange) {
    PluginWatchdog watchdog;
    watchdog.arm(0, LifecyclePhase::File);
    watchdog.disarm();
    EXPECT_EQ(watchdog.check_expired_at(Clock::now() + std::chrono::hours(1)), std::nullopt);
    watchdog.arm(UINT64_MAX, LifecyclePhase::File);
    EXPECT_EQ(watchdog.check_expired_at(Clock::now() + std::chrono::hours(24 * 365)), std::nullopt);
    EXPECT_EQ(watchdog.timed_out(), std::nullopt);
}

} // namespace
} // namespace quillmark::analyze::plugins
