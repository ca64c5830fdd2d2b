// propose_guidance and promote_guidance through the tools/call pipeline, against a tracker
// fake that records the observation it is handed and serves it back.
#include "mcp/tools/guidance/guidance_proposal_tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/session_fixture.h"
#include "storage/guidance/guidance_proposal.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// Files observations as "obs-<n>", serves them back, and fails dismissals when asked to.
class ProposalTracker : public federation::brindlet::BrindletApi {
public:
    // Mutable because the interface's methods are const, yet the fake has to record what it was
    // given for the tests to inspect.
    mutable std::vector<federation::brindlet::NewObservation> filed;
    mutable std::vector<std::string> dismissed;
    bool fail_dismissal = false;

    base::Result<federation::brindlet::ObservationCreateResponse> create_observation(federation::brindlet::NewObservation o) const override {
        // Stored before the id is built, so the size already counts this observation: the first
        // becomes "obs-1", and the id is always the index plus one.
        filed.push_back(std::move(o));
        return federation::brindlet::ObservationCreateResponse{"obs-" + std::to_string(filed.size())};
    }
    // Rebuilds each id from its position and compares it with the one asked for. The record
    // carries just the id and the detail text, and that detail is the part that holds the
    // serialized proposal.
    base::Result<std::optional<federation::brindlet::ObservationRecord>> list_observations(std::string_view id) const override {
        for (std::size_t i = 0; i < filed.size(); ++i)
            if (id == "obs-" + std::to_string(i + 1)) {
                federation::brindlet::ObservationRecord r;
                r.observation_id = std::string(id);
                r.detail = filed[i].detail;
                return std::optional<federation::brindlet::ObservationRecord>(r);
            }
        // An unknown id is a successful lookup with an empty optional, not an error. This lets a
        // tool tell a missing observation from a tracker that failed.
        return std::optional<federation::brindlet::ObservationRecord>();
    }
    base::Result<void> dismiss_observation(std::string_view id, std::string_view) const override {
        // Fails before recording anything, so dismissed lists only the dismissals that succeeded.
        if (fail_dismissal) return base::Error("Brindlet returned HTTP 500: boom");
        dismissed.emplace_back(id);
        return base::ok();
    }
    // This and the two lookups below return empty successes; they are here to complete the
    // interface.
    base::Result<std::vector<federation::brindlet::EntityAssociation>> entity_associations(std::string_view) const override {
        return std::vector<federation::brindlet::EntityAssociation>{};
    }
    base::Result<std::optional<federation::brindlet::IssueDetail>> issue_detail(std::string_view) const override {
        return std::optional<federation::brindlet::IssueDetail>();
    }
    base::Result<std::vector<federation::brindlet::TarnwickFinding>> findings_for_file(std::string_view) const override {
        return std::vector<federation::brindlet::TarnwickFinding>{};
    }
};

// Each test runs against a server session whose index holds one function and whose tracker is the
// fake above.
struct GuidanceTools : ::testing::Test {
    testing::SessionFixture fx;
    // Shared with the server, so a test can look at the same filed and dismissed lists that a tool
    // call changes.
    std::shared_ptr<ProposalTracker> tracker = std::make_shared<ProposalTracker>();

