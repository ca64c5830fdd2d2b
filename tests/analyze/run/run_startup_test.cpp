// The run's own ids: the project anchor named after the root directory, and the run id rule.
#include <gtest/gtest.h>

#include "analyze/run/run_startup.h"

namespace quillmark::analyze::run {
namespace {

TEST(RunStartup, ProjectAnchorIdFromTheRootName) {
    struct Case {
        const char* root;
        const char* id;
    } cases[] = {
        {"/home/u/my proj", "core:project:my proj"},
        {"/home/u/Lib.v2", "core:project:Lib.v2"},
        {"/", "core:project:root"},
        {"/home/u/\xff", "core:project:root"},
        {"/home/u/a:b", "core:project:a_b"}, // a ':' would break the id's three segments
    };
    for (const auto& c : cases) EXPECT_EQ(project_anchor_id(c.root), c.id) << c.root;
}

TEST(RunStartup, RunIdFromResumeThenRunIdThenFresh) {
    AnalyzeOptions options;
    options.run_id = "given";
    EXPECT_EQ(*choose_run_id(options), "given");
    options.resume = "resumed";
    EXPECT_EQ(*choose_run_id(options), "resumed");
    auto fresh = choose_run_id(AnalyzeOptions{});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->size(), 36u);
    EXPECT_NE(*fresh, *choose_run_id(AnalyzeOptions{}));
}

} // namespace
} // namespace quillmark::analyze::run
