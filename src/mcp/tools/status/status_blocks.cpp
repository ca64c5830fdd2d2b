/*
 * Builds blocks of the status answer from SQL queries on the index and from the session's server
 * record, configuration and port file. Inner readers pass errors up as results; the outer query
 * functions turn them into a logged warning, a raised flag and a fallback value. Overloads without
 * the flag serve callers that need just the value. The tracker and LLM blocks copy what the
 * session record holds, while the read API's own endpoint is resolved anew on each call.
 */
#include "mcp/tools/status/status_blocks.h"

#include <sqlite3.h>

#include "base/log/log.h"
#include "config/mcp_config/env_value.h"
#include "config/ports/port_file.h"
#include "config/store/store_paths.h"
#include "mcp/tools/status/status_event.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// latest_run_json reads these columns by position, so adding or moving one means changing both
// places. The newest start wins whatever the run's status, so a run still in progress can be the
// one returned.
constexpr std::string_view kLatestRunSql =
    "SELECT id, status, started_at, completed_at, owner_pid, heartbeat_at, analyzed_at_commit FROM runs ORDER BY "
    "started_at DESC LIMIT 1";
// Sorting by plug-in keeps the array's order steady between calls. An empty entities table gives
// no groups, hence an empty array and no error.
constexpr std::string_view kPluginCountSql =
    "SELECT plugin_id, COUNT(*) FROM entities GROUP BY plugin_id ORDER BY plugin_id";

void warn_with_error(std::string_view message, const base::Error& error) {
    base::log::warn(tools::status::kStatusEventTarget, message, {{"error", error.message()}});
}

// SQLITE_DONE is the code because the statement ended normally and merely had no row to give.
base::Error no_row_error() { return storage::sqlite_error(SQLITE_DONE, SQLITE_DONE, "query returned no rows"); }

base::Result<Json> read_latest_run(storage::Connection& conn) {
    storage::CachedStatement statement = QM_TRY(conn.prepare_cached(kLatestRunSql));
    // An index without runs is a normal state: it gives null as a success, so no warning is logged
    // and the failed flag stays as it was.
    if (!QM_TRY(statement->step())) return Json(nullptr);
    return latest_run_json(*statement);
}

// The rows come back whole or not at all: if the third step fails, the two rows already gathered
// are dropped and the error is returned, so a partial list is never taken for the full one.
base::Result<Json> read_plugin_rows(storage::Statement& statement) {
    Json rows = Json::array();
    while (QM_TRY(statement.step())) {
        std::string plugin_id = QM_TRY(statement.column_text(0));
        std::int64_t count = QM_TRY(statement.column_int64(1));
        rows.push_back(Json{{"entity_count", count}, {"plugin_id", std::move(plugin_id)}});
    }
    return rows;
}

} // namespace

// Reads the first column of the first row and ignores further rows. A COUNT(*) query gives one row
// even over an empty table, so the no-row error concerns other kinds of statement.
base::Result<std::int64_t> read_single_integer(storage::Connection& conn, std::string_view sql) {
    storage::CachedStatement statement = QM_TRY(conn.prepare_cached(sql));
    if (!QM_TRY(statement->step())) return no_row_error();
    return statement->column_int64(0);
}

// The statement must already stand on a row with the columns of kLatestRunSql in that order. The
// first three use the plain text reader; the last four may be NULL and go through the optional
// readers.
base::Result<Json> latest_run_json(const storage::Statement& row) {
    Json out = Json::object();
    out["id"] = QM_TRY(row.column_text(0));
    out["status"] = QM_TRY(row.column_text(1));
    out["started_at"] = QM_TRY(row.column_text(2));
    out["completed_at"] = base::optional_json(QM_TRY(row.column_opt_text(3)));
    out["owner_pid"] = base::optional_json(QM_TRY(row.column_opt_int64(4)));
    out["heartbeat_at"] = base::optional_json(QM_TRY(row.column_opt_text(5)));
    out["analyzed_at_commit"] = base::optional_json(QM_TRY(row.column_opt_text(6)));
    return out;
}

// A null result can mean no runs or a failed query, and the flag tells them apart. It is raised
// here but never lowered, so a caller sets it to false once and can pass it through several
// queries.
Json query_latest_run(storage::Connection& conn, bool& failed) {
    auto latest = read_latest_run(conn);
    if (latest.ok()) return std::move(latest).value();
    warn_with_error("project_status latest-run query failed", latest.error());
    failed = true;
    return Json(nullptr);
}