    void SetUp() override {
        // The run is begun before the entity is sent, and the batch is flushed after it; no commit
        // follows here.
        fx.index.ok(storage::writer::cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
        auto entity = quillmark::testing::entity_command("py:function:a.f");
        // Stored as an absolute path below the project root. The propose test expects "src/a.py",
        // so it also checks that the root is stripped.
        entity.entity.source_file_path = (fx.server.project_root / "src/a.py").string();
        entity.entity.source_line_start = 7;
        fx.index.ok(std::move(entity));
        fx.index.ok(storage::writer::cmd::FlushRunBatch{});
        // Without this flag promote_guidance is refused by policy before it does any work, as a
        // later test shows.
        fx.server.enable_write_tools = true;
        fx.server.brindlet = tracker;
    }
    // Gives the whole protocol response, which is where numeric error codes such as -32602 appear.
    // The envelope helper below gives the tool's own ok, result and error instead.
    Json call(const std::string& name, const Json& arguments) const { return testing::call_tool(fx.server, name, arguments); }
    Json envelope(const std::string& name, const Json& arguments) const {
        return quillmark::mcp::testing::tool_envelope(fx.server, name, arguments);
    }
};

TEST_F(GuidanceTools, ProposeFilesAnObservationAndLeavesTheIndexAlone) {
    // Taken before the call and compared at the end, to show that proposing adds no entity to the
    // index.
    const auto before = fx.index.count("SELECT count(*) FROM entities");
    Json answer = envelope("propose_guidance", {{"entity_id", "py:function:a.f"}, {"content", "Use the helper"}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    // "promoted" is false because proposing only files an observation; a sheet is written when
    // that observation is promoted.
    EXPECT_EQ(answer["result"], (Json{{"observation_id", "obs-1"}, {"promoted", false}}));
    ASSERT_EQ(tracker->filed.size(), 1u);
    const auto& filed = tracker->filed[0];
    // The summary, location, priority and actor come from the tool and the indexed entity; the
    // call supplied just an entity id and the content.
    EXPECT_EQ(filed.summary, "Quillmark guidance proposal for py:function:a.f");
    EXPECT_EQ(filed.file_path, "src/a.py");
    EXPECT_EQ(filed.line, 7);
    EXPECT_EQ(filed.priority, 2);
    EXPECT_EQ(filed.actor, "quillmark");
    // Parses the filed detail back, which is the same text that promotion later receives from the
    // tracker.
    auto proposal = storage::guidance::parse_guidance_proposal(filed.detail);
    ASSERT_TRUE(proposal.ok());
    // The call gave neither a scope nor rules, so these are the defaults: the level follows the
    // entity's kind, and a single rule matches the entity itself.
    EXPECT_EQ(proposal->scope_level, "function");
    EXPECT_EQ(proposal->match_rules, (std::vector<Json>{Json{{"id", "py:function:a.f"}, {"type", "entity"}}}));
    EXPECT_EQ(fx.index.count("SELECT count(*) FROM entities"), before);
}

TEST_F(GuidanceTools, ProposeRefusals) {
    // The message is compared as a prefix, so the two build failures pin where the error arose
    // without fixing the detail after the colon.
    struct Case {
        Json arguments;
        std::string code;
        std::string message;
    } cases[] = {
        {{{"entity_id", "nope"}, {"content", "x"}}, "entity-not-found", "entity nope was not found"},
        {{{"entity_id", "py:function:a.f"}, {"content", "x"}, {"scope_level", "galaxy"}}, "storage-error",
         "build guidance proposal: "},
        {{{"entity_id", "py:function:a.f"}, {"content", "x"}, {"match_rules", Json::array()}}, "storage-error",
         "build guidance proposal: "},
    };
    for (const auto& c : cases) {
        Json answer = envelope("propose_guidance", c.arguments);
        EXPECT_EQ(answer["error"]["code"], c.code) << answer.dump();
        EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with(c.message)) << answer.dump();
    }
    // A null "pinned" is refused as invalid parameters at the protocol level (-32602), so this
    // case needs call and not envelope.
    Json pinned = call("propose_guidance", {{"entity_id", "py:function:a.f"}, {"content", "x"}, {"pinned", nullptr}});
    EXPECT_EQ(pinned["error"]["code"], -32602) << pinned.dump();
    // Holds for the refusals above taken together: none of them may reach the tracker.
    EXPECT_TRUE(tracker->filed.empty());
}

TEST_F(GuidanceTools, PromoteOfAMissingObservationOrIndex) {
    Json missing = envelope("promote_guidance", {{"observation_id", "obs-9"}});
    EXPECT_EQ(missing["error"]["code"], "not-found");
    EXPECT_EQ(missing["error"]["message"], "observation obs-9 was not found");
    // The name "rule" decides the sheet id that the error message below must contain. The proposal
    // has to be filed first, or promotion would stop at not-found.
    ASSERT_EQ(envelope("propose_guidance", {{"entity_id", "py:function:a.f"}, {"content", "x"}, {"name", "rule"}})["ok"], true);
    // The session's root has no store below it: the index file is never created there.
    Json unwritable = envelope("promote_guidance", {{"observation_id", "obs-1"}});
    EXPECT_EQ(unwritable["error"]["code"], "storage-error") << unwritable.dump();
    EXPECT_TRUE(unwritable["error"]["message"].get<std::string>().starts_with(
        "write promoted guidance sheet core:guidance:rule: "));
    // Marked retryable, and the observation must remain undismissed, so that the same proposal can
    // be promoted again later.
    EXPECT_EQ(unwritable["error"]["retryable"], true);
    EXPECT_TRUE(tracker->dismissed.empty());
}

TEST_F(GuidanceTools, WriteToolsOffRefusePromote) {
    fx.server.enable_write_tools = false;
    // No observation was filed in this test, yet the answer is the policy refusal and not
    // not-found: the policy is checked before the tracker is asked.
    Json answer = call("promote_guidance", {{"observation_id", "obs-1"}});
    // -32601 is the JSON-RPC code for an unknown method, so a disabled tool is reported as a
    // protocol error.
    EXPECT_EQ(answer["error"], (Json{{"code", -32601}, {"message", "tool disabled by MCP tool policy: promote_guidance"}}));
}

// A proposal named "rule" for py:function:a.f.
storage::guidance::GuidanceProposal rule_for_a_f() {
    storage::guidance::GuidanceProposal proposal;
    proposal.entity_id = "py:function:a.f";
    proposal.content = "x";
    proposal.scope_level = "function";
    // Rules are set by hand here because this proposal skips propose_guidance, which would
    // otherwise fill them in.
    proposal.match_rules = {Json{{"type", "entity"}, {"id", "py:function:a.f"}}};
    proposal.name = "rule";
    return proposal;
}

TEST(PromotedSheetWrite, StoresTheSheetAndCountsDroppedSummaries) {
    quillmark::testing::IndexWriter index;
    // Calls the write step directly, without a server or tracker, on an index file that exists.
    auto promoted = tools::guidance::write_promoted_guidance_sheet(index.index_path(), rule_for_a_f(), index.index_path().parent_path());
    ASSERT_TRUE(promoted.ok()) << promoted.error().joined();
    EXPECT_EQ(promoted->sheet.id, "core:guidance:rule");
    // Nothing has been put in the summary cache, so there is nothing to drop and the count is
    // zero.
    EXPECT_EQ(promoted->invalidated_summaries, 0u);
    EXPECT_EQ(index.count("SELECT count(*) FROM entities WHERE id = 'core:guidance:rule'"), 1);
}

// Promoting over a stored sheet drops the summaries the old version guided as well as those of
// the new one, counted in rows.
TEST(PromotedSheetWrite, AReplacementAlsoDropsWhatTheOldSheetGuided) {
    quillmark::testing::IndexWriter index;
    index.ok(storage::writer::cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
    // One function for the old sheet to match and one for the new, so the two effects can be told
    // apart.
    for (const char* id : {"py:function:a.f", "py:function:a.g"}) index.ok(quillmark::testing::entity_command(id));
    index.ok(storage::writer::cmd::CommitRun{"r1", storage::writer::RunStatus::Completed, "2026-01-01T00:00:01.000Z", "{}"});
    auto conn = storage::Connection::open(index.index_path(), storage::OpenMode::ReadWrite);
    ASSERT_TRUE(conn.ok());
    // Seeds three cached summaries: one for a.f and two for a.g, which differ in content hash. The
    // unequal numbers make the final count show whether rows or entities were counted.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
        "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out) "
        "VALUES ('py:function:a.f', 'h', 'p', 'm', 'g', '{}', 0, 0, 0, 'c', 'a', 0, 0), "
        "('py:function:a.g', 'h', 'p', 'm', 'g', '{}', 0, 0, 0, 'c', 'a', 0, 0), "
        "('py:function:a.g', 'h2', 'p', 'm', 'g', '{}', 0, 0, 0, 'c', 'a', 0, 0);")
                    .ok());
    // The stored sheet has the id the promoted one will get but matches a.g only, whereas the new
    // version matches a.f only.
    ASSERT_TRUE(storage::guidance::upsert_guidance_sheet(
                    *conn, {"core:guidance:rule", "rule", "rule",
                            Json{{"content", "before"},
                                 {"match_rules", Json::array({Json{{"type", "entity"}, {"id", "py:function:a.g"}}})}}})
                    .ok());
    auto promoted = tools::guidance::write_promoted_guidance_sheet(index.index_path(), rule_for_a_f(), index.index_path().parent_path());
    ASSERT_TRUE(promoted.ok()) << promoted.error().joined();
    // One row for a.f through the new rule plus two for a.g through the old rule gives 3. Counting
    // entities would give 2, and looking at the new rule alone would give 1.
    EXPECT_EQ(promoted->invalidated_summaries, 3u);
    EXPECT_EQ(index.count("SELECT count(*) FROM summary_cache"), 0);
}

} // namespace
} // namespace quillmark::mcp
