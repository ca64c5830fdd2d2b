// The retirement hand-over after the commit: it only touches the index when the run clustered,
// and a retirement that cannot be done only warns.
#include <gtest/gtest.h>

#include "analyze/run/run_context.h"
#include "analyze/run/run_stages.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::cluster {
namespace {

constexpr const char* kWarning = "superseded subsystem retirement skipped (run already committed successfully)";

TEST(SubsystemRetirementStage, WarnsOnlyWhenAClusteredRunCannotRetire) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> current;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"clustering did not run", std::nullopt, 0},
        {"clustering skipped", std::vector<std::string>{}, 1},
        {"clustering completed", std::vector<std::string>{"core:subsystem:0123456789ab"}, 1},
    };
    for (const auto& c : cases) {
        quillmark::testing::TempDir dir;
        run::RunContext ctx;
        ctx.run_id = "r1";
        ctx.database_path = dir.path(); // a directory: no index can be opened there
        quillmark::testing::LogCapture log;
        run_subsystem_retirement_stage(ctx, c.current);
        EXPECT_EQ(log.count(kWarning), c.warnings) << c.name << "\n" << log.lines();
        if (c.warnings > 0) { EXPECT_TRUE(log.contains("run_id=r1")) << c.name << "\n" << log.lines(); }
    }
}

} // namespace
} // namespace quillmark::analyze::cluster
