// A tool that answers about one entity must not read the whole index to do it: every statement
// such a call runs is planned, against the planner statistics of a 17,000-file index, and a plan
// that scans a table of the index, or builds a Bloom filter or an automatic index over one (both
// read the whole table first), fails the test.
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/server.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"
#include "storage/support/statement_texts.h"

namespace quillmark::mcp::testing {
namespace {

using base::Json;

// sqlite_stat1 as analyze left it over the pyenv tree (323,318 entities, 866,382 edges).
constexpr std::string_view kLargeIndexStatistics = R"SQL(
ANALYZE;
DELETE FROM sqlite_stat1;
INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES
 ('edges', 'edges', '590976 2001 2 1'),
 ('edges', 'ix_edges_from_kind', '1095996 1 1'),
 ('edges', 'ix_edges_kind', '787968 2001'),
 ('edges', 'ix_edges_kind_confidence', '1005024 2001 2001'),
 ('edges', 'ix_edges_to_kind', '765600 154 154'),
 ('entities', 'ix_entities_briefing_blocked', '12580 2001'),
 ('entities', 'ix_entities_content_hash', '471500 2'),
 ('entities', 'ix_entities_kind', '361820 2001'),
 ('entities', 'ix_entities_last_seen_commit', '336226 2001'),
 ('entities', 'ix_entities_parent', '3390464 2'),
 ('entities', 'ix_entities_plugin_kind', '406560 2001 2001'),
 ('entities', 'ix_entities_source_file', '3829760 77'),
 ('entities', 'ix_entities_source_file_path', '891586 41'),
 ('entities', 'sqlite_autoindex_entities_1', '722400 1'),
 ('entity_tags', 'ix_entity_tags_plugin_tag', '68688 2001 1001'),
 ('entity_tags', 'ix_entity_tags_tag', '54128 1001'),
 ('entity_tags', 'sqlite_autoindex_entity_tags_1', '77280 1 1 1'),
 ('entity_unresolved_call_sites', 'ix_unresolved_call_sites_caller', '187488 4'),
 ('entity_unresolved_call_sites', 'ix_unresolved_call_sites_expr', '82212 2'),
 ('entity_unresolved_call_sites', 'sqlite_autoindex_entity_unresolved_call_sites_1', '172368 4 4 1'),
 ('findings', 'ix_findings_entity', '1176 10'),
 ('findings', 'ix_findings_rule', '1176 392'),
 ('findings', 'ix_findings_run', '1176 1176'),
 ('findings', 'ix_findings_status', '1176 1176'),
 ('findings', 'ix_findings_tool_rule', '1176 1176 392'),
 ('findings', 'sqlite_autoindex_findings_1', '1176 1'),
 ('sei_bindings', 'sqlite_autoindex_sei_bindings_1', '185858 1'),
 ('sei_bindings', 'ux_sei_alive_locator', '697632 1'),
 ('sei_lineage', 'ix_sei_lineage_sei', '311466 1'),
 ('sei_prior_index', 'sqlite_autoindex_sei_prior_index_1', '704340 1');
)SQL";

// Tables whose size does not follow the project's: read whole, they cost the same at any size.
const std::set<std::string> kSmallTables = {"runs", "schema_migrations", "guidance_sheets"};

constexpr std::string_view kModule = "py:module:pkg.mod";
constexpr std::string_view kClass = "py:class:pkg.mod.C";
constexpr std::string_view kMethod = "py:method:pkg.mod.C.run";
constexpr std::string_view kFunction = "py:function:pkg.mod.main";
constexpr std::string_view kOther = "py:module:pkg.other";
constexpr std::string_view kSubsystem = "core:subsystem:aaaaaaaaaaaa";

// Statements read whole by design, each with why it stays:
// - the unresolved call sites a name may reach are searched by a scan until the connection has
//   derived its table of their last names, and that table is filled from one; both are paid once
//   per connection while the index stands still.
const std::vector<std::string_view> kWholeByDesign = {
    "FROM entity_unresolved_call_sites u NOT INDEXED",
    "SELECT DISTINCT callee_expr FROM entity_unresolved_call_sites",
};

bool whole_by_design(const std::string& sql) {
    return std::any_of(kWholeByDesign.begin(), kWholeByDesign.end(),
                       [&](std::string_view part) { return sql.find(part) != std::string::npos; });
}

// A question about the whole index that ends at its first row: an EXISTS probe, or the first key
// of an index read in its own order.
bool ends_at_first_row(const std::string& sql, const std::vector<std::string>& plan) {
    if (sql.starts_with("SELECT EXISTS(")) return true;
    if (!sql.ends_with("LIMIT 1")) return false;
    return std::none_of(plan.begin(), plan.end(),
                        [](const std::string& line) { return line.find("TEMP B-TREE") != std::string::npos; });
}

bool reads_rows(const std::string& sql) {
    for (std::string_view head : {"SELECT", "WITH", "select", "with"})
        if (sql.starts_with(head)) return true;
    return false;
}

// The plan lines of `sql` that read a whole table of the index.
std::vector<std::string> whole_table_reads(storage::Connection& conn, const std::string& sql) {
    auto plan = conn.prepare("EXPLAIN QUERY PLAN " + sql);
    if (!plan.ok()) return {"cannot plan: " + sql};
    std::set<std::string> derived; // common table expressions and subqueries, named in the plan
    std::vector<std::string> lines;
    while (plan.value().step().value()) lines.push_back(plan.value().column_text(3).value());
    if (ends_at_first_row(sql, lines)) return {};
    std::vector<std::string> out;
    for (const std::string& detail : lines) {
        for (std::string_view mark : {"MATERIALIZE ", "CO-ROUTINE "})
            if (detail.starts_with(mark)) derived.insert(detail.substr(mark.size()));
        if (detail.find("BLOOM FILTER") != std::string::npos || detail.find("AUTOMATIC") != std::string::npos) {
            out.push_back(detail);
            continue;
        }
        if (!detail.starts_with("SCAN ")) continue;
        const std::string name = detail.substr(5, detail.find(' ', 5) - 5);
        // A connection's own temporary tables hold what it derived itself, read by their keys
        // or, for their bookkeeping, one row.
        if (name == "CONSTANT" || name.starts_with("(") || name.starts_with("temp.") || name.starts_with("sqlite_") || derived.contains(name) || kSmallTables.contains(name))
            continue;
        if (detail.find("VIRTUAL TABLE INDEX") != std::string::npos) continue;
        out.push_back(detail);
    }
    return out;
}

struct PointPlans : ::testing::Test {
    storage::testing::QueryIndex index;
    McpServer server{index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 1).value()};

