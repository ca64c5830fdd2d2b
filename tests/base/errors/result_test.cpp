/*
 * Exercises Result and Error through a small chain of fallible functions, each handing failure up
 * to the next. `step` calls `doubled`, which calls `parse`, so one flag at the top decides whether
 * 42 or a typed error starts at the bottom. The tests then check the value, the order of the
 * contexts added on the way up, and the aborts that follow from reading a Result on the wrong
 * side.
 */
#include "base/errors/result.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmark::base {
namespace {

struct Typed {
    int code;
    std::string message() const { return "typed failure " + std::to_string(code); }
};

Result<int> parse(bool good) {
    if (!good) return Error::typed(Typed{7});
    return 42;
}

// On success the macro yields the plain int, so 42 becomes 84. On failure it returns from here at
// once, with the context placed above the typed error.
Result<int> doubled(bool good) {
    int v = QM_TRY_CTX(parse(good), "parse the number");
    return v * 2;
}

// Carries an error from a Result<int> into a Result<void>, adding no context of its own; the int
// is dropped.
Result<void> step(bool good) {
    QM_TRY(doubled(good));
    return ok();
}

TEST(Result, ValuePassesThroughTry) {
    auto r = doubled(true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 84);
}

// The chain runs from the outermost context to the root cause, and message() gives only the
// outermost entry. The typed error stays reachable by its type beneath both contexts.
TEST(Result, ContextStacksAboveTypedError) {
    auto r = step(false).context("run the step");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"run the step", "parse the number", "typed failure 7"}));
    ASSERT_NE(r.error().find<Typed>(), nullptr);
    EXPECT_EQ(r.error().find<Typed>()->code, 7);
    EXPECT_EQ(r.error().message(), "run the step");
    EXPECT_EQ(r.error().joined(), "run the step: parse the number: typed failure 7");
}

TEST(Result, LazyContextIsNotBuiltOnSuccess) {
    bool built = false;
    auto r = parse(true).with_context([&] { built = true; return std::string("x"); });
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(built);
}

// Reading a Result the wrong way round stops the program in every build, saying which mistake it
// was and, for value(), the error the caller did not look at.
TEST(ResultDeathTest, MisuseAbortsWithWhatWasMisread) {
    // The threadsafe style runs the binary afresh for each death test instead of carrying on in a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* says;
    };
    // `says` is a regular expression, hence the escaped parentheses and star-free texts; operator*
    // reports itself as value().
    const Case cases[] = {
        {"value() on an error", [] { (void)doubled(false).value(); },
         "Result misuse: value\\(\\) on an error: parse the number: typed failure 7"},
        {"operator* on an error", [] { (void)*parse(false); }, "Result misuse: value\\(\\) on an error: typed failure 7"},
        {"value() on a void error", [] { step(false).value(); },
         "Result misuse: value\\(\\) on an error: parse the number: typed failure 7"},
        {"error() on a value", [] { (void)parse(true).error(); }, "Result misuse: error\\(\\) on a value"},
        {"error() on a void value", [] { (void)step(true).error(); }, "Result misuse: error\\(\\) on a value"},
        {"take_error() on a value", [] { (void)parse(true).take_error(); },
         "Result misuse: take_error\\(\\) on a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.misuse(), c.says);
    }
}

} // namespace
} // namespace quillmark::base
