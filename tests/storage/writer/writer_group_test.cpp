// Commands sent as one group without waiting: replies come back in order, nothing of the group is
// performed after its first failure, and a group longer than the channel completes.
#include <gtest/gtest.h>

#include <map>
#include <type_traits>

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
    std::size_t bundle = 0;             // commands handed over together; 0 sends each alone
};

void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.name; }

class WriterGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(WriterGroup, StopsAtTheFirstFailureAndAnswersInOrder) {
    const GroupCase& c = GetParam();
    WriterFixture w(50, c.capacity);
    w.ok(begin_cmd("r1"));
    auto group = new_command_group();
    std::vector<PendingReply<void>> replies;
    std::vector<BundleReplies> bundles;
    CommandBundle bundle(group);
    for (std::size_t i = 0; i < c.size; ++i) {
        // A reserved kind is refused before anything is written.
        std::string kind = c.failing == i ? "file" : "function";
        auto command = entity_cmd("p:" + kind + ":f" + std::to_string(i));
        if (c.bundle == 0) {
            replies.push_back(w.sender().send_in_group(std::move(command), group));
            continue;
        }
        bundle.add(std::move(command));
        if (bundle.size() == c.bundle || i + 1 == c.size) bundles.push_back(w.sender().send_bundle(bundle));
    }
    std::vector<std::string> outcomes;
    for (auto& reply : replies) outcomes.push_back(outcome_text(reply.wait()));
    for (auto& sent : bundles)
        for (std::size_t i = 0; i < sent.size(); ++i)
            outcomes.push_back(outcome_text(WriterSender::unpack<void>(sent.wait(i))));
    ASSERT_EQ(outcomes.size(), c.size);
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
                                           GroupCase{"FailureBeyondTheChannel", 4, 120, 90},
                                           GroupCase{"BundledFailureInTheMiddle", 256, 5, 2, 2},
                                           GroupCase{"BundledFailureFirstOfABundle", 256, 9, 4, 4},
                                           GroupCase{"BundlesLongerThanTheChannel", 2, 700, std::nullopt, 64},
                                           GroupCase{"BundledFailureBeyondTheChannel", 2, 300, 250, 16}),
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

// The identity pass's commands, out of band, sent as one group share one transaction: what it
// leaves and what it replies are what a commit per command (stopping at the first failure) would.
TEST(WriterOutOfBandGroup, ThirdCommandFailingLeavesTheFirstTwoAndRepliesAsPerCommandCommits) {
    using sei::BindingStatus;
    using sei::LineageEventKind;
    // Each command on its own, as one group, and as one group handed over in bundles of two (so
    // the failure falls inside the second bundle).
    enum Mode { PerCommand, Grouped, Bundled };
    std::map<Mode, std::vector<std::string>> outcomes, rows;
    for (Mode mode : {PerCommand, Grouped, Bundled}) {
        SCOPED_TRACE(mode == PerCommand ? "per command" : mode == Grouped ? "grouped" : "bundled");
        WriterFixture w;
        auto group = new_command_group();
        std::vector<PendingReply<void>> pending;
        std::vector<BundleReplies> bundles;
        CommandBundle bundle(group);
        bool failed = false;
        std::size_t sent = 0;
        auto send = [&](auto command) {
            bool last = ++sent == 5;
            if (mode == Grouped) {
                pending.push_back(w.sender().send_in_group(std::move(command), group, last));
            } else if (mode == Bundled) {
                bundle.add(std::move(command));
                if (bundle.size() == 2 || last) bundles.push_back(w.sender().send_bundle(bundle, last));
            } else if (!failed) { // the pass stops at its first failure
                auto reply = w.sender().request(std::move(command));
                failed = !reply.ok();
                outcomes[mode].push_back(outcome_text(reply));
            }
        };
        send(cmd::UpsertSeiBinding{"S1", "p:function:a", "h1", "sig", BindingStatus::Alive, "r1", "r1", "t1"});
        send(cmd::AppendSeiLineage{"S1", LineageEventKind::Born, std::nullopt, "p:function:a", "r1", "t1"});
        // A second alive binding of the same locator breaks the unique index.
        send(cmd::UpsertSeiBinding{"S2", "p:function:a", "h2", "sig", BindingStatus::Alive, "r1", "r1", "t1"});
        send(cmd::AppendSeiLineage{"S2", LineageEventKind::Born, std::nullopt, "p:function:a", "r1", "t1"});
        send(cmd::OrphanSeiBinding{"S1", "r1", "t2"});
        for (auto& reply : pending) outcomes[mode].push_back(outcome_text(reply.wait()));
        for (auto& replies : bundles)
            for (std::size_t i = 0; i < replies.size(); ++i)
                outcomes[mode].push_back(outcome_text(WriterSender::unpack<void>(replies.wait(i))));
        // Replies come once the group has committed: another connection already sees its rows.
        rows[mode] = w.column("SELECT sei || ' ' || current_locator || ' ' || status FROM sei_bindings "
                              "UNION ALL SELECT sei || ' ' || event || ' ' || new_locator FROM sei_lineage");
        // The writer goes on as usual after the group.
        w.ok(cmd::OrphanSeiBinding{"S1", "r2", "t3"});
        EXPECT_EQ(w.text("SELECT status FROM sei_bindings WHERE sei = 'S1'"), "orphaned");
    }
    EXPECT_EQ(rows[PerCommand], (std::vector<std::string>{"S1 p:function:a alive", "S1 born p:function:a"}));
    EXPECT_EQ(rows[Grouped], rows[PerCommand]);
    EXPECT_EQ(rows[Bundled], rows[PerCommand]);
    ASSERT_EQ(outcomes[PerCommand].size(), 3u);
    EXPECT_EQ(outcomes[PerCommand][0], "ok");
    EXPECT_EQ(outcomes[PerCommand][1], "ok");
    EXPECT_NE(outcomes[PerCommand][2].find("UNIQUE constraint failed"), std::string::npos) << outcomes[PerCommand][2];
    const std::vector<std::string> expected{outcomes[PerCommand][0], outcomes[PerCommand][1],
                                            outcomes[PerCommand][2], kSkipped, kSkipped};
    EXPECT_EQ(outcomes[Grouped], expected);
    EXPECT_EQ(outcomes[Bundled], expected);
}