    void SetUp() override {
        index.run("run-1");
        index.entity({.id = "core:file:pkg/mod.py", .kind = "file", .plugin = "core", .path = "pkg/mod.py"});
        const auto in_file = [](std::string_view id, std::string_view kind, std::int64_t start, std::int64_t end) {
            return storage::testing::Entity{.id = std::string(id), .kind = std::string(kind), .plugin = "py",
                                            .source_file_id = "core:file:pkg/mod.py", .path = "pkg/mod.py",
                                            .line_start = start, .line_end = end,
                                            .content_hash = "hash of " + std::string(id)};
        };
        index.entities({in_file(kModule, "module", 0, 40), in_file(kClass, "class", 2, 20),
                        in_file(kMethod, "method", 3, 10), in_file(kFunction, "function", 22, 30),
                        {.id = std::string(kOther), .kind = "module", .plugin = "py"},
                        {.id = std::string(kSubsystem), .kind = "subsystem", .plugin = "core"}});
        index.edges({{.kind = "contains", .from = std::string(kModule), .to = std::string(kClass)},
                     {.kind = "contains", .from = std::string(kClass), .to = std::string(kMethod)},
                     {.kind = "contains", .from = std::string(kModule), .to = std::string(kFunction)},
                     {.kind = "calls", .from = std::string(kFunction), .to = std::string(kMethod), .start = 5,
                      .end = 9, .source_file_id = "core:file:pkg/mod.py"},
                     {.kind = "imports", .from = std::string(kModule), .to = std::string(kOther)},
                     {.kind = "references", .from = std::string(kMethod), .to = std::string(kOther)},
                     {.kind = "inherits_from", .from = std::string(kClass), .to = std::string(kOther)},
                     {.kind = "in_subsystem", .from = std::string(kModule), .to = std::string(kSubsystem)}});
        index.finding({.id = "core:finding:1", .run_id = "run-1", .entity_id = std::string(kMethod)});
        index.sql(std::string(kLargeIndexStatistics));
        std::filesystem::create_directories(index.dir() / "pkg");
        std::ofstream(index.dir() / "pkg" / "mod.py") << std::string(40, '\n');
    }

