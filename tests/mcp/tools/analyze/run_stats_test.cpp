// Whether a run's stats text says it was cancelled.
#include "mcp/tools/analyze/run_stats.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::analyze {
namespace {

// The text must parse to an object whose terminal_reason is the string "cancelled". Other members
// do not matter, an array around the word is not enough, and text that is no JSON gives false, not
// an error.
TEST(IsCancelledRunStats, OnlyAnObjectWithTheCancelledTerminalReason) {
    const struct {
        const char* stats;
        bool cancelled;
    } cases[] = {
        {R"({"terminal_reason":"cancelled"})", true},
        {R"({"failure_reason":"x","terminal_reason":"cancelled"})", true},
        {R"({"terminal_reason":"failed"})", false},
        {R"({"terminal_reason":["cancelled"]})", false},
        {R"(["cancelled"])", false},
        {R"("cancelled")", false},
        {"{}", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_cancelled_run_stats(c.stats), c.cancelled) << c.stats;
}

} // namespace
} // namespace quillmark::mcp::tools::analyze
