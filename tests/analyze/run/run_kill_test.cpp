// An analyze run killed with SIGKILL at a chosen point (a plug-in that stalls on a file or on its
// shutdown, a tracker that holds the emission before the commit, a git that holds the identity
// pass after it): the next plain run must leave the index exactly as the same history without the
// kill does, table by table, and so must the run after that.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "analyze/support/plugin_run_support.h"
#include "base/process/process.h"
#include "storage/sqlite/sqlite.h"
#include "support/fake_http_server.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

using Files = std::vector<std::pair<std::string, std::string>>;

// A module of the fixture language: functions calling each other and one unresolved name,
// imports of its neighbours, and a finding.
std::string module_text(const std::string& package, int index, int functions, const std::string& extra = "") {
    std::string text;
    for (int other : {index + 1, index + 2})
        if (other < 6) text += "import " + package + ".m" + std::to_string(other) + "\n";
    if (index == 0) text += "import " + std::string(package == "pa" ? "pb" : "pa") + ".m0\n";
    text += "finding warning NOTE look at " + package + std::to_string(index) + "\n";
    for (int f = 0; f < functions; ++f) {
        text += "def f" + std::to_string(f) + "\n";
        text += "call f" + std::to_string((f + 1) % functions) + "\n";
        if (f == 0) text += "call missing_name\n";
        if (f == 1 && index + 1 < 6) text += "call " + package + ".m" + std::to_string(index + 1) + ".f0\n";
    }
    return text + extra;
}

// Two packages of six modules, each package importing mostly itself, so that clustering finds
// subsystems; enough rows before the last module that several batches are committed by then.
Files project_files() {
    Files files;
    for (const char* package : {"pa", "pb"})
        for (int i = 0; i < 6; ++i)
            files.emplace_back(std::string(package) + "/m" + std::to_string(i) + ".fx",
                               module_text(package, i, i == 1 ? 40 : 8));
    files.emplace_back("pb/broken.fx", "import pb.m0\nthis line is not the fixture language\n");
    return files;
}

constexpr const char* kStallFile = "pb/m5.fx";

// Each table the graph lives in, as sorted rows of its lasting columns (run ids and times left
// out). Bindings are compared by what they bind; `sei_values` adds the identities themselves.
std::map<std::string, std::vector<std::string>> graph_tables(const AnalyzeProject& project, bool sei_values) {
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"entities",
         "SELECT id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, source_byte_start, "
         "source_byte_end, source_line_start, source_line_end, properties, content_hash, summary, tarnwick, "
         "first_seen_commit, last_seen_commit, signature FROM entities"},
        {"entity_tags", "SELECT entity_id, plugin_id, tag FROM entity_tags"},
        {"edges",
         "SELECT kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, confidence FROM "
         "edges"},
        {"findings",
         "SELECT id, tool, tool_version, rule_id, kind, severity, confidence, confidence_basis, entity_id, "
         "related_entities, message, evidence, properties, supports, supported_by, status, suppression_reason, "
         "brindlet_issue_id FROM findings"},
        {"unresolved_call_sites",
         "SELECT caller_entity_id, caller_content_hash, site_key, site_ordinal, source_file_id, source_byte_start, "
         "source_byte_end, callee_expr FROM entity_unresolved_call_sites"},
        {"sei_bindings", std::string("SELECT ") + (sei_values ? "sei, " : "") +
                             "current_locator, body_hash, signature, status FROM sei_bindings"},
        {"sei_lineage", "SELECT event, old_locator, new_locator FROM sei_lineage"},
        {"sei_prior_index", "SELECT locator, body_hash, signature FROM sei_prior_index"},
    };
    std::map<std::string, std::vector<std::string>> out;
    auto conn = storage::Connection::open(project.store() / "quillmark.db", storage::OpenMode::ReadOnly);
    if (!conn.ok()) {
        out["<open>"] = {conn.error().joined()};
        return out;
    }
    for (const auto& [name, sql] : tables) {
        std::vector<std::string>& rows = out[name];
        auto stmt = conn->prepare(sql);
        if (!stmt.ok()) {
            rows.push_back(stmt.error().joined());
            continue;
        }
        while (true) {
            auto step = stmt->step();
            if (!step.ok() || !*step) break;
            std::string row;
            for (int column = 0; column < stmt->column_count(); ++column) {
                auto text = stmt->column_opt_text(column);
                row += (text.ok() ? text->value_or("<null>") : "<?>") + "|";
            }
            rows.push_back(std::move(row));
        }
        std::sort(rows.begin(), rows.end());
    }
    return out;
}

