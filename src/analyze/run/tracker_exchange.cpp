/*
 * Sends an analyze run's stored findings to the tracker and asks it to clean out old unseen ones,
 * reporting each result as a JSON block. An emission reads its rows from storage, makes their
 * paths relative, checks their lines against the files on disk, builds one request body and posts
 * it. Both exchanges resolve the endpoint first, then hand a closure that owns its settings and
 * body to a posting thread, where the client is built. Failures on the way become a "skipped" or
 * "unreachable" block plus a warning, so callers have no error to handle.
 */
#include "base/files/fd.h"
#include "analyze/run/tracker_exchange.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "analyze/log_target.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "base/log/log.h"
#include "base/text/root_relative.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "config/mcp_config/mcp_config_error.h"
#include "config/mcp_config/mcp_config_load.h"
#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet_from_config.h"
#include "federation/brindlet/brindlet_endpoint.h"
#include "federation/brindlet/posting_thread.h"
#include "federation/brindlet/scan_results.h"
#include "storage/query/findings/findings_query.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::analyze::run {

namespace {

// The rules the post-run call keeps; the run-findings call does not consult this list. A new
// post-run rule must be added here too, or post_run_rows drops its findings before they are
// posted.
constexpr std::array<std::string_view, 6> kPostRunRules{
    "QKRN-FACT-ENTITY-DELETED",        "QKRN-FACT-GUIDANCE-ORPHAN",        "QKRN-FACT-GUIDANCE-EXPIRED",
    "QKRN-FACT-GUIDANCE-CHURN-STALE", "QKRN-FACT-TIER-SUBSYSTEM-MIXING", "QKRN-FACT-SUBSYSTEM-TIER-UNANIMOUS",
};

using base::Json;

// The settings copy a worker thread owns, with the resolved endpoint in place of `base_url`.
config::BrindletConfig resolved_settings(const config::BrindletConfig& settings, const std::filesystem::path& root) {
    // Works on a copy, so the caller's settings keep the configured address. When the resolver
    // gives no URL, the configured `base_url` stays in place.
    config::BrindletConfig copy = settings;
    auto endpoint = federation::brindlet::resolve_brindlet_url(settings, root);
    if (endpoint.resolved_url) copy.base_url = *endpoint.resolved_url;
    return copy;
}

// Builds the client on the worker thread and runs one call with it; an error's message is the
// outcome's error text.
template <class T, class Call>
base::Result<T> with_client(const config::BrindletConfig& settings, const std::filesystem::path& root, Call call) {
    // Two different results stop the call here: an error means the client could not be built,
    // while a null client in a good result means the integration is off. Both reach the caller as
    // error text, so `call` runs only with a real client.
    auto client = federation::brindlet_client_from_config(settings, root);
    if (!client.ok()) return base::Error(fmt::format("build Brindlet client: {}", client.error().message()));
    if (!*client) return base::Error("Brindlet integration disabled");
    return call(**client);
}

Json skipped(const char* reason) { return Json{{"reason", reason}, {"status", "skipped"}}; }

// Keeps the rows whose rule is in kPostRunRules, in their stored order.
std::vector<storage::query::EmissionFinding> post_run_rows(std::vector<storage::query::EmissionFinding> rows) {
    std::erase_if(rows, [](const auto& row) {
        return std::find(kPostRunRules.begin(), kPostRunRules.end(), row.rule_id) == kPostRunRules.end();
    });
    return rows;
}

// Relative paths and clamped lines; each file is read once however many findings it holds.
void place_rows(std::vector<storage::query::EmissionFinding>& rows, const std::filesystem::path& root) {
    // Keyed by relative path. A file that could not be counted is stored as an empty optional, so
    // it is not opened again for its next finding.
    std::unordered_map<std::string, std::optional<std::uint64_t>> line_counts;
    for (auto& row : rows) {
        if (!row.source_file_path) continue;
        std::string relative = relative_finding_path(root, *row.source_file_path);
        // An empty result names no file, so the finding loses its path and goes on as one without
        // a path.
        if (relative.empty()) {
            row.source_file_path.reset();
            continue;
        }
        // try_emplace copies the key, so `relative` is still whole for the count and for the move
        // into the row at the end. `fresh` is true only for the first finding of a file.
        auto [it, fresh] = line_counts.try_emplace(relative);
        if (fresh) it->second = count_file_lines(root, relative);
        std::tie(row.source_line_start, row.source_line_end) =
            clamp_lines(it->second, {row.source_line_start, row.source_line_end});
        row.source_file_path = std::move(relative);
    }
}

// Where a multi-byte sequence cut by the end of the buffer begins, or the size when none is.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // Looks back at most three bytes, because a UTF-8 sequence has at most four and a cut one
    // therefore shows at most three.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80) continue;
        // The lead byte tells the length of the sequence. For the bytes 61 E2 82, the step back=1
        // skips the continuation byte 82, then back=2 finds E2, which needs 3 bytes but has 2, so
        // the result is 3 - 2 = 1. With AC appended, E2 is found at back=3, nothing is missing and
        // the result is the full size, 4.
        std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    // Reached for an empty buffer or when the bytes looked at are all continuation bytes, as at
    // the end of a complete four-byte character. The whole buffer then goes to the validity check,
    // which rejects stray continuation bytes.
    return n;
}

} // namespace