Json count_entities_by_plugin(storage::Connection& conn, bool& failed) {
    auto statement = conn.prepare_cached(kPluginCountSql);
    // Preparing and stepping are reported under separate messages, so the log shows whether the
    // SQL was rejected or reading the rows broke off. Both end in an empty array.
    if (!statement.ok()) {
        warn_with_error("project_status plugin-count prepare failed", statement.error());
        failed = true;
        return Json::array();
    }
    auto rows = read_plugin_rows(**statement);
    if (rows.ok()) return std::move(rows).value();
    warn_with_error("project_status plugin-count query failed", rows.error());
    failed = true;
    return Json::array();
}

// The returned 0 stands for a real zero as well as a failure, so a caller that keeps the number
// must look at the flag.
std::int64_t count_query_or_zero(storage::Connection& conn, std::string_view sql, bool& failed) {
    auto count = read_single_integer(conn, sql);
    if (count.ok()) return *count;
    warn_with_error("project_status count query failed; reporting 0", count.error());
    failed = true;
    return 0;
}

Json query_latest_run(storage::Connection& conn) {
    bool failed = false;
    return query_latest_run(conn, failed);
}

Json count_entities_by_plugin(storage::Connection& conn) {
    bool failed = false;
    return count_entities_by_plugin(conn, failed);
}

std::int64_t count_query_or_zero(storage::Connection& conn, std::string_view sql) {
    bool failed = false;
    return count_query_or_zero(conn, sql, failed);
}

Json tracker_endpoint_block(const McpServer& server) {
    if (!server.status) return Json(nullptr);
    const federation::brindlet::BrindletEndpoint& tracker = server.status->brindlet;
    return Json{{"configured_url", tracker.configured_url},
                {"enabled", tracker.enabled},
                {"resolution_source", tracker.resolution_source},
                {"resolved_url", base::optional_json(tracker.resolved_url)}};
}

OwnEndpoint resolve_own_endpoint(const std::filesystem::path& project_root) {
    if (auto url = config::env_trimmed_text("KEST_QUILLMARK_URL")) return {std::move(url), "env:KEST_QUILLMARK_URL"};
    if (auto url = config::store::sibling_url(project_root, "quillmark")) return {std::move(url), "kest.toml"};
    // The read API publishes its port here while serve runs; the label names the default
    // place whatever store directory kest.toml chose.
    const std::filesystem::path port_file = config::store::resolve_store_dir(project_root) / "ephemeral.port";
    if (auto port = config::read_port_file_at(port_file)) {
        return {"http://127.0.0.1:" + std::to_string(*port), ".kest/quillmark/ephemeral.port"};
    }
    // Finding no endpoint is an ordinary answer, shown as source "none" with no URL.
    return {std::nullopt, "none"};
}

// Resolving at call time lets a port file written after the session began show up in the next
// answer.
Json own_endpoint_block(const McpServer& server) {
    OwnEndpoint endpoint = resolve_own_endpoint(server.project_root);
    return Json{{"resolution_source", std::move(endpoint.resolution_source)},
                {"resolved_url", base::optional_json(endpoint.resolved_url)}};
}

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::status {

Json llm_policy_block(const McpServer& server) {
    if (!server.status) return Json(nullptr);
    const LlmPosture& llm = server.status->llm;
    // The hint depends on live alone: with enabled true but live false it is still shown. Both
    // branches are spelled as Json to give the conditional one type.
    Json next_action = llm.live ? Json(nullptr)
                                : Json("Live summaries are off; entity_summary_get is cache-only. Set llm_policy.enabled: "
                                       "true + allow_live_provider: true and supply the provider credential (e.g. "
                                       "OPENROUTER_API_KEY), then restart serve. Run `quillmark config check` to verify.");
    return Json{{"allow_live_provider", llm.allow_live_provider},
                {"cache_max_age_days", llm.cache_max_age_days},
                {"enabled", llm.enabled},
                {"live", llm.live},
                {"next_action", std::move(next_action)},
                {"provider", llm.provider}};
}

} // namespace quillmark::mcp::tools::status
