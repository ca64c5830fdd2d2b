// The post-commit passes: every pass's failure is one WARN ending in "(run already committed
// successfully)" and the passes after it still run; the sweeps run only when the run saw the
// whole tree afresh.
#include <gtest/gtest.h>

#include <stdexcept>

#include "analyze/support/sei_fixture.h"
#include "base/log/log.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::testing {
namespace {

// Drives the passes that follow a committed run and checks which of them ran, what they wrote and
// what they logged. A test takes its inputs from the fixture, changes the flags or callbacks it
// cares about, and hands them to run_post_commit_passes together with a writer. The evidence comes
// from three places: the returned outcome, SQL over the index, and the log text held by
// LogCapture, which has to exist before the passes start. The shared suffix below picks the
// failure warnings out of the other log lines, so counting its matches counts the failed passes.
constexpr std::string_view kCommitted = "(run already committed successfully)";

// Redirects the log into a string for the lifetime of the object. The logger is given the address
// of m_sink, so the object must stay where it was built, and the destructor clears that pointer
// before the string is destroyed. Captures must not be nested: the end of an inner one would also
// end the outer one.
class LogCapture {
public:
    LogCapture() { base::log::capture_for_tests(&m_sink, base::log::Filter::info()); }
    ~LogCapture() { base::log::capture_for_tests(nullptr, base::log::Filter::info()); }
    // The captured lines holding `needle`.
    std::vector<std::string> lines_with(std::string_view needle) const {
        std::vector<std::string> out;
        std::string_view rest = m_sink;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            // When no newline is left, end is npos and substr takes the whole remainder, so a last
            // line without its newline is still searched before the loop breaks.
            std::string_view line = rest.substr(0, end);
            if (line.find(needle) != std::string_view::npos) out.emplace_back(line);
            if (end == std::string_view::npos) break;
            // The +1 steps over the newline itself; without it the next search would find the same
            // newline at position 0 and the loop would never advance.
            rest.remove_prefix(end + 1);
        }
        return out;
    }

private:
    std::string m_sink;
};

using PostCommitPassesTest = SeiFixture;

TEST_F(PostCommitPassesTest, EveryFailingPassWarnsAndTheNextOneStillRuns) {
    auto inputs = committed_run("r1", python_file("pkg/a.py", {"f"}));
    // An expiry date long past gives the guidance-staleness pass a finding to write, so that pass
    // too has to use the closed writer and fail.
    storage::guidance::NewGuidanceSheet expired{"core:guidance:old", "old", "old", base::Json{{"expires", "2000-01-01"}}};
    ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), expired).ok());
    // The run and the sheet are stored first, because the passes need something to work on; only
    // what they try to write afterwards is meant to fail.
    stop_writer();

    std::vector<std::string> called;
    post_commit::PostCommitCallbacks callbacks;
    callbacks.tier_subsystem_findings = [&]() -> base::Result<std::uint64_t> {
        called.push_back("tier");
        return base::fail("tier boom");
    };
    callbacks.semantic_embeddings = [&]() -> base::Result<void> {
        called.push_back("embeddings");
        // One callback returns an error and this one throws, so both ways of failing must end as a
        // warning and not stop the passes that follow.
        throw std::runtime_error("embedding exploded");
    };
    callbacks.post_run_emission = [&](bool) {
        called.push_back("emission");
        // An unreachable status is an ordinary return value, not a failure: it gets a log line of
        // its own, checked at the end, and is not among the warnings with the committed suffix.
        return base::Json{{"status", "unreachable"}};
    };
    callbacks.scoped_secret_sweep = [&] { called.push_back("scoped"); };

    LogCapture log;
    storage::writer::WriterSender closed(nullptr);
    auto outcome = post_commit::run_post_commit_passes(post_commit_inputs("r1", inputs), callbacks, closed);
    EXPECT_FALSE(outcome.sei.has_value());
    EXPECT_EQ(called, (std::vector<std::string>{"tier", "embeddings", "emission", "scoped"}));

    // Listed in the order the passes run, since the loop below compares by position. The scoped
    // sweep and the emission succeed and so have no entry.
    const std::vector<std::string> expected = {
        "SEI mint pass failed; identity bindings skipped for this run (run already committed successfully)",
        "sweep of findings without their anchor skipped (run already committed successfully)",
        "tier-subsystem findings skipped (run already committed successfully)",
        "semantic embedding population skipped (run already committed successfully)",
        "guidance-staleness findings skipped (run already committed successfully)",
        "stale-finding sweep skipped (run already committed successfully)",
        "prior-index snapshot flush failed; retention skipped for this run (run already committed successfully)",
    };
    const auto warned = log.lines_with(kCommitted);
    // An ASSERT, because the loop and the fixed indexes 0 and 3 below would read past the end of a
    // shorter list.
    ASSERT_EQ(warned.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(warned[i].find(expected[i]), std::string::npos) << warned[i];
        EXPECT_NE(warned[i].find("run_id"), std::string::npos) << warned[i];
    }
    EXPECT_NE(warned[0].find("channel closed"), std::string::npos) << warned[0];
    EXPECT_NE(warned[3].find("embedding exploded"), std::string::npos) << warned[3];
    EXPECT_EQ(log.lines_with("post-commit finding emission could not reach Brindlet (enrich-only)").size(), 1u);
}

