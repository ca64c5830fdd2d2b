// An incremental run after the plug-in changed: the files whose stored facts the earlier plug-in
// made are analysed again, so that the index equals the one a clean run builds; with the same
// plug-in the unchanged files stay skipped.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program several times over one small project, with a change to the plug-in, its
// recorded fingerprint or the sources between runs, and checks whether the next incremental run
// skips files or analyses them again. The log on stderr and the summary on stdout show which way a
// run went, so run() raises the log level to info. Where the result itself matters, facts() is
// taken after the incremental run and again after a --no-incremental run on the same store, and
// the two texts must be equal. The first text has to be read before the full run, which writes
// into the same database.
constexpr const char* kAnalysedAgain = "plugin code not known to have made the stored facts; analysing all its files again";
// The count is the three files of write_sources(), so a test that adds or removes a source cannot
// use this text. The closing parenthesis ties it to the end of the summary's bracket.
constexpr const char* kAllSkipped = "; incremental: 3 unchanged files skipped)";

// What a clean run must reproduce: every table the plug-in's facts reach, rows sorted, run stamps
// left out.
const char* const kFacts[] = {
    "SELECT id || '|' || kind || '|' || ifnull(parent_id, '') || '|' || ifnull(source_line_start, '') || '|' || "
    "ifnull(source_line_end, '') || '|' || properties || '|' || ifnull(content_hash, '') || '|' || "
    "ifnull(signature, '') AS r FROM entities",
    "SELECT kind || '|' || from_id || '|' || to_id || '|' || ifnull(properties, '') || '|' || "
    "ifnull(source_file_id, '') || '|' || ifnull(source_byte_start, '') || '|' || confidence AS r FROM edges",
    "SELECT caller_entity_id || '|' || site_key || '|' || site_ordinal || '|' || callee_expr AS r "
    "FROM entity_unresolved_call_sites",
    "SELECT entity_id || '|' || tag AS r FROM entity_tags",
    "SELECT id || '|' || rule_id || '|' || ifnull(entity_id, '') || '|' || message AS r FROM findings",
};

// Gives the stored facts as one text, a block of sorted rows for each query, so that two states of
// the store compare with a plain string equality. The "--" line after each block keeps a row of
// one table from passing as a row of the next.
std::string facts(const AnalyzeProject& project) {
    std::string out;
    // group_concat over no rows gives NULL, hence the outer ifnull. It also passes over NULL
    // values, and one NULL operand makes a whole "||" chain NULL, so a column in kFacts that can
    // be NULL needs its own ifnull or its row would drop out of the comparison unnoticed.
    for (const char* table : kFacts)
        out += project.query(std::string("SELECT ifnull(group_concat(r, char(10)), '') FROM (") + table +
                             " ORDER BY r)") + "\n--\n";
    return out;
}

// a.g calls `h`, which only a plug-in that qualifies plain calls with module b resolves; c.k sends
// an edge of a kind only a manifest declaring `references` admits.
void write_sources(const AnalyzeProject& project) {
    project.put("a.fx", "def f\ncall g\ndef g\ncall h\n");
    project.put("b.fx", "import a\ndef h\ncall a.f\n");
    project.put("c.fx", "def k\n@edge {\"kind\": \"references\", \"from_id\": \"fixture:function:c.k\", "
                        "\"to_id\": \"fixture:function:a.f\", \"confidence\": \"resolved\", \"source_byte_start\": 4, "
                        "\"source_byte_end\": 5}\n");
}

// Called a second time on the same project, this swaps the plug-in for another variant, which is
// how the tests change it between runs.
void install(const AnalyzeProject& project, const std::string& mode = "", const std::string& extra_edge_kind = "") {
    project.install_plugin("fixture", mode, extra_edge_kind);
    // The manifest names rules.txt although no such file is laid down. Its absence is part of what
    // r1 records, and later cases create a file or a directory at that path.
    project.declare_code("fixture", {"fixture-mode", "rules.txt"});
}