    // The plan lines that read a whole table, over every statement `tool` ran for `arguments`.
    // The pool holds one connection, so the log set on it sees every statement of the call.
    std::vector<std::string> scans_of(const std::string& tool, const Json& arguments) {
        std::unique_ptr<storage::testing::StatementTexts> log;
        {
            auto conn = server.pool.get().value();
            log = std::make_unique<storage::testing::StatementTexts>(*conn);
        }
        const Json params{{"name", tool}, {"arguments", arguments}};
        const Json answer = dispatch_tool_call(server, 1, &params, {});
        EXPECT_TRUE(answer.contains("result")) << tool << " " << answer.dump();
        if (answer.contains("result")) {
            const Json envelope = base::parse_json(answer["result"]["content"][0]["text"].get<std::string>()).value();
            EXPECT_EQ(envelope.at("ok"), true) << tool << " " << envelope.dump();
        }
        auto conn = server.pool.get().value();
        const std::vector<std::string> texts = log->texts();
        log.reset();
        EXPECT_FALSE(texts.empty()) << tool;
        std::vector<std::string> out;
        for (const std::string& sql : texts) {
            if (!reads_rows(sql) || whole_by_design(sql)) continue;
            for (std::string& line : whole_table_reads(*conn, sql)) out.push_back(line + "  <-  " + sql);
        }
        return out;
    }
};

TEST_F(PointPlans, NoOneEntityToolReadsAWholeTable) {
    const std::vector<std::pair<std::string, Json>> calls = {
        {"entity_at", {{"file", "pkg/mod.py"}, {"line", 5}}},
        {"entity_callers_list", {{"id", kMethod}}},
        {"entity_execution_path_list", {{"id", kFunction}, {"max_depth", 5}}},
        {"entity_neighborhood_get", {{"id", kMethod}}},
        {"entity_neighborhood_get", {{"id", kModule}}},
        {"subsystem_member_list", {{"id", kSubsystem}}},
        {"entity_subsystem_get", {{"id", kMethod}}},
        {"entity_summary_preview_cost_get", {{"id", kMethod}}},
        {"entity_source_get", {{"id", kMethod}}},
        {"entity_call_site_list", {{"id", kMethod}, {"role", "callee"}}},
        {"entity_call_site_list", {{"id", kFunction}, {"role", "caller"}}},
        {"entity_orientation_pack_get", {{"entity", kMethod}}},
        {"entity_guidance_list", {{"id", kMethod}}},
        {"entity_finding_list", {{"id", kMethod}}},
        {"entity_tarnwick_get", {{"id", kMethod}}},
        {"entity_test_caller_list", {{"id", kMethod}}},
        {"entity_resolve", {{"identifiers", {kMethod}}}},
        {"entity_relation_list", {{"id", kClass}, {"direction", "both"}}},
    };
    for (const auto& [tool, arguments] : calls) {
        for (const std::string& scan : scans_of(tool, arguments)) ADD_FAILURE() << tool << ": " << scan;
    }
}

} // namespace
} // namespace quillmark::mcp::testing
