/*
 * Pins the text printed for an error and its causes: a lone cause is indented four spaces, two or
 * more are numbered from 0, and further lines of a numbered cause align under its text.
 */
#include "cli/entry/error_report.h"

#include <gtest/gtest.h>

namespace quillmark::cli {
namespace {

// Builds an error whose chain reads `messages`, outermost first.
base::Error chain_of(const std::vector<std::string>& messages) {
    // Starts from the innermost message and wraps outward: for {top, middle, bottom} the error
    // begins as bottom, then gains middle and top. The list must hold at least one message, since
    // back() and rbegin() + 1 need an element.
    base::Error error(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error.add_context(*it);
    return error;
}

TEST(RenderErrorChain, Layouts) {
    struct Case {
        std::vector<std::string> chain;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"index not found"}, "Error: index not found\n"},
        {{"write /p/quillmark.yaml", "Permission denied (os error 13)"},
         "Error: write /p/quillmark.yaml\n\nCaused by:\n    Permission denied (os error 13)\n"},
        {{"top", "middle", "bottom"}, "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n"},
        {{"top", "a\nb", "c"}, "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
        {{"top", "first line\nsecond line\nthird"},
         "Error: top\n\nCaused by:\n    first line\n    second line\n    third\n"},
        {{"top\nmore", "cause"}, "Error: top\nmore\n\nCaused by:\n    cause\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_error_chain(chain_of(c.chain)), c.expected);
}

// Eleven causes bring in the first two-digit index. Numbers are right-aligned in five columns, so
// 9 has four spaces before it and 10 has three, which keeps the message texts in one column.
TEST(RenderErrorChain, IndexesKeepAFieldOfFive) {
    std::vector<std::string> chain = {"top"};
    for (int i = 0; i < 11; ++i) chain.push_back("cause " + std::to_string(i));
    std::string text = render_error_chain(chain_of(chain));
    EXPECT_NE(text.find("\n    9: cause 9\n   10: cause 10\n"), std::string::npos) << text;
}

TEST(RenderErrorChain, TypedErrorsShowTheirMessage) {
    struct Refused {
        std::string message() const { return "refused by peer"; }
    };
    base::Error error = base::Error::typed(Refused{}).context("publish temporary a to b");
    EXPECT_EQ(render_error_chain(error), "Error: publish temporary a to b\n\nCaused by:\n    refused by peer\n");
}

} // namespace
} // namespace quillmark::cli
