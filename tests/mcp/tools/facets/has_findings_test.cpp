// The has-findings filter over a pass of taint-fact rows, against a fake tracker that counts
// how often each file is asked for.
#include "mcp/tools/facets/has_findings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "mcp/tools/facets/fake_tracker.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::facets {
namespace {

namespace fs = std::filesystem;
using federation::brindlet::TarnwickFinding;
using storage::tarnwick_taint::TaintFactRow;

using testing::FakeTracker;
using testing::named;

// The second member is the same for all rows, so a verdict can differ only through the entity id
// and the path.
TaintFactRow row(std::string entity_id, std::optional<std::string> source_file_path) {
    return TaintFactRow{std::move(entity_id), "{}", std::move(source_file_path), std::nullopt};
}

class RowHasFindings : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "project");
        // The directory must exist before canonical can resolve it. The resolved form matters
        // because one test builds an absolute row path from it, which has to be recognised as
        // lying under the root.
        m_root = fs::canonical(m_dir / "project");
        m_tracker.files["src/a.py"] = {named("a.f"), named("a.g")};
        m_tracker.files["src/b.py"] = {named("b.h")};
        m_tracker.failing_path = "src/down.py";
    }

    // The entity ids of the rows that pass, in order, over one pass with a fresh memo.
    std::string pass(const std::vector<TaintFactRow>& rows, const std::unordered_set<std::string>* local,
                     const federation::brindlet::BrindletApi* tracker, bool& failed) {
        // Lives for one call, so answers are shared between the rows of a pass but not between
        // passes.
        TarnwickFileFindingsMemo memo;
        std::string kept;
        for (const auto& r : rows) {
            // The flag is handed through by reference and not reset here, so one failing row
            // leaves it set for the whole pass.
            if (!row_has_findings(r, local, tracker, m_root, memo, failed)) continue;
            if (!kept.empty()) kept += ' ';
            kept += r.entity_id;
        }
        return kept;
    }

    quillmark::testing::TempDir m_dir;
    fs::path m_root;
    FakeTracker m_tracker;
};

TEST_F(RowHasFindings, AsksEachFileOnceAndKeepsEntitiesTheTrackerNames) {
    // Three spellings, plain, with "./" and absolute, lead to src/a.py. a.unnamed lies in a file
    // with findings that do not name it, src/c.py has none, and the last id lacks the third part
    // that would hold a name.
    const std::vector<TaintFactRow> rows = {
        row("py:function:a.f", "src/a.py"),
        row("py:function:a.unnamed", "src/a.py"),
        row("py:function:a.g", "src/./a.py"),
        row("py:function:a.f", m_root.native() + "/src/a.py"),
        row("py:function:b.h", "src/b.py"),
        row("py:function:c.k", "src/c.py"),
        row("py:function:no_path", std::nullopt),
        row("py:function:outside", "../elsewhere.py"),
        row("py:function", "src/a.py"),
    };
    bool failed = false;
    // Four of the nine rows stay. a.f appears twice because rows are judged one by one and
    // duplicates are not merged.
    EXPECT_EQ(pass(rows, nullptr, &m_tracker, failed), "py:function:a.f py:function:a.g py:function:a.f py:function:b.h");
    EXPECT_FALSE(failed);
    // Normalised paths share one entry; paths that do not normalise are never asked.
    const std::map<std::string, int> expected = {{"src/a.py", 1}, {"src/b.py", 1}, {"src/c.py", 1}};
    EXPECT_EQ(m_tracker.asked, expected);

    // A new pass asks again.
    pass(rows, nullptr, &m_tracker, failed);
    EXPECT_EQ(m_tracker.asked["src/a.py"], 2);
}

TEST_F(RowHasFindings, AFailingFileDropsItsRowsAndSetsTheFlagWhileOthersAnswer) {
    const std::vector<TaintFactRow> rows = {
        row("py:function:d.x", "src/down.py"),
        row("py:function:a.f", "src/a.py"),
        row("py:function:d.y", "src/down.py"),
        row("py:function:b.h", "src/b.py"),
    };
    bool failed = false;
    EXPECT_EQ(pass(rows, nullptr, &m_tracker, failed), "py:function:a.f py:function:b.h");
    EXPECT_TRUE(failed);
    // Two rows lie in the failing file and it was asked for once, so a failure is remembered in
    // the memo just as an answer is.
    EXPECT_EQ(m_tracker.asked["src/down.py"], 1);

    // The flag is set again by every row of the failed file, even after the caller cleared it.
    TarnwickFileFindingsMemo memo;
    // Cleared between the two calls, so the second can only be true because the remembered failure
    // reports itself again.
    bool flag = false;
    EXPECT_FALSE(row_has_findings(rows[0], nullptr, &m_tracker, m_root, memo, flag));
    flag = false;
    EXPECT_FALSE(row_has_findings(rows[2], nullptr, &m_tracker, m_root, memo, flag));
    EXPECT_TRUE(flag);
    // One request from the pass above and one from the new memo: the second row of this memo did
    // not ask again.
    EXPECT_EQ(m_tracker.asked["src/down.py"], 2);
}

TEST_F(RowHasFindings, KnownEntitiesPassWithoutTheTracker) {
    // The second entity lies in the failing file on purpose: since it is known locally, it passes
    // without a request, and the failure does not come to light.
    const std::unordered_set<std::string> local = {"py:function:known", "py:function:down"};
    const std::vector<TaintFactRow> rows = {
        row("py:function:known", std::nullopt),
        row("py:function:down", "src/down.py"),
        row("py:function:a.f", "src/a.py"),
        row("py:function:other", std::nullopt),
    };
    bool failed = false;
    EXPECT_EQ(pass(rows, &local, &m_tracker, failed), "py:function:known py:function:down py:function:a.f");
    EXPECT_FALSE(failed);
    EXPECT_EQ(m_tracker.asked.count("src/down.py"), 0u);

    // Without a tracker only the known entities stay.
    EXPECT_EQ(pass(rows, &local, nullptr, failed), "py:function:known py:function:down");
    // An empty set is given here, not a null pointer. With nothing known and no tracker to ask no
    // row passes, and that does not count as a failure.
    const std::unordered_set<std::string> none;
    EXPECT_EQ(pass(rows, &none, nullptr, failed), "");
    EXPECT_FALSE(failed);
}

TEST_F(RowHasFindings, AnUnusableRootDropsRowsWithoutAskingOrFlagging) {
    TarnwickFileFindingsMemo memo;
    bool failed = false;
    // The root does not exist, so no path can be normalised against it. The row is dropped before
    // the tracker is reached, and the flag, which reports tracker failures, stays clear.
    EXPECT_FALSE(row_has_findings(row("py:function:a.f", "src/a.py"), nullptr, &m_tracker, m_dir / "absent", memo,
                                  failed));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(m_tracker.asked.empty());
}

} // namespace
} // namespace quillmark::mcp::tools::facets