TEST_F(PostCommitPassesTest, ProviderFailureIsReportedAsTheProviders) {
    post_commit::PostCommitCallbacks callbacks;
    callbacks.semantic_embeddings = []() -> base::Result<void> {
        // The typed error is what selects the provider's own message; a plain error, as in the
        // test above, gives the general "population skipped" text, which must not appear as well.
        return base::Error::typed(post_commit::EmbeddingProviderUnavailable{"no key"});
    };
    LogCapture log;
    auto in = post_commit_inputs("r1", {});
    in.no_sei = true;
    (void)post_commit::run_post_commit_passes(std::move(in), callbacks, writer());
    EXPECT_EQ(log.lines_with("semantic embedding provider unavailable (run already committed successfully)").size(), 1u);
    EXPECT_TRUE(log.lines_with("semantic embedding population skipped").empty());
}

TEST_F(PostCommitPassesTest, CompletedPassesWriteIdentitiesPriorIndexAndStalenessFacts) {
    auto inputs = committed_run("r1", python_file("pkg/a.py", {"f"}));
    storage::guidance::NewGuidanceSheet expired{"core:guidance:old", "old", "old", base::Json{{"expires", "2000-01-01"}}};
    ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), expired).ok());
    auto in = post_commit_inputs("r1", inputs);
    // The function f is already among the run's records, so carrying it as well must not mint it
    // twice: the file, the module and f still make three.
    in.identities.add_carried("python:function:pkg.a.f", "h", "def f()");
    LogCapture log;
    auto outcome = post_commit::run_post_commit_passes(std::move(in), {}, writer());
    ASSERT_TRUE(outcome.sei.has_value());
    EXPECT_EQ(outcome.sei->minted, 3u);
    // One row is expected although three identities are minted, so the prior index does not hold a
    // row for every minted identity.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_prior_index"), 1);
    // The finding's id is its rule's prefix followed by the sheet's whole id, core:guidance:old,
    // which is why "core:" appears twice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE id = 'core:finding:guidance-expired:core:guidance:old'"), 1);
    EXPECT_EQ(log.lines_with("SEI mint pass complete").size(), 1u);
    EXPECT_EQ(log.lines_with("guidance-staleness findings emitted").size(), 1u);
    EXPECT_TRUE(log.lines_with(kCommitted).empty());
}

TEST_F(PostCommitPassesTest, APlanMadeAheadOverNoBindingIsWhatThePassWritesAfterTheRecordsMove) {
    auto in = post_commit_inputs("r1", committed_run("r1", python_file("pkg/a.py", {"f", "g"})));
    // Planning has to come before the inputs are moved into the passes. The result has two layers:
    // an empty optional means no plan was made, while a filled one holds either a plan or an
    // error.
    in.identity_plan = post_commit::plan_identity_pass(in);
    ASSERT_TRUE(in.identity_plan.has_value() && in.identity_plan->ok());
    EXPECT_EQ(in.identities.size(), 4u); // given back after planning
    auto outcome = post_commit::run_post_commit_passes(std::move(in), {}, writer());
    ASSERT_TRUE(outcome.sei.has_value());
    EXPECT_EQ(outcome.sei->minted, 4u);
    // Ordering by id shows the order of writing, which here is the byte order of the locators:
    // core:file, then the functions, then python:module.
    EXPECT_EQ(column("SELECT event || ' ' || new_locator FROM sei_lineage ORDER BY id"),
              (std::vector<std::string>{"born core:file:pkg/a.py", "born python:function:pkg.a.f",
                                        "born python:function:pkg.a.g", "born python:module:pkg.a"}));
    EXPECT_EQ(column("SELECT IFNULL(signature, 'NULL') FROM entities ORDER BY id"),
              (std::vector<std::string>{"NULL", "def f()", "def g()", "NULL"}));
}

