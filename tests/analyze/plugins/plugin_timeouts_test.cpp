// The plug-in deadlines read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "analyze/plugins/plugin_timeouts.h"
#include "support/scoped_env.h"

namespace quillmark::analyze::plugins {
namespace {

TEST(PluginTimeoutsTest, OnlyAnOptionalPlusAndDigitsFittingSixtyFourBitsAreTaken) {
    // The two longest values sit on either side of the limit: 18446744073709551615 is the largest
    // 64-bit unsigned number, and one more must give no value instead of wrapping round to 0.
    const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> cases = {
        {"250", 250},
        {"+250", 250},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {" 250", std::nullopt},
        {"250ms", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_timeout_ms(text), expected) << (text ? text : "unset");
}

TEST(PluginTimeoutsTest, EachVariableFallsBackToItsOwnDefault) {
    // Named locals last until the test ends, so the three settings are still in place when the
    // variables are read below.
    quillmark::testing::ScopedEnv handshake("QUILLMARK_PLUGIN_HANDSHAKE_TIMEOUT_MS", "+250");
    // The space and unit make this text unparsable, so the 120000 default is expected, not 2 or
    // 2000.
    quillmark::testing::ScopedEnv file("QUILLMARK_PLUGIN_FILE_TIMEOUT_MS", "2 s");
    quillmark::testing::ScopedEnv shutdown("QUILLMARK_PLUGIN_SHUTDOWN_TIMEOUT_MS", std::nullopt);
    PluginTimeouts read = plugin_timeouts_from_env();
    EXPECT_EQ(read.handshake_ms, 250u);
    EXPECT_EQ(read.file_ms, 120000u);
    EXPECT_EQ(read.shutdown_ms, 10000u);
}

} // namespace
} // namespace quillmark::analyze::plugins