// Signatures in a group are set together, with the connection's triggers off, yet what the group
// leaves and replies is what a commit per command would: the signatures before a failure are
// stored, the later ones are not; the full-text rows are as they were and their trigger is on
// again afterwards.
TEST(WriterOutOfBandGroup, SignaturesLeaveWhatPerCommandCommitsWouldAndTheTextIndexIntact) {
    using sei::BindingStatus;
    std::map<bool, std::vector<std::string>> outcomes, rows;
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "per command");
        WriterFixture w;
        w.ok(begin_cmd("r1"));
        for (const char* id : {"p:function:a", "p:function:b", "p:function:c", "p:function:d"}) w.ok(entity_cmd(id));
        w.ok(commit_cmd("r1"));
        auto group = new_command_group();
        std::vector<PendingReply<void>> pending;
        std::vector<PendingReply<std::uint64_t>> counted;
        bool failed = false;
        auto send = [&](auto command, bool last = false) {
            if (grouped) {
                if constexpr (std::is_void_v<typename decltype(command)::Reply>)
                    pending.push_back(w.sender().send_in_group(std::move(command), group, last));
                else
                    counted.push_back(w.sender().send_in_group(std::move(command), group, last));
            } else if (!failed) {
                auto reply = w.sender().request(std::move(command));
                failed = !reply.ok();
                if constexpr (std::is_void_v<typename decltype(command)::Reply>)
                    outcomes[grouped].push_back(outcome_text(reply));
            }
        };
        send(cmd::SetEntitySignature{"p:function:a", "sig-a"});
        send(cmd::UpsertSeiBinding{"S1", "p:function:a", "h1", "sig-a", BindingStatus::Alive, "r1", "r1", "t1"});
        // Another kind of command between signatures: the ones before it are set first.
        send(cmd::InvalidateSummaryCacheForEntity{"p:function:a"});
        send(cmd::SetEntitySignature{"p:function:b", "sig-b"});
        send(cmd::SetEntitySignature{"p:function:b", std::nullopt}); // the last of two wins
        send(cmd::SetEntitySignature{"p:function:c", "sig-c"});
        // A second alive binding of a's locator breaks the unique index.
        send(cmd::UpsertSeiBinding{"S2", "p:function:a", "h2", "sig-c", BindingStatus::Alive, "r1", "r1", "t1"});
        send(cmd::SetEntitySignature{"p:function:d", "sig-d"}, true);
        for (auto& reply : pending) outcomes[grouped].push_back(outcome_text(reply.wait()));
        for (auto& reply : counted) EXPECT_TRUE(reply.wait().ok());
        rows[grouped] = w.column("SELECT id || ' ' || COALESCE(signature, 'NULL') FROM entities ORDER BY id");
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities e JOIN entity_fts f ON f.rowid = e.rowid AND f.entity_id = "
                          "e.id AND f.name = e.name AND f.short_name = e.short_name"),
                  4);
        // The update trigger is on again: a renamed entity is found by its new name only.
        auto renamed = entity_cmd("p:function:a");
        renamed.entity.name = "renamedalpha";
        w.ok(begin_cmd("r2"));
        w.ok(std::move(renamed));
        w.ok(commit_cmd("r2"));
        EXPECT_EQ(w.text("SELECT entity_id FROM entity_fts WHERE entity_fts MATCH 'renamedalpha'"), "p:function:a");
    }
    EXPECT_EQ(rows[false], (std::vector<std::string>{"p:function:a sig-a", "p:function:b NULL", "p:function:c sig-c",
                                                     "p:function:d NULL"}));
    EXPECT_EQ(rows[true], rows[false]);
    ASSERT_EQ(outcomes[false].size(), 6u); // the invalidation's count is read apart
    EXPECT_NE(outcomes[false][5].find("UNIQUE constraint failed"), std::string::npos) << outcomes[false][5];
    std::vector<std::string> expected = outcomes[false];
    expected.push_back(kSkipped);
    EXPECT_EQ(outcomes[true], expected);
}

TEST(WriterOutOfBandGroup, GroupLeftWithoutItsLastMarkIsCommittedOnceIdle) {
    WriterFixture w;
    auto group = new_command_group();
    auto first = w.sender().send_in_group(cmd::OrphanSeiBinding{"S9", "r1", "t1"}, group);
    auto second = w.sender().send_in_group(cmd::InvalidateSummaryCacheForEntity{"p:function:a"}, group);
    EXPECT_EQ(outcome_text(first.wait()), "ok");
    EXPECT_EQ(second.wait().value(), 0u);
    // Another command and a run open as usual beside the group's transaction.
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("p:function:a"));
    w.ok(cmd::FlushRunBatch{});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities WHERE id = 'p:function:a'"), 1);
}

} // namespace
} // namespace quillmark::storage::testing
