// Commands sent as one group without waiting: replies come back in order, nothing of the group is
// performed after its first failure, and a group longer than the channel completes.
#include <gtest/gtest.h>

#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

const std::string kSkipped = "writer protocol violation: not performed: an earlier command of its group failed";

struct GroupCase {
    const char* name;
    std::size_t capacity;
    std::size_t size;
    std::optional<std::size_t> failing; // the command refused by the writer, if any
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class WriterGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(WriterGroup, StopsAtTheFirstFailureAndAnswersInOrder) {
    const GroupCase& c = GetParam();
    WriterFixture w(50, c.capacity);
    w.ok(begin_cmd("r1"));
    auto group = new_command_group();
    std::vector<PendingReply<void>> replies;
    for (std::size_t i = 0; i < c.size; ++i) {
        // A reserved kind is refused before anything is written.
        std::string kind = c.failing == i ? "file" : "function";
        replies.push_back(w.sender().send_in_group(entity_cmd("p:" + kind + ":f" + std::to_string(i)), group));
    }
    std::vector<std::string> outcomes;
    for (auto& reply : replies) outcomes.push_back(outcome_text(reply.wait()));
    std::size_t stored = c.failing.value_or(c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
        if (i < stored) {
            EXPECT_EQ(outcomes[i], "ok") << i;
        } else if (i > stored) {
            EXPECT_EQ(outcomes[i], kSkipped) << i;
        }
    }
    if (c.failing) {
        EXPECT_NE(outcomes[*c.failing].find("QKRN-INFRA-RESERVED-ENTITY-KIND"), std::string::npos)
            << outcomes[*c.failing];
    }

    // Commands outside the group, and a new group, are performed as usual.
    w.ok(entity_cmd("p:function:after"));
    auto next = new_command_group();
    EXPECT_EQ(outcome_text(w.sender().send_in_group(entity_cmd("p:function:next"), next).wait()), "ok");
    w.ok(cmd::FlushRunBatch{});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'p:*:f*'"), static_cast<std::int64_t>(stored));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities WHERE id IN ('p:function:after', 'p:function:next')"), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterGroup,
                         ::testing::Values(GroupCase{"FailureInTheMiddle", 256, 5, 2},
                                           GroupCase{"FailureFirst", 256, 3, 0},
                                           GroupCase{"FailureLast", 256, 4, 3},
                                           GroupCase{"LongerThanTheChannel", 4, 300, std::nullopt},
                                           GroupCase{"LongerThanTheDefaultChannel", 256, 700, std::nullopt},
                                           GroupCase{"FailureBeyondTheChannel", 4, 120, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterGroupCommit, SkippedCommandsDoNotCountTowardTheBatch) {
    // Batches of three: two performed commands plus the failure leave the batch open, so only the
    // command after the group fills it and commits.
    WriterFixture w(3, 256);
    w.ok(begin_cmd("r1"));
    std::uint64_t before = w.commits();
    auto group = new_command_group();
    std::vector<PendingReply<void>> replies;
    for (const char* id : {"p:function:a", "p:file:bad", "p:function:b", "p:function:c", "p:function:d"})
        replies.push_back(w.sender().send_in_group(entity_cmd(id), group));
    for (auto& reply : replies) (void)reply.wait();
    EXPECT_EQ(w.commits(), before);
    w.ok(entity_cmd("p:function:e"));
    w.ok(entity_cmd("p:function:f"));
    EXPECT_EQ(w.commits(), before + 1);
    EXPECT_EQ(w.column("SELECT id FROM entities WHERE id LIKE 'p:%' ORDER BY id"),
              (std::vector<std::string>{"p:function:a", "p:function:e", "p:function:f"}));
}

} // namespace
} // namespace quillmark::storage::testing
