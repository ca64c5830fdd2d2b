// Code that a history renames, moves or deletes leaves the answers: after each kind of change,
// committed and followed by a plain run, the graph is the one a clean full run of the same tree
// builds (every graph table, run ids, times and commit stamps left out), the index reads fresh,
// entity_at and entity_find answer the current names only, no stored vector outlives its entity,
// and the identities of what went keep their lineage.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "storage/embeddings/embeddings.h"
#include "support/git_repo.h"
#include "support/graph_rows.h"
#include "support/python_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;
namespace fs = std::filesystem;

std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void put(const AnalyzeProject& project, const std::string& path, const std::string& text) { project.put(path, text); }

struct Change {
    std::string name;
    std::function<void(const AnalyzeProject&)> apply;
    std::string gone;           // a qualified name the change takes away
    std::string current;        // one it brings or keeps
    std::string file;           // where `current` is defined, and its line
    int line;
    // The files the plain run skips as unchanged: not those that lean on a gone file or name
    // what a changed file no longer declares, and no others.
    std::int64_t skipped;
};

TEST(VanishedCode, EveryChangeOfAHistoryLeavesTheCleanGraph) {
    AnalyzeProject project;
    install_python_plugin(project);
    put(project, "pkg/__init__.py", "");
    put(project, "other/__init__.py", "");
    put(project, "pkg/util.py", "def helper():\n    return 1\n\ndef spare():\n    return 2\n");
    put(project, "pkg/user.py",
        "from pkg.util import helper\nfrom pkg.mod import inner\n\ndef use():\n    return helper() + inner()\n");
    put(project, "pkg/mod/__init__.py", "def inner():\n    return 3\n");
    put(project, "pkg/old.py", "def legacy():\n    return 4\n");
    put(project, "pkg/repl.py", "def first():\n    return 5\n");
    // Unchanged through the history: its call resolves until the callee is replaced away.
    put(project, "pkg/caller.py", "from pkg import repl\n\ndef call():\n    return repl.first()\n");
    put(project, "pkg/gone.py", "def doomed():\n    return 6\n");
    // A package whose names come partly from a star import: once its source goes, nothing is
    // resolved through the package any more, in the files that import below it too.
    put(project, "lib/__init__.py", "from .extra import *\n");
    put(project, "lib/extra.py", "def unused():\n    return 0\n");
    put(project, "lib/helpers.py", "def fmt():\n    return 1\n");
    put(project, "lib/caller.py", "from . import helpers\n\ndef run():\n    return helpers.fmt()\n");
    git_commit_all(project.root());
    auto first = project.analyze({});
    ASSERT_EQ(first.status, 0) << first.err;
    // A vector for every entity the semantic pass embeds (those with a content hash): none
    // outlives its entity.
    const fs::path sidecar = project.store() / "embeddings.db";
    {
        auto conn = storage::embeddings::open_embeddings_db_at(sidecar);
        ASSERT_TRUE(conn.ok()) << conn.error().joined();
        for (const std::string& id : rows_of(project.query(
                 "SELECT group_concat(id, char(10)) FROM entities WHERE content_hash IS NOT NULL")))
            ASSERT_TRUE(storage::embeddings::upsert_embedding(*conn, id, "h", "m", std::vector<float>{1.0f}, 1, 0.0,
                                                              "2026-01-01T00:00:00.000Z")
                            .ok());
    }

    const auto mv = [](std::string from, std::string to) {
        return [from, to](const AnalyzeProject& p) { git_in(p.root(), {"mv", from, to}); };
    };
    const std::vector<Change> changes = {
        {"rename in place, with its caller",
         [](const AnalyzeProject& p) {
             put(p, "pkg/util.py", "def assist():\n    return 1\n\ndef spare():\n    return 2\n");
             put(p, "pkg/user.py",
                 "from pkg.util import assist\nfrom pkg.mod import inner\n\ndef use():\n    return assist() + inner()\n");
         },
         "pkg.util.helper", "pkg.util.assist", "pkg/util.py", 1, 11},
        {"git mv to another package", mv("pkg/old.py", "other/old.py"), "pkg.old.legacy", "other.old.legacy",
         "other/old.py", 1, 12},
        {"delete", [](const AnalyzeProject& p) { git_in(p.root(), {"rm", "-q", "pkg/gone.py"}); }, "pkg.gone.doomed",
         "pkg.util.spare", "pkg/util.py", 4, 12},
        {"replaced by another file of the same name, its caller left as it was",
         [](const AnalyzeProject& p) { put(p, "pkg/repl.py", "class Second:\n    def method(self):\n        return 7\n"); },
         "pkg.repl.first", "pkg.repl.Second", "pkg/repl.py", 1, 10},
        {"a definition removed from a file that stays",
         [](const AnalyzeProject& p) { put(p, "pkg/util.py", "def assist():\n    return 1\n"); }, "pkg.util.spare",
         "pkg.util.assist", "pkg/util.py", 1, 11},
        {"package turned into a module", mv("pkg/mod/__init__.py", "pkg/mod.py"), "", "pkg.mod.inner", "pkg/mod.py",
         1, 10},
        {"and back", mv("pkg/mod.py", "pkg/mod/__init__.py"), "", "pkg.mod.inner", "pkg/mod/__init__.py", 1, 10},
        {"moved, its importer left as it was", mv("pkg/util.py", "other/util.py"), "pkg.util.assist",
         "other.util.assist", "other/util.py", 1, 10},
        {"deleted, its caller left as it was",
         [](const AnalyzeProject& p) { git_in(p.root(), {"rm", "-q", "-r", "pkg/mod"}); }, "pkg.mod.inner",
         "pkg.user.use", "pkg/user.py", 4, 10},
        {"a module its package star-imports deleted, the package's importers left as they were",
         [](const AnalyzeProject& p) { git_in(p.root(), {"rm", "-q", "lib/extra.py"}); }, "lib.extra.unused",
         "lib.caller.run", "lib/caller.py", 3, 8},
    };
    std::int64_t orphaned_before = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(project);
        git_in(project.root(), {"add", "-A"});
        git_in(project.root(), {"commit", "-q", "-m", change.name});
        auto plain = project.analyze({});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(project.count("SELECT json_extract(stats, '$.skipped_files') FROM runs ORDER BY started_at DESC, "
                                "rowid DESC LIMIT 1"),
                  change.skipped);

        {
            auto conn = storage::embeddings::open_existing_embeddings_db(sidecar);
            ASSERT_TRUE(conn.ok()) << conn.error().joined();
            const auto present = rows_of(project.query("SELECT group_concat(id, char(10)) FROM entities"));
            auto visited = storage::embeddings::visit_embeddings_for_model(
                *conn, "m", 1000, [&](const storage::embeddings::EmbeddingRowView& row) -> storage::Result<void> {
                    EXPECT_EQ(std::count(present.begin(), present.end(), row.entity_id), 1) << row.entity_id;
                    return base::ok();
                });
            ASSERT_TRUE(visited.ok()) << visited.error().joined();
        }

        const auto stored = graph_rows(project);
        const auto clean = clean_graph_rows(project);
        for (std::size_t t = 0; t < clean.size(); ++t) EXPECT_EQ(stored[t], clean[t]) << kGraphTables[t].name;

        const auto answers = serve_tool_envelopes(project.root(), {
            {"index_diff_get", Json::object()},
            {"entity_at", {{"file", change.file}, {"line", change.line}}},
            {"entity_find", {{"pattern", change.gone.empty() ? change.current : change.gone}}},
        });
        EXPECT_EQ(answers[0].at("result").at("overall"), "fresh") << answers[0];
        EXPECT_EQ(answers[1].at("result").at("entity").at("name"), change.current) << answers[1];
        EXPECT_TRUE(answers[1].at("result").at("entity").at("sei").is_string()) << answers[1];
        std::vector<std::string> found;
        for (const auto& row : answers[2].at("result").at("entities")) found.push_back(row.at("name").get<std::string>());
        if (!change.gone.empty()) {
            EXPECT_EQ(std::count(found.begin(), found.end(), change.gone), 0) << answers[2];
        } else {
            EXPECT_EQ(std::count(found.begin(), found.end(), change.current), 1) << answers[2];
        }

        // What went keeps its identity's history: born, and orphaned last; nothing alive names it.
        const std::int64_t orphaned = project.count("SELECT count(*) FROM sei_bindings WHERE status = 'orphaned'");
        const std::int64_t orphaned_now = orphaned - orphaned_before;
        orphaned_before = orphaned;
        EXPECT_EQ(project.count("SELECT count(*) FROM sei_bindings b WHERE b.status = 'orphaned' AND ((SELECT event "
                                "FROM sei_lineage l WHERE l.sei = b.sei ORDER BY id LIMIT 1) IS NOT 'born' OR "
                                "(SELECT event FROM sei_lineage l WHERE l.sei = b.sei ORDER BY id DESC LIMIT 1) IS NOT "
                                "'orphaned')"),
                  0);
        EXPECT_EQ(project.count("SELECT count(*) FROM sei_bindings b WHERE status = 'alive' AND NOT EXISTS (SELECT 1 "
                                "FROM entities e WHERE e.id = b.current_locator)"),
                  0);
        // The name that went is in its identity's lineage: carried to the new place (a move), or
        // orphaned with its deletion fact.
        if (!change.gone.empty()) {
            const std::string old_locator = "LIKE '%:" + change.gone + "'";
            const std::int64_t deleted = project.count(
                "SELECT count(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED' AND entity_id " + old_locator);
            const std::int64_t carried = project.count(
                "SELECT count(*) FROM sei_lineage WHERE event IN ('moved', 'locator_changed') AND old_locator " +
                old_locator);
            const std::int64_t orphaned_rows = project.count(
                "SELECT count(*) FROM sei_lineage WHERE event = 'orphaned' AND old_locator " + old_locator);
            EXPECT_EQ(deleted, orphaned_rows);
            EXPECT_EQ(deleted + carried, 1);
            // A committed move carries its module and file along; anything else orphans something.
            if (carried == 0) {
                EXPECT_GT(orphaned_now, 0);
            } else {
                EXPECT_EQ(orphaned_now, 0);
            }
        }
    }
}

} // namespace
} // namespace quillmark::testing