quillmark::testing::ProgramRun run(const AnalyzeProject& project, const std::string& id,
                                   std::vector<std::string> args = {}) {
    // `args` is taken by value, so the id is put in front of this call's own copy. The fixed id
    // lets a test find the run's row in the runs table afterwards.
    args.insert(args.begin(), {"--run-id", id});
    return project.analyze(std::move(args), {{"QUILLMARK_LOG", "info"}});
}

TEST(PluginChange, AnIncrementalRunAfterThePluginChangedEqualsACleanRun) {
    struct Case {
        const char* what;
        std::function<void(const AnalyzeProject&)> change;
        bool analysed_again;
        const char* fact_of_the_change; // a row only the changed plug-in gives, "" for none
    };
    // The first case installs an identical plug-in again: writing the files anew must not count as
    // a change, only different content does.
    const Case cases[] = {
        {"the same plug-in", [](const AnalyzeProject& p) { install(p); }, false, ""},
        {"its code changed", [](const AnalyzeProject& p) { install(p, "qualify-calls b\n"); }, true,
         "calls|fixture:function:a.g|fixture:function:b.h|"},
        {"its manifest changed", [](const AnalyzeProject& p) { install(p, "", "references"); }, true,
         "references|fixture:function:c.k|fixture:function:a.f|"},
        {"its executable changed",
         [](const AnalyzeProject& p) {
             // Append mode keeps the executable's content; opening it without that would empty the
             // file and the plug-in could not start.
             std::ofstream(p.bin() / "quillmark-plugin-fixture", std::ios::app) << "trailing bytes";
         },
         true, ""},
        {"a file of its code that was not there appeared",
         [](const AnalyzeProject& p) { quillmark::testing::write_file(p.share("fixture") / "rules.txt", ""); },
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalyzeProject project;
        write_sources(project);
        install(project);
        ASSERT_EQ(run(project, "r1").status, 0);
        // The change has to come after r1, so that the stored facts were made by the earlier
        // plug-in.
        c.change(project);

        auto incremental = run(project, "r2");
        ASSERT_EQ(incremental.status, 0) << incremental.err;
        // Taken now, because r3 below writes its facts into the same store.
        const std::string after_incremental = facts(project);
        if (c.analysed_again) {
            EXPECT_THAT(incremental.err, HasSubstr(kAnalysedAgain));
            // The same three files reach the plug-in although none of the sources changed.
            EXPECT_THAT(incremental.err, HasSubstr("processing plugin plugin_id=fixture file_count=3 skipped=0"));
            EXPECT_THAT(incremental.out, Not(HasSubstr("incremental:")));
        } else {
            EXPECT_THAT(incremental.err, Not(HasSubstr(kAnalysedAgain)));
            EXPECT_THAT(incremental.out, HasSubstr(kAllSkipped));
        }
        // An empty text is a substring of any text, so the cases without a fact of their own pass
        // here.
        EXPECT_THAT(after_incremental, HasSubstr(c.fact_of_the_change));

        ASSERT_EQ(run(project, "r3", {"--no-incremental"}).status, 0);
        // r3 ran with the changed plug-in over the whole tree, so its rows are the reference for
        // what r2 should have left.
        EXPECT_EQ(after_incremental, facts(project));
        // The plug-in as it is now was recorded: the next run skips again.
        auto again = run(project, "r4");
        EXPECT_THAT(again.out, HasSubstr(kAllSkipped));
        EXPECT_THAT(again.err, Not(HasSubstr(kAnalysedAgain)));
    }
}

TEST(PluginChange, AStoreWithoutFingerprintsIsAnalysedAgainOnceThenSkipped) {
    AnalyzeProject project;
    write_sources(project);
    install(project);
    ASSERT_EQ(run(project, "r1").status, 0);
    // Shows that r1 did record a fingerprint. Without this the removal below could remove nothing,
    // and the test would say little about a store that lost one.
    EXPECT_EQ(project.query("SELECT json_type(stats, '$.plugin_fingerprints.fixture') FROM runs WHERE id = 'r1'"),
              "text");
    {   // as an earlier host left it
        // The block ends the writing connection's scope before r2 starts another process on the
        // same database.
        auto conn = storage::Connection::open(project.store() / "quillmark.db", storage::OpenMode::ReadWrite);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch("UPDATE runs SET stats = json_remove(stats, '$.plugin_fingerprints')").ok());
    }

    auto once = run(project, "r2");
    ASSERT_EQ(once.status, 0) << once.err;
    // The reason separates a missing fingerprint from one that differs, which a plain check for
    // the message would not.
    EXPECT_THAT(once.err, HasSubstr(std::string(kAnalysedAgain) +
                                    " plugin_id=fixture reason=no fingerprint recorded by the last completed run"));
    EXPECT_THAT(once.out, Not(HasSubstr("incremental:")));

    auto then = run(project, "r3");
    ASSERT_EQ(then.status, 0) << then.err;
    // r3 can skip only because r2 wrote the fingerprint that had been taken away.
    EXPECT_THAT(then.out, HasSubstr(kAllSkipped));
    EXPECT_THAT(then.err, HasSubstr("all plugin files unchanged; skipping plugin dispatch (incremental)"));
}

