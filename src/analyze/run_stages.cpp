// The stage call points of the run: the secret scan and its findings and phase-3 clustering are
// handed to their stages; the tracker emission does not run yet (its block stays null, the
// label "disabled"), the prune tells a disabled integration apart from an unreachable tracker,
// and the post-commit passes are not run from here yet.
#include "analyze/run_stages.h"

#include <system_error>

#include <fmt/format.h>

#include "analyze/cluster_step.h"
#include "analyze/crash_facts.h"
#include "base/log.h"
#include "config/mcp_config_load.h"
#include "federation/brindlet_endpoint.h"

namespace quillmark::analyze {
namespace {

// The `integrations.brindlet` settings the prune reads: the --config file or quillmark.yaml,
// the defaults when it is missing or does not load (after a warning for a broken file).
config::BrindletConfig brindlet_settings(const RunContext& ctx) {
    std::filesystem::path path = ctx.options.config.value_or(ctx.project_root / "quillmark.yaml");
    std::error_code ec;
    // A path that cannot be examined counts as missing too, so it gives the defaults without a
    // warning.
    if (!std::filesystem::exists(path, ec)) return {};
    auto loaded = config::load_mcp_config(path);
    if (loaded.ok()) return loaded->integrations.brindlet;
    base::log::warn(kRunTarget, "load MCP config for finding emission failed; emission disabled",
                    {{"path", path.string()}, {"error", loaded.error().message()}});
    return {};
}

// Strips every trailing slash first, so a base ending in "//" still joins the path with a single
// slash.
std::string clean_stale_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/kest/findings/clean-stale";
}

} // namespace

// There are three results: true when the scan outcome is stored in the context, false when the
// secret override was refused, and an error for anything else. On false and on error `ctx.secret`
// is not set, and the secret hooks below do nothing without it.
base::Result<bool> run_secret_scan_stage(RunContext& ctx) {
    auto stage = run_secret_stage(ctx.project_root, ctx.walk.files, ctx.options.override_mode);
    if (stage.ok()) {
        ctx.secret = std::move(stage).value();
        return true;
    }
    // The refusal travels as a typed error, so it is told apart by type and not by message text.
    // It must be tested before the error is taken out of `stage`.
    if (stage.error().find<SecretOverrideRefused>()) return false;
    return std::move(stage).take_error();
}

// Lets the scan stage learn from each streamed batch which entities its findings can attach to.
void note_streamed_anchors(RunContext& ctx, const FileBatch& batch) {
    if (ctx.secret) note_batch_anchors(*ctx.secret, batch);
}

// For a file that is not analyzed again, the anchor comes from the run's candidates. The canonical
// path is looked up first and the walked spelling second, and an anchor already noted for the file
// is kept.
void note_skipped_file_anchor(RunContext& ctx, const std::filesystem::path& canonical,
                              const std::filesystem::path& walked) {
    if (ctx.secret) register_skipped_file_anchor(*ctx.secret, canonical, walked, ctx.anchor_candidates);
}

// An empty result means that there was nothing to do or that the writer accepted the verdict; a
// string is the text of a failure. Callers must therefore treat a value as the error, not as
// success.
std::optional<std::string> reconcile_skipped_file(RunContext& ctx, std::string_view plugin_id,
                                                  const std::filesystem::path& canonical) {
    if (!ctx.secret) return std::nullopt;
    return reconcile_skipped_file_verdict(*ctx.secret, ctx.sender(), ctx.run_id, plugin_id, canonical);
}

// Follows the same convention as reconcile_skipped_file: no value is success, a string is the
// failure text. It uses the anchors gathered by the hooks above, so it belongs after the files
// have been handled.
std::optional<std::string> persist_secret_findings_stage(RunContext& ctx) {
    if (!ctx.secret) return std::nullopt;
    secrets::SecretStoreContext store{ctx.project_root, ctx.run_id, ctx.started_at, ctx.analyzed_commit,
                                      std::string(kFindingToolVersion)};
    return persist_secret_stage_findings(*ctx.secret, ctx.sender(), store);
}

// Leaves `stats` untouched when no scan outcome is stored.
void add_secret_override_stats(const RunContext& ctx, base::Json& stats) {
    if (ctx.secret) record_secret_override_stats(*ctx.secret, stats);
}

// Narrows the clustering step's result to the fields the run keeps. A clustering error is passed
// up unchanged, so the caller decides what it means for the run.
base::Result<Phase3Outcome> run_phase3_stage(RunContext& ctx) {
    auto step = QM_TRY(run_phase3_clustering(ctx.sender(), ctx.database_path, ctx.run_id, ctx.analyzed_commit,
                                             ctx.settings.analysis.clustering));
    return Phase3Outcome{std::move(step.summary), step.subsystems_inserted, step.in_subsystem_edges_inserted,
                         step.weak_modularity_finding_emitted};
}

base::Json run_tracker_emission_stage(RunContext&) { return nullptr; }

base::Json run_prune_stage(RunContext& ctx) {
    config::BrindletConfig settings = brindlet_settings(ctx);
    // Tested before any endpoint is resolved, so a disabled integration is logged at info level
    // and reported as "skipped", not as a tracker problem.
    if (!settings.enabled) {
        base::log::info(kRunTarget, "--prune-unseen requested but Brindlet integration disabled; skipping",
                        {{"run_id", ctx.run_id}});
        return base::Json{{"reason", "brindlet_disabled"}, {"status", "skipped"}};
    }
    auto endpoint = federation::resolve_brindlet_url(settings, ctx.project_root);
    // Falls back to the configured base when the resolver gives no URL, so the log line and the
    // JSON block both name an endpoint.
    std::string url = clean_stale_url(endpoint.resolved_url.value_or(settings.base_url));
    std::string error = "Brindlet client not available in this build";
    base::log::warn(kRunTarget, "could not prune unseen findings in Brindlet; continuing (enrich-only)",
                    {{"run_id", ctx.run_id},
                     {"endpoint", url},
                     {"rule_id", "QKRN-INFRA-BRINDLET-UNREACHABLE"},
                     {"error", error}});
    return base::Json{{"endpoint", url},
                      {"error", error},
                      {"older_than_days", settings.prune_unseen_days},
                      {"rule_id", "QKRN-INFRA-BRINDLET-UNREACHABLE"},
                      {"status", "unreachable"}};
}

void run_post_commit_stage(RunContext&) {}

} // namespace quillmark::analyze
