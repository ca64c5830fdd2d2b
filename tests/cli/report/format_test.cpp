#include "cli/report/format.h"

#include <gtest/gtest.h>

#include "base/errors/result.h"

namespace quillmark::cli {
namespace {

TEST(ContextMessages, FillPlaceholders) {
    EXPECT_EQ(ctx::resolve_match("path", "src/**"), "resolve --match path:src/**");
    EXPECT_EQ(ctx::parse_file("/p/quillmark.yaml"), "parse /p/quillmark.yaml");
}

TEST(ContextMessages, PathsAreShownLossilyWithoutQuotes) {
    EXPECT_EQ(ctx::parse_file(std::filesystem::path("/p/bad\xff name.json")), "parse /p/bad\xEF\xBF\xBD name.json");
    EXPECT_EQ(ctx::parse_file("/p/with \"quote\".json"), "parse /p/with \"quote\".json");
}

TEST(ContextMessages, StayAboveTheCause) {
    base::Result<void> failed = base::fail("No space left on device (os error 28)");
    auto wrapped = std::move(failed).with_context([] { return ctx::parse_file("/p/quillmark.yaml"); });
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().chain(),
              (std::vector<std::string>{"parse /p/quillmark.yaml", "No space left on device (os error 28)"}));
}

} // namespace
} // namespace quillmark::cli