TEST(PluginChange, AFailedRunRecordsNoFingerprint) {
    AnalyzeProject project;
    write_sources(project);
    install(project);
    ASSERT_EQ(run(project, "r1").status, 0);

    // The new plug-in crashes on a changed file: the run fails, and what it analysed before the
    // crash does not make the new plug-in the one the stored facts came from.
    install(project, "qualify-calls b\n");
    // The added file makes the plug-in exit while it works on it, so r2 fails after the plug-in
    // was swapped.
    project.put("d.fx", "@exit 3\n");
    auto failed = run(project, "r2");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r2'"), "failed");
    // json_type gives NULL for a path that does not exist, which ifnull turns into "none"; a
    // stored JSON null would read "null" instead and fail here.
    EXPECT_EQ(project.query("SELECT ifnull(json_type(stats, '$.plugin_fingerprints'), 'none') FROM runs WHERE id = 'r2'"),
              "none");

    // With the crashing file gone r3 can finish. The last completed run is still r1, made with the
    // earlier plug-in, so nothing may be skipped.
    std::filesystem::remove(project.root() / "d.fx");
    auto next = run(project, "r3");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_THAT(next.out, Not(HasSubstr("incremental:")));
    const std::string after_incremental = facts(project);
    ASSERT_EQ(run(project, "r4", {"--no-incremental"}).status, 0);
    EXPECT_EQ(after_incremental, facts(project));
}

TEST(PluginChange, CodeThatCannotBeReadIsNeverVouchedFor) {
    AnalyzeProject project;
    write_sources(project);
    install(project);
    ASSERT_EQ(run(project, "r1").status, 0);
    // A directory where the manifest names a file: the host cannot tell what the code is.
    std::filesystem::create_directory(project.share("fixture") / "rules.txt");
    // Two runs, because the first must not record something that would let the second skip.
    for (const char* id : {"r2", "r3"}) {
        SCOPED_TRACE(id);
        auto again = run(project, id);
        ASSERT_EQ(again.status, 0) << again.err;
        // The expected text stops before the file's path, which depends on where the project lies.
        EXPECT_THAT(again.err, HasSubstr(std::string(kAnalysedAgain) + " plugin_id=fixture reason=fingerprint "
                                                                        "unavailable: plug-in code file "));
        EXPECT_THAT(again.out, Not(HasSubstr("incremental:")));
        EXPECT_EQ(project.query(std::string("SELECT ifnull(json_type(stats, '$.plugin_fingerprints'), 'none') FROM runs "
                                            "WHERE id = '") + id + "'"),
                  "none");
    }
}

TEST(PluginChange, AFullRunRecordsThePluginWithoutComparing) {
    AnalyzeProject project;
    write_sources(project);
    install(project);
    ASSERT_EQ(run(project, "r1").status, 0);
    install(project, "qualify-calls b\n");
    auto full = run(project, "r2", {"--no-incremental"});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_THAT(full.err, Not(HasSubstr(kAnalysedAgain)));
    // r1 recorded the earlier plug-in, so skipping here proves that r2 replaced that record with
    // the new one, even though it compared nothing.
    EXPECT_THAT(run(project, "r3").out, HasSubstr(kAllSkipped));
}

} // namespace
} // namespace quillmark::analyze::testing
