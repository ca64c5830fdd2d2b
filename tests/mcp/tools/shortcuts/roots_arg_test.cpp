// The `roots` argument of the dead-code list.
#include "mcp/tools/shortcuts/roots_arg.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::shortcuts {
namespace {

// Feeds each row's JSON text through parse_roots_arg and checks either the parsed value or the
// exact error message. A row with a null error must succeed. A missing key yields Explicit, while
// a key present with null is refused like any other non-string.
TEST(ParseRootsArg, ExplicitByDefaultAndExactWords) {
    struct Case {
        const char* arguments;
        std::optional<DeadCodeRoots> roots;
        const char* error;
    };
    // Words match exactly, so "AUTO" and " auto" get the one-of message. Two blanks count as empty
    // and get the non-empty message instead.
    const Case cases[] = {
        {"{}", DeadCodeRoots::Explicit, nullptr},
        {R"({"roots":"explicit"})", DeadCodeRoots::Explicit, nullptr},
        {R"({"roots":"auto"})", DeadCodeRoots::Auto, nullptr},
        {R"({"roots":"AUTO"})", std::nullopt, "roots must be one of explicit, auto"},
        {R"({"roots":" auto"})", std::nullopt, "roots must be one of explicit, auto"},
        {R"({"roots":""})", std::nullopt, "roots must be a non-empty string"},
        {R"({"roots":"  "})", std::nullopt, "roots must be a non-empty string"},
        {R"({"roots":null})", std::nullopt, "roots must be a non-empty string"},
        {R"({"roots":1})", std::nullopt, "roots must be a non-empty string"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_roots_arg(base::parse_json(c.arguments).value());
        if (c.error != nullptr) {
            // The ASSERT forms end the test here, so error() and value() are only reached on a
            // result in the matching state.
            ASSERT_FALSE(parsed.ok()) << c.arguments;
            EXPECT_EQ(parsed.error().message(), c.error) << c.arguments;
        } else {
            ASSERT_TRUE(parsed.ok()) << c.arguments;
            EXPECT_EQ(parsed.value(), *c.roots) << c.arguments;
        }
    }
}

} // namespace
} // namespace quillmark::mcp::tools::shortcuts
