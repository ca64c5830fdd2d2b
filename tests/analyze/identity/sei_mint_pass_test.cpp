// The identity pass against a real writer and index: births, carries by locator, by rename
// hint (a staged `git mv`) and by content, orphans with their deletion and guidance facts, and
// a failure half-way that keeps what was written.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "analyze/support/sei_fixture.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::testing {
namespace {

namespace cmd = storage::writer::cmd;

using SeiMintPassTest = SeiFixture;

TEST_F(SeiMintPassTest, FirstRunBearsEveryEntityAndAnUnchangedRerunAddsNoLineage) {
    auto first = committed_run("r1", python_file("pkg/a.py", {"f", "g"}));
    auto summary = mint("r1", first);
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->minted, 4u);
    EXPECT_EQ(summary->carried, 0u);
    EXPECT_EQ(summary->orphaned, 0u);
    EXPECT_EQ(summary->deletion_findings, 0u);
    EXPECT_EQ(column("SELECT event || ' ' || IFNULL(old_locator, '-') || ' ' || new_locator FROM sei_lineage ORDER BY id"),
              (std::vector<std::string>{"born - core:file:pkg/a.py", "born - python:function:pkg.a.f",
                                        "born - python:function:pkg.a.g", "born - python:module:pkg.a"}));
    EXPECT_EQ(column("SELECT IFNULL(signature, 'NULL') FROM entities ORDER BY id"),
              (std::vector<std::string>{"NULL", "def f()", "def g()", "NULL"}));
    const auto seis = column("SELECT sei FROM sei_bindings ORDER BY current_locator");

    auto second = committed_run("r2", python_file("pkg/a.py", {"f", "g"}));
    second[3].signature.reset(); // g's signature is gone from the plug-in's answer
    summary = mint("r2", second);
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->minted, 0u);
    EXPECT_EQ(summary->carried, 4u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_lineage"), 4);
    EXPECT_EQ(column("SELECT sei FROM sei_bindings ORDER BY current_locator"), seis);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings WHERE updated_run_id = 'r2' AND born_run_id = 'r1'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE id = 'python:function:pkg.a.g' AND signature IS NULL"), 1);
}

TEST_F(SeiMintPassTest, StagedGitMoveKeepsEveryIdentityWithOneLocatorChange) {
    git_init();
    put("pkg/a.py", "def f():\n    pass\n\ndef g():\n    pass\n");
    git({"add", "pkg/a.py"});
    git({"commit", "-q", "-m", "one"});
    ASSERT_TRUE(mint("r1", committed_run("r1", python_file("pkg/a.py", {"f", "g"}))).ok());
    const auto before = column("SELECT sei FROM sei_bindings ORDER BY current_locator");

    git({"mv", "pkg/a.py", "pkg/b.py"});
    auto summary = mint("r2", committed_run("r2", python_file("pkg/b.py", {"f", "g"})));
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->carried, 4u);
    EXPECT_EQ(summary->minted, 0u);
    EXPECT_EQ(summary->orphaned, 0u);
    EXPECT_EQ(summary->deletion_findings, 0u);
    EXPECT_EQ(column("SELECT old_locator || ' > ' || new_locator FROM sei_lineage WHERE event = 'locator_changed' "
                     "ORDER BY id"),
              (std::vector<std::string>{"core:file:pkg/a.py > core:file:pkg/b.py",
                                        "python:function:pkg.a.f > python:function:pkg.b.f",
                                        "python:function:pkg.a.g > python:function:pkg.b.g",
                                        "python:module:pkg.a > python:module:pkg.b"}));
    EXPECT_EQ(column("SELECT sei FROM sei_bindings WHERE status = 'alive' ORDER BY current_locator"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 0);
}

