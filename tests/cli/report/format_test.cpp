/*
 * Checks the wording of the context messages put above an underlying error, how paths are shown in
 * them, and that the cause stays below.
 */
#include "cli/report/format.h"

#include <gtest/gtest.h>

#include "base/errors/result.h"

namespace quillmark::cli {
namespace {

TEST(ContextMessages, FillPlaceholders) {
    EXPECT_EQ(resolve_match_context("path", "src/**"), "resolve --match path:src/**");
    EXPECT_EQ(parse_file_context("/p/quillmark.yaml"), "parse /p/quillmark.yaml");
}

// The byte \xff is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD. Streaming a
// std::filesystem::path would add quotes and escape inner ones, so the message has to be built
// from the path's text.
TEST(ContextMessages, PathsAreShownLossilyWithoutQuotes) {
    EXPECT_EQ(parse_file_context(std::filesystem::path("/p/bad\xff name.json")), "parse /p/bad\xEF\xBF\xBD name.json");
    EXPECT_EQ(parse_file_context("/p/with \"quote\".json"), "parse /p/with \"quote\".json");
}

TEST(ContextMessages, StayAboveTheCause) {
    base::Result<void> failed = base::fail("No space left on device (os error 28)");
    auto wrapped = std::move(failed).with_context([] { return parse_file_context("/p/quillmark.yaml"); });
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().chain(),
              (std::vector<std::string>{"parse /p/quillmark.yaml", "No space left on device (os error 28)"}));
}

} // namespace
} // namespace quillmark::cli