config::McpConfig load_emission_config(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& config_path) {
    // An explicit path is used as given; it is not joined to the project root.
    std::filesystem::path path = config_path.value_or(project_root / "quillmark.yaml");
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // An error from the status call gives the defaults silently. The warning below is for a file
    // that is there but does not load.
    if (ec) return {};
    auto loaded = config::load_mcp_config(path);
    if (loaded.ok()) return std::move(loaded).value();
    base::log::warn(kTarget, "load MCP config for finding emission failed; emission disabled",
                    {{"path", path.string()}, {"error", loaded.error().message()}});
    return {};
}

std::string relative_finding_path(const std::filesystem::path& project_root, const std::string& stored) {
    return base::relative_to_root(project_root, stored);
}

// With a count of 10, the range 8 to 12 becomes 8 with no end, and 11 to 12 loses both ends. An
// end without a start is checked in the same way.
LineRange clamp_lines(std::optional<std::uint64_t> line_count, LineRange lines) {
    if (!line_count) return lines;
    // Capped before the cast, so that a huge count cannot turn negative and drop every line.
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(*line_count, INT64_MAX));
    if (lines.first && *lines.first > count) return {std::nullopt, std::nullopt};
    if (lines.second && *lines.second > count) lines.second.reset();
    return lines;
}

std::optional<std::uint64_t> count_file_lines(const std::filesystem::path& project_root, const std::string& relative) {
    auto fd = config::jail::jail_open(project_root, project_root / relative);
    if (!fd.ok()) return std::nullopt;
    // Holds the first bytes of a character split between two chunks until the next chunk completes
    // it.
    std::string carry;
    std::uint64_t lines = 0;
    bool open_line = false;
    bool valid = true;
    int error = 0;
    const bool read = base::read_fd_chunks(fd->get(), [&](std::string_view data) {
        // The callback has no way to stop the reading, so after the first invalid bytes it ignores
        // the remaining chunks.
        if (!valid) return;
        // Counting raw bytes is correct even across split characters, since a newline byte never
        // occurs inside a multi-byte UTF-8 sequence.
        lines += static_cast<std::uint64_t>(std::count(data.begin(), data.end(), '\n'));
        open_line = data.back() != '\n';
        carry.append(data);
        // Only the part before a cut character is checked; the cut bytes, three at most, stay in
        // `carry`. Checking the whole chunk would reject a good file whose character happens to
        // straddle a chunk boundary.
        const std::size_t whole = incomplete_tail(carry);
        valid = base::utf8::is_valid(std::string_view(carry).substr(0, whole));
        carry.erase(0, whole);
    }, error);
    if (!read || !valid) return std::nullopt;
    if (!carry.empty()) return std::nullopt; // the file ends inside a character
    // A last line without a newline counts too: "a\nb" has one newline plus an open line, so 2,
    // and "a\nb\n" is also 2. An empty file has 0 lines, so clamp_lines drops any positive line in
    // it.
    return lines + (open_line ? 1 : 0);
}