// The rows of one table that only one side has, a few of each, for the failure message.
std::string difference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string text = std::to_string(expected.size()) + " rows expected, " + std::to_string(actual.size()) +
                       " found; missing " + std::to_string(missing.size()) + ", extra " + std::to_string(extra.size());
    for (std::size_t i = 0; i < missing.size() && i < 3; ++i) text += "\n  - " + missing[i];
    for (std::size_t i = 0; i < extra.size() && i < 3; ++i) text += "\n  + " + extra[i];
    return text;
}

void expect_same_graph(const std::map<std::string, std::vector<std::string>>& expected,
                       const std::map<std::string, std::vector<std::string>>& actual, const std::string& label) {
    for (const auto& [table, rows] : expected) {
        auto found = actual.find(table);
        ASSERT_NE(found, actual.end()) << label << ": " << table;
        EXPECT_TRUE(found->second == rows) << label << ": " << table << ": " << difference(rows, found->second);
    }
}

// The store copied aside and put back, so that the history without the kill and the one with it
// start from the same index.
void copy_store(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

bool wait_until(const std::function<bool()>& done) {
    // Only a guard against a hang: each stall is reached in well under a second.
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool exited(base::Child& child) {
    auto status = child.try_wait();
    return !status.ok() || status->has_value();
}

enum class Stall {
    PluginPhase,   // the plug-in never answers for the last module: its imports are never sent
    DeferredEdges, // every module answered, the plug-in's shutdown never is: its imports are with the writer
    BeforeCommit,  // clustering done and flushed, the tracker holds the run's finding emission
    IdentityPass,  // committed, the identity pass waits on git before it writes any binding
};

// Arms one stall for the next run and disarms it after the kill.
class StallPoint {
public:
    StallPoint(const AnalyzeProject& project, Stall stall) : m_project(project), m_stall(stall) {}
    ~StallPoint() { release(); }

    void arm() {
        switch (m_stall) {
        case Stall::PluginPhase:
            write_mode(std::string("record stall.log\nhang-on ") + kStallFile + "\n");
            return;
        case Stall::DeferredEdges: write_mode("record stall.log\nshutdown hang\n"); return;
        case Stall::BeforeCommit:
            m_tracker = std::make_unique<FakeHttpServer>([this](const RecordedRequest&) {
                m_entered = true;
                wait_until([this] { return m_released.load(); });
                return CannedReply{.status = 200, .body = "{}"};
            });
            m_project.put("quillmark.yaml", "integrations:\n  brindlet:\n    enabled: true\n    base_url: " +
                                                m_tracker->base_url() + "\n    emit_findings: true\n");
            return;
        case Stall::IdentityPass: {
            // The run calls git with options of its own before the command, so the command is
            // looked for anywhere in the arguments; every other call is the real git's.
            const fs::path git = m_project.bin() / "git";
            const fs::path mark = git_mark();
            quillmark::testing::write_file(
                git, "#!/bin/sh\ncase \" $* \" in *' rev-parse --is-inside-work-tree '*)\n  echo $$ > '" +
                         mark.string() + ".tmp'; mv '" + mark.string() + ".tmp' '" + mark.string() +
                         "'; exec sleep 600;;\nesac\nexec /usr/bin/git \"$@\"\n");
            ::chmod(git.c_str(), 0755);
            return;
        }
        }
    }

    bool reached() const {
        switch (m_stall) {
        case Stall::PluginPhase:
            return quillmark::testing::read_file(m_project.record_file("fixture").parent_path() / "stall.log")
                       .find("hang ") != std::string::npos;
        case Stall::DeferredEdges:
            return quillmark::testing::read_file(m_project.record_file("fixture").parent_path() / "stall.log")
                       .find("shutdown ") != std::string::npos;
        case Stall::BeforeCommit: return m_entered.load();
        case Stall::IdentityPass: return fs::exists(git_mark());
        }
        return false;
    }

    void release() {
        m_released = true;
        m_tracker.reset();
        write_mode("");
        fs::remove(m_project.root() / "quillmark.yaml");
        // A stalled plug-in or git outlives the killed run in a process group of its own.
        for (int pid : processes_running(m_project.bin() / "quillmark-plugin-fixture")) (void)::kill(pid, SIGKILL);
        if (fs::exists(git_mark())) (void)::kill(std::stoi(quillmark::testing::read_file(git_mark())), SIGKILL);
        fs::remove(git_mark());
        fs::remove(m_project.bin() / "git");
    }

private:
    fs::path git_mark() const { return m_project.bin() / "git.stalled"; }

    // Only the mode file: the killed run's plug-in may not have gone yet, and its executable
    // cannot be replaced while it runs.
    void write_mode(const std::string& lines) const {
        quillmark::testing::write_file(m_project.record_file("fixture").parent_path() / "fixture-mode",
                                       "contains\n" + lines);
    }

    const AnalyzeProject& m_project;
    Stall m_stall;
    std::unique_ptr<FakeHttpServer> m_tracker;
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_released{false};
};

struct KillCase {
    const char* name;
    bool after_completed_run; // a clean full run came first
    bool full;                // the killed run is --no-incremental, else plain
    // Applied before the killed run (and before the history without it), and after the kill;
    // the edits of an incremental run are what it rewrites.
    Files edit_before;
    Files edit_after;
    Stall stall;
};

Files edited_modules() {
    // Two changed modules, one of them the one the plug-in stalls on; the first has enough rows
    // for batches to be committed before the stall. Neither gains an entity: entities are kept
    // across runs, so one that only the killed run saw would stay whether or not it was killed.
    return {{"pa/m1.fx", "\n\n" + module_text("pa", 1, 40)}, {kStallFile, module_text("pb", 5, 8, "import pa.m3\n")}};
}

Files original_modules() {
    Files original;
    for (const auto& [path, content] : project_files())
        if (path == "pa/m1.fx" || path == kStallFile) original.emplace_back(path, content);
    return original;
}

TEST(AnalyzeKill, TheNextPlainRunGivesTheGraphOfTheHistoryWithoutTheKill) {
    const KillCase cases[] = {
        {"first run, killed in the plug-in phase", false, false, {}, {}, Stall::PluginPhase},
        {"full run, killed in the plug-in phase", true, true, {}, {}, Stall::PluginPhase},
        {"first run, killed with its imports at the writer", false, false, {}, {}, Stall::DeferredEdges},
        {"full run, killed with its imports at the writer", true, true, {}, {}, Stall::DeferredEdges},
        {"full run, killed before its commit", true, true, {}, {}, Stall::BeforeCommit},
        {"full run, killed in the identity pass", true, true, {}, {}, Stall::IdentityPass},
        {"first run, killed in the identity pass", false, false, {}, {}, Stall::IdentityPass},
        {"incremental run, killed in the plug-in phase", true, false, edited_modules(), {}, Stall::PluginPhase},
        {"incremental run, killed with its imports at the writer", true, false, edited_modules(), {},
         Stall::DeferredEdges},
        {"incremental run, killed before its commit", true, false, edited_modules(), {}, Stall::BeforeCommit},
        {"incremental run, killed in the identity pass", true, false, edited_modules(), {}, Stall::IdentityPass},
        // The files go back to what the last completed run saw: their stored hashes still match,
        // yet their rows are the killed run's.
        {"incremental run killed, then its edits undone", true, false, edited_modules(), original_modules(),
         Stall::PluginPhase},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeProject project;
        project.install_plugin("fixture");
        for (const auto& [path, content] : project_files()) project.put(path, content);
        const fs::path saved = project.root().parent_path() / "saved-store";
        if (c.after_completed_run) {
            auto first = project.analyze({"--no-incremental"});
            ASSERT_EQ(first.status, 0) << first.err;
            ASSERT_GE(project.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"), 2);
            ASSERT_GT(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'imports'"), 0);
        }
        for (const auto& [path, content] : c.edit_before) project.put(path, content);

        // The history without the kill.
        copy_store(project.store(), saved);
        for (const auto& [path, content] : c.edit_after) project.put(path, content);
        auto clean = project.analyze({});
        ASSERT_EQ(clean.status, 0) << clean.err;
        const auto expected = graph_tables(project, c.after_completed_run);
        ASSERT_GT(expected.at("edges").size(), 100u);
        for (const auto& [path, content] : c.edit_before) project.put(path, content);
        copy_store(saved, project.store());

        // The same history with a kill in it.
        {
            StallPoint stall(project, c.stall);
            stall.arm();
            auto child = base::spawn(project.analyze_spec(c.full ? std::vector<std::string>{"--no-incremental"}
                                                                 : std::vector<std::string>{}));
            ASSERT_TRUE(child.ok()) << child.error().joined();
            wait_until([&] { return stall.reached() || exited(*child); });
            EXPECT_TRUE(stall.reached()) << "the run ended before its stall";
            (void)::kill(child->pid(), SIGKILL);
            (void)child->wait();
        }
        for (const auto& [path, content] : c.edit_after) project.put(path, content);
        auto next = project.analyze({});
        ASSERT_EQ(next.status, 0) << next.err;
        expect_same_graph(expected, graph_tables(project, c.after_completed_run), "the run after the kill");
        auto again = project.analyze({});
        ASSERT_EQ(again.status, 0) << again.err;
        expect_same_graph(expected, graph_tables(project, c.after_completed_run), "the run after that");
    }
}

} // namespace
} // namespace quillmark::analyze::testing