TEST_F(SeiMintPassTest, RenameHintWithAChangedBodyMintsAndReportsTheOldLocator) {
    git_init();
    put("m.py", "x = 1\n");
    git({"add", "m.py"});
    git({"commit", "-q", "-m", "one"});
    ASSERT_TRUE(mint("r1", committed_run("r1", {RunEntity{"python:module:m", "m.py", "h1", std::nullopt}})).ok());
    git({"mv", "m.py", "n.py"});
    auto summary = mint("r2", committed_run("r2", {RunEntity{"python:module:n", "n.py", "h2", std::nullopt}}));
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->minted, 1u);
    EXPECT_EQ(summary->orphaned, 1u);
    EXPECT_EQ(column("SELECT event || ' ' || IFNULL(old_locator, '-') || ' ' || IFNULL(new_locator, '-') FROM "
                     "sei_lineage WHERE run_id = 'r2' ORDER BY id"),
              (std::vector<std::string>{"orphaned python:module:m -", "born - python:module:n"}));
    EXPECT_EQ(column("SELECT id FROM findings"),
              std::vector<std::string>{"core:finding:entity-deleted:python:module:m"});
}

TEST_F(SeiMintPassTest, DeletedFunctionIsOrphanedReportedAndItsGuidanceOrphaned) {
    auto first = committed_run("r1", python_file("pkg/a.py", {"f", "g"}));
    // A sheet pointing at g both ways, and one whose rule spells the type with a capital.
    storage::guidance::NewGuidanceSheet both{"core:guidance:both", "both", "both",
                                             base::Json{{"match_rules", base::Json::array({base::Json{
                                                                            {"type", "entity"},
                                                                            {"id", "python:function:pkg.a.g"}}})}}};
    storage::guidance::NewGuidanceSheet capital{"core:guidance:capital", "capital", "capital",
                                                base::Json{{"match_rules", base::Json::array({base::Json{
                                                                               {"type", "Entity"},
                                                                               {"id", "python:function:pkg.a.g"}}})}}};
    ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), both).ok());
    ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), capital).ok());
    ASSERT_TRUE(reader()
                    .execute_batch("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('guides', "
                                   "'core:guidance:both', 'python:function:pkg.a.g', 'resolved');")
                    .ok());
    ASSERT_TRUE(mint("r1", first).ok());
    const std::string g_sei = column("SELECT sei FROM sei_bindings WHERE current_locator = 'python:function:pkg.a.g'")[0];

    auto summary = mint("r2", committed_run("r2", python_file("pkg/a.py", {"f"})));
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->orphaned, 1u);
    EXPECT_EQ(summary->carried, 3u);
    EXPECT_EQ(summary->deletion_findings, 2u);
    EXPECT_EQ(column("SELECT status || ' ' || current_locator FROM sei_bindings WHERE sei = '" + g_sei + "'"),
              std::vector<std::string>{"orphaned python:function:pkg.a.g"});
    EXPECT_EQ(column("SELECT event || ' ' || old_locator || ' ' || IFNULL(new_locator, '-') || ' ' || run_id FROM "
                     "sei_lineage WHERE event = 'orphaned'"),
              std::vector<std::string>{"orphaned python:function:pkg.a.g - r2"});
    EXPECT_EQ(column("SELECT id || ' ' || severity || ' ' || entity_id || ' ' || evidence || ' ' || message FROM "
                     "findings ORDER BY id"),
              (std::vector<std::string>{
                  "core:finding:entity-deleted:python:function:pkg.a.g INFO python:function:pkg.a.g "
                  "{\"deleted_entity_id\":\"python:function:pkg.a.g\"} Entity python:function:pkg.a.g was deleted "
                  "since the prior analyze run",
                  "core:finding:guidance-orphan:core:guidance:both:python:function:pkg.a.g WARN core:guidance:both "
                  "{\"deleted_entity_id\":\"python:function:pkg.a.g\",\"guidance_id\":\"core:guidance:both\"} "
                  "Guidance sheet core:guidance:both points at deleted entity python:function:pkg.a.g"}));

    // A later run does not report the entity deleted in an earlier one again.
    summary = mint("r3", committed_run("r3", python_file("pkg/a.py", {"f"})));
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->deletion_findings, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE run_id = 'r3'"), 0);
}