// Returns null when emission is switched off, a "skipped" block when a step before the post stops
// it, and otherwise "emitted" or "unreachable". The steps run in a fixed order: flush, read,
// filter, place, build, post.
Json emit_run_findings_to_tracker(const EmissionInputs& in, const config::BrindletConfig& settings,
                                  storage::writer::WriterSender& writer) {
    if (!settings.enabled || !settings.emit_findings) return nullptr;
    if (in.run_findings) {
        // The rows are read over a connection of their own, so the writer's batch is flushed
        // before that connection is asked for. If the flush fails, nothing is posted, because the
        // stored findings could be incomplete.
        auto flushed = writer.request(storage::writer::cmd::FlushRunBatch{});
        if (!flushed.ok()) {
            base::log::warn(kTarget, "flush before finding emission failed; skipping emission",
                            {{"run_id", in.run_id}, {"error", flushed.error().joined()}});
            return skipped("flush_failed");
        }
    }
    std::vector<storage::query::EmissionFinding> rows;
    {
        // The enclosing block drops the connection before files are read and the tracker is
        // awaited, so a slow tracker does not keep it in use.
        auto conn = post_commit::read_connection(in.reader);
        if (!conn.ok()) {
            base::log::warn(kTarget, "open read conn for emission failed; skipping emission",
                            {{"run_id", in.run_id}, {"error", conn.error().joined()}});
            return skipped("read_open_failed");
        }
        auto read = storage::query::findings_of_run_for_emission(**conn, in.run_id);
        if (!read.ok()) {
            base::log::warn(kTarget, "read findings for emission failed; skipping emission",
                            {{"run_id", in.run_id}, {"error", read.error().joined()}});
            return skipped("read_failed");
        }
        rows = std::move(read).value();
    }
    if (!in.run_findings) rows = post_run_rows(std::move(rows));
    place_rows(rows, in.project_root);
    // Counted after the rule filter and before the body is built, so it includes findings without
    // a path. The body's own count is reported separately as emitted.
    const std::uint64_t total = rows.size();
    auto built = federation::brindlet::build_scan_results_body(rows, {in.run_id, in.mark_unseen, in.run_findings});
    // The body is built by now, so the rows are released rather than held during the network
    // exchange.
    rows.clear();
    rows.shrink_to_fit();
    if (!in.run_findings && built.findings_total == 0)
        return Json{{"findings_total", total},
                    {"reason", "no_postrun_findings_with_path"},
                    {"skipped_no_path", built.skipped_no_path},
                    {"status", "skipped"}};

    // Resolved on this thread, so that the endpoint in the log and in the JSON block comes from
    // the same `base_url` the posting thread uses.
    config::BrindletConfig copy = resolved_settings(settings, in.project_root);
    const std::string endpoint = federation::brindlet::scan_results_url(copy.base_url, copy.project);
    const std::uint64_t emitted = built.findings_total;
    // The closure owns its settings, root and body and refers to nothing on this stack frame. The
    // endpoint and the emitted count are taken before `copy` and `body` are moved into it.
    auto outcome = federation::brindlet::on_posting_thread<federation::brindlet::ScanResultsResponse>(
        "emission", [copy = std::move(copy), root = in.project_root, body = std::move(built.body)] {
            return with_client<federation::brindlet::ScanResultsResponse>(
                copy, root, [&body](const federation::brindlet::BrindletClient& c) { return c.post_scan_results(body); });
        });
    // Covers a client that could not be built or is disabled as well as a failed post. The block
    // then says "emitted_attempted" instead of "emitted", since nothing confirms that the tracker
    // took the findings.
    if (!outcome.ok()) {
        const std::string& error = outcome.error().message();
        base::log::warn(kTarget, "could not post findings to Brindlet; continuing (enrich-only)",
                        {{"run_id", in.run_id}, {"endpoint", endpoint}, {"rule_id", kTrackerUnreachableRule}, {"error", error}});
        return Json{{"emitted_attempted", emitted},   {"endpoint", endpoint},
                    {"error", error},                {"findings_total", total},
                    {"rule_id", kTrackerUnreachableRule},    {"skipped_no_path", built.skipped_no_path},
                    {"status", "unreachable"}};
    }
    const federation::brindlet::ScanResultsResponse& answer = *outcome;
    for (const auto& warning : answer.warnings)
        base::log::warn(kTarget, "Brindlet scan-results intake warning", {{"run_id", in.run_id}, {"warning", warning}});
    base::log::info(kTarget, "posted findings to Brindlet",
                    {{"run_id", in.run_id},
                     {"endpoint", endpoint},
                     {"emitted", std::to_string(emitted)},
                     {"skipped_no_path", std::to_string(built.skipped_no_path)},
                     {"created", std::to_string(answer.findings_created)},
                     {"updated", std::to_string(answer.findings_updated)},
                     {"warnings", std::to_string(answer.warnings.size())}});
    return Json{{"emitted", emitted},
                {"endpoint", endpoint},
                {"findings_created", answer.findings_created},
                {"findings_total", total},
                {"findings_updated", answer.findings_updated},
                {"mark_unseen", in.mark_unseen},
                {"skipped_no_path", built.skipped_no_path},
                {"status", "emitted"},
                {"warnings", answer.warnings}};
}

