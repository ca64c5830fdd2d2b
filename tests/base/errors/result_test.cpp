#include "base/errors/result.h"

#include <gtest/gtest.h>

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

Result<int> doubled(bool good) {
    int v = QM_TRY_CTX(parse(good), "parse the number");
    return v * 2;
}

Result<void> step(bool good) {
    QM_TRY(doubled(good));
    return ok();
}

TEST(Result, ValuePassesThroughTry) {
    auto r = doubled(true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 84);
}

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

} // namespace
} // namespace quillmark::base