// A pass stopped once it has written its deletion facts but before its orphans are (a kill, here a
// refusal): the facts stay, the bindings stay alive, and the next pass orphans them and writes
// the same facts again, once each.
TEST_F(SeiMintPassTest, APassStoppedBeforeItsOrphansLeavesTheFactsAndTheNextPassFinishesThem) {
    ASSERT_TRUE(mint("r1", committed_run("r1", python_file("pkg/a.py", {"f", "g"}))).ok());
    ASSERT_TRUE(reader()
                    .execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON sei_bindings WHEN NEW.status = 'orphaned' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;")
                    .ok());
    auto stopped = mint("r2", committed_run("r2", python_file("pkg/a.py", {"f"})));
    ASSERT_FALSE(stopped.ok());
    const std::string fact = "SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED' AND entity_id = "
                             "'python:function:pkg.a.g'";
    EXPECT_EQ(count(fact), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings WHERE status = 'orphaned'"), 0);

    ASSERT_TRUE(reader().execute_batch("DROP TRIGGER refuse;").ok());
    auto next = mint("r3", committed_run("r3", python_file("pkg/a.py", {"f"})));
    ASSERT_TRUE(next.ok()) << next.error().joined();
    EXPECT_EQ(next->orphaned, 1u);
    EXPECT_EQ(count(fact + " AND run_id = 'r3'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_lineage WHERE event = 'orphaned'"), 1);
}

TEST_F(SeiMintPassTest, UnchangedFileLocatorsAreNeitherOrphanedNorTouched) {
    auto first = committed_run("r1", python_file("pkg/a.py", {"f"}));
    auto other = python_file("pkg/c.py", {"h"});
    first.insert(first.end(), {identity::SeiInput{other[2].id, other[2].body_hash, other[2].signature}});
    ASSERT_TRUE(mint("r1", first).ok());
    // pkg/c.py was skipped as unchanged: its locator comes only as a carried one.
    auto summary = mint("r2", committed_run("r2", python_file("pkg/a.py", {"f"})), {other[2].id});
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->orphaned, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings WHERE updated_run_id = 'r1'"), 1);
}

// Matching without rename hints: each case binds its first run, then matches its second.
struct MatchCase {
    std::string name;
    std::vector<identity::SeiInput> first;
    std::vector<identity::SeiInput> second;
    std::vector<std::string> lineage; // of the second run, "event old new"
    std::uint64_t minted, carried, orphaned;
};

class SeiMatchCases : public SeiFixture, public ::testing::WithParamInterface<MatchCase> {};

std::vector<RunEntity> entities_of(const std::vector<identity::SeiInput>& inputs) {
    std::vector<RunEntity> out;
    for (const identity::SeiInput& i : inputs) out.push_back(RunEntity{i.locator, std::nullopt, i.body_hash, i.signature});
    return out;
}

TEST_P(SeiMatchCases, SecondRunLineage) {
    const MatchCase& c = GetParam();
    ASSERT_TRUE(mint("r1", committed_run("r1", entities_of(c.first))).ok());
    auto summary = mint("r2", committed_run("r2", entities_of(c.second)));
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(column("SELECT event || ' ' || IFNULL(old_locator, '-') || ' ' || IFNULL(new_locator, '-') FROM "
                     "sei_lineage WHERE run_id = 'r2' ORDER BY id"),
              c.lineage);
    EXPECT_EQ(summary->minted, c.minted);
    EXPECT_EQ(summary->carried, c.carried);
    EXPECT_EQ(summary->orphaned, c.orphaned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeiMatchCases,
    ::testing::Values(
        MatchCase{"UniqueContentMove",
                  {{"p:function:a.f", "h1", "s1"}},
                  {{"p:function:b.f", "h1", "s1"}},
                  {"moved p:function:a.f p:function:b.f"},
                  0, 1, 0},
        MatchCase{"AmbiguousContentMoveMints",
                  {{"p:function:a.f", "h1", "s1"}, {"p:function:a.g", "h1", "s1"}},
                  {{"p:function:b.f", "h1", "s1"}},
                  {"orphaned p:function:a.f -", "orphaned p:function:a.g -", "born - p:function:b.f"},
                  1, 0, 2},
        MatchCase{"NoSignatureNeverMovesByContent",
                  {{"p:function:a.f", "h1", std::nullopt}},
                  {{"p:function:b.f", "h1", std::nullopt}},
                  {"orphaned p:function:a.f -", "born - p:function:b.f"},
                  1, 0, 1},
        MatchCase{"SmallerLocatorKeepsAClaimedIdentity",
                  {{"p:function:a.f", "h1", "s1"}},
                  {{"p:function:c.f", "h1", "s1"}, {"p:function:b.f", "h1", "s1"}},
                  {"moved p:function:a.f p:function:b.f", "born - p:function:c.f"},
                  1, 1, 0},
        MatchCase{"LastInputOfALocatorWins",
                  {{"p:function:a.f", "h1", "s1"}},
                  {{"p:function:a.f", "h1", "s1"}, {"p:function:a.f", "h2", "s2"}},
                  {},
                  0, 1, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(SeiMintPassTest, LastInputOfALocatorGivesTheStoredBodyAndSignature) {
    auto inputs = committed_run("r1", {RunEntity{"p:function:a.f", std::nullopt, "h1", "s1"}});
    inputs.push_back(identity::SeiInput{"p:function:a.f", "h2", "s2"});
    ASSERT_TRUE(mint("r1", inputs).ok());
    EXPECT_EQ(column("SELECT body_hash || ' ' || signature FROM sei_bindings"), std::vector<std::string>{"h2 s2"});
    EXPECT_EQ(column("SELECT signature FROM entities WHERE id = 'p:function:a.f'"), std::vector<std::string>{"s2"});
}

TEST_F(SeiMintPassTest, FailingUpsertKeepsWhatWasWrittenBefore) {
    ASSERT_TRUE(mint("r1", committed_run("r1", python_file("pkg/a.py", {"f", "g"}))).ok());
    ASSERT_TRUE(reader()
                    .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON sei_bindings "
                                   "WHEN NEW.current_locator = 'python:function:pkg.a.h' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;")
                    .ok());
    auto summary = mint("r2", committed_run("r2", python_file("pkg/a.py", {"f", "h"})));
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().message(), "UpsertSeiBinding");
    EXPECT_NE(summary.error().joined().find("refused by test"), std::string::npos);
    // The orphaning of g and the inputs before h stay written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_lineage WHERE event = 'orphaned'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings WHERE updated_run_id = 'r2' AND status = 'alive'"), 2);
}

// More commands than one transaction takes: chunk after chunk, each read while the next is
// performed. A failure in the first chunk (f0100) still leaves nothing later written, the second
// chunk's included; one in the second chunk (f1450, read at the flush) leaves the first chunk and
// what came before it in its own. The pass names the failing command.
TEST_F(SeiMintPassTest, ChunksAfterAFailureAreNotPerformed) {
    std::vector<std::string> functions;
    for (int i = 0; i < 1500; ++i) functions.push_back(fmt::format("f{:04}", i));
    struct Case {
        std::optional<int> failing; // the function whose binding is refused
    };
    for (const Case& c : {Case{std::nullopt}, Case{100}, Case{1450}}) {
        const std::string run = c.failing ? fmt::format("r{}", *c.failing) : "r1";
        SCOPED_TRACE(run);
        if (c.failing) {
            ASSERT_TRUE(reader()
                            .execute_batch(fmt::format(
                                "DROP TRIGGER IF EXISTS refuse; DELETE FROM sei_bindings; DELETE FROM sei_lineage; "
                                "UPDATE entities SET signature = NULL; CREATE TRIGGER refuse BEFORE INSERT ON "
                                "sei_bindings WHEN NEW.current_locator = 'python:function:pkg.a.f{:04}' BEGIN SELECT "
                                "RAISE(ABORT, 'refused by test'); END;",
                                *c.failing))
                            .ok());
        }
        auto summary = mint(run, committed_run(run, python_file("pkg/a.py", functions)));
        if (!c.failing) {
            ASSERT_TRUE(summary.ok()) << summary.error().joined();
            EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings"), 1502);
            EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE signature IS NOT NULL"), 1500);
            continue;
        }
        ASSERT_FALSE(summary.ok());
        EXPECT_EQ(summary.error().message(), "UpsertSeiBinding");
        // The file entity and the functions before the refused one are bound; the refused one's
        // signature went before its binding.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings"), *c.failing + 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE signature IS NOT NULL"), *c.failing + 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE id = 'python:function:pkg.a.f1499' AND signature IS NULL"),
                  1);
    }
}

// The writer commits the pass's group at the end of each chunk and whenever the next bundle is
// late, so every bundle holds whole entities: a run killed after any commit leaves no binding
// without its birth. Here a writer that answers every command records where each bundle and the
// chunks end: 2,731 entities of a first run send 8,193 commands (a signature, a binding and a
// birth each), which bundles of 64 and chunks of 4,096 cut between a binding and its birth.
TEST_F(SeiMintPassTest, BundlesAndChunksEndWithAnEntitysLastCommand) {
    std::vector<std::string> functions;
    for (int i = 0; i < 2729; ++i) functions.push_back(fmt::format("f{:04}", i));
    auto inputs = committed_run("r1", python_file("pkg/a.py", functions));
    stop_writer();
    auto state = std::make_shared<storage::writer::detail::ChannelState>(16);
    std::vector<std::string> cuts; // the command before each bundle's end, "!" when it ends the group
    std::size_t commands = 0;
    std::thread answering([&] {
        while (auto carrier = state->receive()) {
            for (auto& envelope : carrier->bundle) {
                envelope.reply.send(storage::writer::ReplyValue{std::monostate{}});
                ++commands;
            }
            const auto& last = carrier->bundle.back();
            cuts.push_back(std::string(storage::writer::command_name(last.command)) + (last.ends_group ? "!" : ""));
        }
    });
    {
        storage::writer::WriterSender sender(state);
        identity::SeiMintInputs in;
        in.inputs = inputs;
        in.reader = &run_reader();
        in.project_root = root;
        in.run_id = "r1";
        auto summary = identity::run_sei_mint_pass(std::move(in), sender);
        ASSERT_TRUE(summary.ok()) << summary.error().joined();
    }
    answering.join();
    EXPECT_EQ(commands, 3u * 2731u);
    std::size_t chunk_ends = 0;
    for (const std::string& cut : cuts) {
        EXPECT_TRUE(cut == "AppendSeiLineage" || cut == "AppendSeiLineage!") << cut;
        chunk_ends += cut.back() == '!';
    }
    EXPECT_EQ(chunk_ends, 2u);
}

// A pass whose commands fill their chunks exactly: the last chunk ends with its last command, and
// the flush after it has nothing left to send.
TEST_F(SeiMintPassTest, CommandsFillingTheirChunksExactly) {
    // A second run with nothing changed sends a signature and a binding for each entity: the
    // module, the file and 2,046 functions make 4,096 commands.
    std::vector<std::string> functions;
    for (int i = 0; i < 2046; ++i) functions.push_back(fmt::format("f{:04}", i));
    ASSERT_TRUE(mint("r1", committed_run("r1", python_file("pkg/a.py", functions))).ok());
    auto summary = mint("r2", committed_run("r2", python_file("pkg/a.py", functions)));
    ASSERT_TRUE(summary.ok()) << summary.error().joined();
    EXPECT_EQ(summary->carried + summary->minted, 2048u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sei_bindings WHERE updated_run_id = 'r2'"), 2048);
}

TEST_F(SeiMintPassTest, GoneWriterFailsTheFirstCommand) {
    auto inputs = committed_run("r1", python_file("pkg/a.py", {"f"}));
    stop_writer();
    identity::SeiMintInputs in;
    in.inputs = inputs;
    in.reader = &run_reader();
    in.project_root = root;
    in.run_id = "r1";
    storage::writer::WriterSender closed(nullptr);
    auto summary = identity::run_sei_mint_pass(std::move(in), closed);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().message(), "SetEntitySignature");
}

} // namespace
} // namespace quillmark::analyze::testing
