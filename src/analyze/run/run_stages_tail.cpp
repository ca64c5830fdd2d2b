// The stage call points around the commit: the tracker emission does not run yet (its block
// stays null, so the label is absent and the report "disabled"), the prune tells a disabled
// integration apart from a tracker this build cannot reach, superseded subsystems are retired,
// and the post-commit passes run with the tier facts, the semantic embeddings and the scoped
// secret sweep.
#include <variant>

#include <fmt/format.h>

#include "analyze/cluster/cluster_retire.h"
#include "analyze/cluster/tier_facts.h"
#include "analyze/embeddings/embedding_pass.h"
#include "analyze/post_commit/post_commit_passes.h"
#include "analyze/run/run_stages.h"
#include "base/log.h"
#include "config/mcp_config_error.h"
#include "config/mcp_config_load.h"
#include "federation/brindlet_endpoint.h"

namespace quillmark::analyze {
namespace {

constexpr const char* kUnreachableRule = "QKRN-INFRA-BRINDLET-UNREACHABLE";

// The quillmark.yaml settings the tracker hand-over and the embeddings read: the --config file
// or quillmark.yaml at the root, read once per run; the defaults when the file is missing or
// does not load (after one warning for a broken file).
const config::McpConfig& emission_config(RunContext& ctx) {
    if (ctx.emission_config) return *ctx.emission_config;
    ctx.emission_config.emplace();
    std::filesystem::path path = ctx.options.config.value_or(ctx.project_root / "quillmark.yaml");
    auto loaded = config::load_mcp_config(path);
    if (loaded.ok()) {
        ctx.emission_config = std::move(loaded).value();
        return *ctx.emission_config;
    }
    // A file that cannot be read (a missing one included) gives the defaults silently.
    const auto* error = loaded.error().find<config::McpConfigError>();
    if (error != nullptr && std::holds_alternative<config::McpConfigError::Io>(error->value)) return *ctx.emission_config;
    base::log::warn(kRunTarget, "load MCP config for finding emission failed; emission disabled",
                    {{"path", path.string()}, {"error", loaded.error().message()}});
    return *ctx.emission_config;
}

std::string clean_stale_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/api/kest/findings/clean-stale";
}

// The run gives its identity inputs and prior-index rows away: nothing reads them after the passes.
PostCommitInputs post_commit_inputs(RunContext& ctx) {
    PostCommitInputs in;
    in.run_id = ctx.run_id;
    in.project_root = ctx.project_root;
    in.index_path = ctx.database_path;
    in.no_sei = ctx.options.no_sei;
    in.resumed = ctx.resumed;
    in.vosel_url = ctx.options.vosel_url;
    in.previous_commit = ctx.previous_analyzed_commit;
    in.analyzed_commit = ctx.analyzed_commit;
    in.sei_inputs = std::move(ctx.sei_inputs);
    in.unchanged_file_locators.assign(ctx.seen_locators.begin(), ctx.seen_locators.end());
    in.prior_index_entries = std::move(ctx.prior_entries);
    in.files_skipped_unchanged = ctx.counters.skipped_files;
    in.source_walk_skipped = ctx.walk.skipped;
    in.sidecar_walk_skipped = ctx.secret ? ctx.secret->sidecar_walk_skipped : 0;
    return in;
}

} // namespace

base::Json run_tracker_emission_stage(RunContext&) { return nullptr; }

base::Json run_prune_stage(RunContext& ctx) {
    const config::BrindletConfig& settings = emission_config(ctx).integrations.brindlet;
    if (!settings.enabled) {
        base::log::info(kRunTarget, "--prune-unseen requested but Brindlet integration disabled; skipping",
                        {{"run_id", ctx.run_id}});
        return base::Json{{"reason", "brindlet_disabled"}, {"status", "skipped"}};
    }
    auto endpoint = federation::resolve_brindlet_url(settings, ctx.project_root);
    std::string url = clean_stale_url(endpoint.resolved_url.value_or(settings.base_url));
    std::string error = "Brindlet client not available in this build";
    base::log::warn(kRunTarget, "could not prune unseen findings in Brindlet; continuing (enrich-only)",
                    {{"run_id", ctx.run_id}, {"endpoint", url}, {"rule_id", kUnreachableRule}, {"error", error}});
    return base::Json{{"endpoint", url},
                      {"error", error},
                      {"older_than_days", settings.prune_unseen_days},
                      {"rule_id", kUnreachableRule},
                      {"status", "unreachable"}};
}

void run_subsystem_retirement_stage(RunContext& ctx) {
    if (!ctx.current_subsystem_ids) return;
    auto retired = retire_stale_subsystems(ctx.database_path, *ctx.current_subsystem_ids);
    if (!retired.ok()) {
        base::log::warn(kRunTarget, "superseded subsystem retirement skipped (run already committed successfully)",
                        {{"run_id", ctx.run_id}, {"error", retired.error().joined()}});
        return;
    }
    if (*retired == 0) return;
    base::log::info(kRunTarget, "retired subsystems the current clustering no longer has",
                    {{"run_id", ctx.run_id}, {"subsystems_retired", std::to_string(*retired)}});
}

void run_post_commit_stage(RunContext& ctx) {
    PostCommitCallbacks callbacks;
    callbacks.tier_subsystem_findings = [&ctx] {
        return run_tier_subsystem_findings(ctx.sender(), ctx.database_path, ctx.run_id);
    };
    callbacks.semantic_embeddings = [&ctx]() -> base::Result<void> {
        // The pass reports its own outcome and never fails the run.
        run_semantic_embedding_pass(
            {ctx.run_id, ctx.project_root, ctx.database_path, emission_config(ctx).semantic_search});
        return base::ok();
    };
    if (ctx.secret)
        callbacks.scoped_secret_sweep = [&ctx] {
            (void)run_scoped_secret_sweep(*ctx.secret, ctx.sender(), ctx.run_id, ctx.resumed, ctx.walk.skipped);
        };
    PostCommitOutcome outcome = run_post_commit_passes(post_commit_inputs(ctx), callbacks, ctx.sender());
    if (outcome.post_emission.is_null()) return;
    ctx.post_emission_label = emission_label(outcome.post_emission);
    ctx.post_emission_report = emission_report(outcome.post_emission);
}

} // namespace quillmark::analyze