TEST_F(PostCommitPassesTest, NoPlanIsMadeAheadOverBindingsOrWithoutTheIdentityPass) {
    auto inputs = committed_run("r1", python_file("pkg/a.py", {"f"}));
    auto first = post_commit_inputs("r1", inputs);
    first.no_sei = true;
    EXPECT_FALSE(post_commit::plan_identity_pass(first).has_value());
    // Minting for r1 leaves bindings in the index, and these alone make the planner decline for
    // r2, whose inputs still have the identity pass enabled.
    ASSERT_TRUE(mint("r1", inputs).ok());
    auto second = post_commit_inputs("r2", committed_run("r2", python_file("pkg/a.py", {"f"})));
    EXPECT_FALSE(post_commit::plan_identity_pass(second).has_value());
    // Declining must leave the records in place, since the pass itself still needs them: file,
    // module and f.
    EXPECT_EQ(second.identities.size(), 3u);
}

TEST_F(PostCommitPassesTest, APlanThatFailedFailsThePassAndTheLaterPassesRun) {
    auto in = post_commit_inputs("r1", committed_run("r1", python_file("pkg/a.py", {"f"})));
    // The failed plan is put in by hand while the writer still works, so the missing bindings
    // checked below can only come from the pass honouring the error instead of planning afresh.
    in.identity_plan = base::Result<identity::SeiMintPlan>(base::Error("snapshot unreadable"));
    LogCapture log;
    auto outcome = post_commit::run_post_commit_passes(std::move(in), {}, writer());
    EXPECT_FALSE(outcome.sei.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings"), 0);
    const auto warned = log.lines_with(kCommitted);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("SEI mint pass failed"), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("snapshot unreadable"), std::string::npos) << warned[0];
}

// Which runs may retire findings: the stale sweep needs a fresh, complete, identity-minting
// run; the scoped secret sweep only a fresh run whose walk read every entry.
struct SweepCase {
    std::string name;
    bool no_sei, resumed;
    std::uint64_t skipped_unchanged, walk_skipped, sidecar_skipped;
    // Expected results: whether the stale sweep reports a result, whether the scoped sweep is
    // called, and the flag passed to the emission callback.
    bool stale_runs, scoped_runs, mark_unseen;
};

// Uses WithParamInterface rather than TestWithParam because SeiFixture already brings in the gtest
// Test base, and a second one would make it ambiguous.
class SweepGateCases : public SeiFixture, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepGateCases, SweepsRunOnlyWhenAllowed) {
    const SweepCase& c = GetParam();
    auto in = post_commit_inputs("r1", {});
    in.no_sei = c.no_sei;
    in.resumed = c.resumed;
    in.files_skipped_unchanged = c.skipped_unchanged;
    in.source_walk_skipped = c.walk_skipped;
    in.sidecar_walk_skipped = c.sidecar_skipped;
    bool scoped = false;
    // Optional so that a callback that was never called differs from one called with false; an
    // empty value equals neither expectation.
    std::optional<bool> mark_unseen;
    post_commit::PostCommitCallbacks callbacks;
    callbacks.scoped_secret_sweep = [&] { scoped = true; };
    callbacks.post_run_emission = [&](bool mark) {
        mark_unseen = mark;
        return base::Json{{"status", "skipped"}};
    };
    LogCapture log;
    auto outcome = post_commit::run_post_commit_passes(std::move(in), callbacks, writer());
    // Only the presence of a value is compared, not how many findings were retired.
    EXPECT_EQ(outcome.stale_findings_retired.has_value(), c.stale_runs);
    EXPECT_EQ(scoped, c.scoped_runs);
    EXPECT_EQ(mark_unseen, c.mark_unseen);
    EXPECT_EQ(log.lines_with("SEI mint pass skipped (--no-sei)").size(), c.no_sei ? 1u : 0u);
    EXPECT_TRUE(log.lines_with("Brindlet").empty()); // a "skipped" block logs nothing
}

// After the first row each case changes one input, so a changed expectation has a single cause.
// For example, one entry skipped by the source walk stops both sweeps but leaves the emission flag
// true, whereas one unchanged file stops the stale sweep and clears the flag but lets the scoped
// sweep run.
INSTANTIATE_TEST_SUITE_P(Cases, SweepGateCases,
                         ::testing::Values(SweepCase{"Fresh", false, false, 0, 0, 0, true, true, true},
                                           SweepCase{"NoSei", true, false, 0, 0, 0, false, true, true},
                                           SweepCase{"Resumed", false, true, 0, 0, 0, false, false, false},
                                           SweepCase{"SkippedUnchanged", false, false, 1, 0, 0, false, true, false},
                                           SweepCase{"WalkSkipped", false, false, 0, 1, 0, false, false, true},
                                           SweepCase{"SidecarSkipped", false, false, 0, 0, 1, false, true, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quillmark::analyze::testing