// Unlike the emission, a disabled integration gives a "skipped" block instead of null, because the
// prune was asked for by a flag and its outcome should say why nothing happened.
Json prune_unseen_tracker_findings(const std::string& run_id, const std::filesystem::path& project_root,
                                   const config::BrindletConfig& settings) {
    if (!settings.enabled) {
        base::log::info(kTarget, "--prune-unseen requested but Brindlet integration disabled; skipping",
                        {{"run_id", run_id}});
        return skipped("brindlet_disabled");
    }
    const std::uint32_t days = settings.prune_unseen_days;
    config::BrindletConfig copy = resolved_settings(settings, project_root);
    const std::string endpoint = federation::brindlet::clean_stale_url(copy.base_url);
    // Takes the actor from `copy`, so it must be built before `copy` is moved into the closure
    // below.
    federation::brindlet::CleanStaleBody body{"quillmark", days, copy.actor};
    auto outcome = federation::brindlet::on_posting_thread<federation::brindlet::CleanStaleResponse>(
        "prune", [copy = std::move(copy), root = project_root, body = std::move(body)] {
            return with_client<federation::brindlet::CleanStaleResponse>(
                copy, root, [&body](const federation::brindlet::BrindletClient& c) { return c.clean_stale(body); });
        });
    if (!outcome.ok()) {
        const std::string& error = outcome.error().message();
        base::log::warn(kTarget, "could not prune unseen findings in Brindlet; continuing (enrich-only)",
                        {{"run_id", run_id}, {"endpoint", endpoint}, {"rule_id", kTrackerUnreachableRule}, {"error", error}});
        return Json{{"endpoint", endpoint},
                    {"error", error},
                    {"older_than_days", days},
                    {"rule_id", kTrackerUnreachableRule},
                    {"status", "unreachable"}};
    }
    const federation::brindlet::CleanStaleResponse& answer = *outcome;
    base::log::info(kTarget, "pruned unseen findings in Brindlet",
                    {{"run_id", run_id},
                     {"endpoint", endpoint},
                     {"findings_fixed", std::to_string(answer.findings_fixed)},
                     {"older_than_days", std::to_string(days)}});
    return Json{{"endpoint", endpoint},
                {"findings_fixed", answer.findings_fixed},
                {"older_than_days", days},
                {"status", "pruned"}};
}

} // namespace quillmark::analyze::run
