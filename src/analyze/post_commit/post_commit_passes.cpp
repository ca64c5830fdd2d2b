// Running the post-commit passes: each one guarded so that neither an error nor an exception
// escaping it can stop the passes after it.
#include "analyze/post_commit/post_commit_passes.h"

#include <exception>
#include <system_error>

#include "analyze/identity/guidance_facts.h"
#include "analyze/log_target.h"
#include "analyze/post_commit/post_commit_connection.h"
#include "analyze/post_commit/vanished_entities.h"
#include "base/log/log.h"
#include "base/runtime/heap_trim.h"
#include "base/time/time.h"
#include "storage/embeddings/embeddings.h"
#include "storage/sei/sei_reads.h"

namespace quillmark::analyze::post_commit {

namespace {

namespace cmd = storage::writer::cmd;

constexpr std::string_view kSeiFailed =
    "SEI mint pass failed; identity bindings skipped for this run (run already committed successfully)";
constexpr std::string_view kPriorIndexFailed =
    "prior-index snapshot flush failed; retention skipped for this run (run already committed successfully)";
constexpr std::string_view kRetireFailed =
    "vanished-entity retirement skipped (run already committed successfully)";
constexpr std::string_view kRetireEmbeddingsFailed =
    "retirement of vanished entities' vectors skipped (run already committed successfully)";
constexpr std::string_view kTierFailed = "tier-subsystem findings skipped (run already committed successfully)";
constexpr std::string_view kProviderFailed =
    "semantic embedding provider unavailable (run already committed successfully)";
constexpr std::string_view kEmbeddingFailed =
    "semantic embedding population skipped (run already committed successfully)";
constexpr std::string_view kStalenessFailed =
    "guidance-staleness findings skipped (run already committed successfully)";
constexpr std::string_view kEmissionFailed = "post-commit finding emission failed (run already committed successfully)";
constexpr std::string_view kStaleSweepFailed = "stale-finding sweep skipped (run already committed successfully)";
constexpr std::string_view kSupersededSweepFailed =
    "sweep of findings without their anchor skipped (run already committed successfully)";
constexpr std::string_view kScopedSweepFailed =
    "scoped secret-finding sweep skipped (run already committed successfully)";

void warn_failed(std::string_view message, const std::string& run_id, const std::string& error) {
    base::log::warn(kTarget, message, {{"run_id", run_id}, {"error", error}});
}

// Runs `pass`; an exception escaping it is warned about under `message` like any failure.
template <class F>
void guarded(std::string_view message, const std::string& run_id, F&& pass) {
    try {
        pass();
    } catch (const std::exception& e) {
        warn_failed(message, run_id, e.what());
    } catch (...) {
        warn_failed(message, run_id, "unknown exception");
    }
}

// The pass's inputs hold the run's records while it runs; they are given back to `in` after,
// whatever way it ends, for the prior-index rows taken from them next.
struct BorrowedRecords {
    explicit BorrowedRecords(PostCommitInputs& in)
        : owner(in),
          mint{std::move(in.identities), in.reader,    in.project_root,  in.run_id, std::move(in.unchanged_file_locators),
               in.vosel_url,             in.previous_commit, in.analyzed_commit} {}
    ~BorrowedRecords() { owner.identities = std::move(mint.inputs); }
    BorrowedRecords(const BorrowedRecords&) = delete;
    BorrowedRecords& operator=(const BorrowedRecords&) = delete;

    PostCommitInputs& owner;
    identity::SeiMintInputs mint;
};

base::Result<identity::SeiMintSummary> mint_identities(PostCommitInputs& in, storage::writer::WriterSender& writer) {
    BorrowedRecords borrowed(in);
    if (!in.identity_plan) return identity::run_sei_mint_pass(borrowed.mint, writer);
    base::Result<identity::SeiMintPlan> plan = std::move(*in.identity_plan);
    in.identity_plan.reset();
    if (!plan.ok()) return std::move(plan).take_error();
    return identity::run_sei_mint_pass(borrowed.mint, std::move(plan).value(), writer);
}

void sei_pass(PostCommitInputs& in, storage::writer::WriterSender& writer, PostCommitOutcome& out) {
    if (in.no_sei) {
        base::log::info(kTarget, "SEI mint pass skipped (--no-sei)", {{"run_id", in.run_id}});
        return;
    }
    // What the pass freed goes back with the prior index's rows, while the writer stores them.
    auto summary = mint_identities(in, writer);
    if (!summary.ok()) return warn_failed(kSeiFailed, in.run_id, summary.error().joined());
    base::log::info(kTarget, "SEI mint pass complete",
                    {{"run_id", in.run_id},
                     {"minted", std::to_string(summary->minted)},
                     {"carried", std::to_string(summary->carried)},
                     {"orphaned", std::to_string(summary->orphaned)},
                     {"deletion_findings", std::to_string(summary->deletion_findings)}});
    out.sei = *summary;
}

// After the identity pass, which records the lineage and the deletion facts of what goes (and
// reads the guidance edges to it), and before every pass that reads the graph.
void retire_pass(const PostCommitInputs& in) {
    auto retired = retire_vanished_entities(in.index_path, in.identities, in.other_stored_files);
    if (!retired.ok()) return warn_failed(kRetireFailed, in.run_id, retired.error().joined());
    if (retired->empty()) return;
    base::log::info(kTarget, "retired entities the run no longer yields",
                    {{"run_id", in.run_id}, {"entities_retired", std::to_string(retired->size())}});
    // The sidecar's vectors are keyed by entity like the index's caches, outside its cascades.
    const std::filesystem::path sidecar = storage::embeddings::embeddings_db_path(in.project_root);
    std::error_code absent;
    if (!std::filesystem::exists(sidecar, absent)) return;
    auto deleted = [&]() -> base::Result<std::uint64_t> {
        auto conn = QM_TRY(storage::embeddings::open_existing_embeddings_db(sidecar));
        return storage::embeddings::delete_embeddings_of(conn, *retired);
    }();
    if (!deleted.ok()) return warn_failed(kRetireEmbeddingsFailed, in.run_id, deleted.error().joined());
    if (*deleted > 0)
        base::log::info(kTarget, "retired the vectors of entities that left the graph",
                        {{"run_id", in.run_id}, {"vectors_retired", std::to_string(*deleted)}});
}

void prior_index_pass(PostCommitInputs& in, storage::writer::WriterSender& writer) {
    auto pending = writer.send(cmd::UpsertPriorIndex{in.identities.take_prior_index_rows(), base::now_instant_text()});
    // The records are gone with the rows handed over; their pages go back while the writer works.
    base::release_free_memory();
    auto flushed = pending.wait();
    if (!flushed.ok()) warn_failed(kPriorIndexFailed, in.run_id, flushed.error().joined());
}

void tier_pass(const PostCommitInputs& in, const PostCommitCallbacks& callbacks) {
    if (!callbacks.tier_subsystem_findings) return;
    auto written = callbacks.tier_subsystem_findings();
    if (!written.ok()) return warn_failed(kTierFailed, in.run_id, written.error().joined());
    if (*written == 0) return;
    base::log::info(kTarget, "tier-subsystem findings emitted",
                    {{"run_id", in.run_id}, {"tier_subsystem_findings", std::to_string(*written)}});
}

void embedding_pass(const PostCommitInputs& in, const PostCommitCallbacks& callbacks) {
    if (!callbacks.semantic_embeddings) return;
    auto populated = callbacks.semantic_embeddings();
    if (populated.ok()) return;
    const bool provider = populated.error().find<EmbeddingProviderUnavailable>() != nullptr;
    warn_failed(provider ? kProviderFailed : kEmbeddingFailed, in.run_id, populated.error().joined());
}

base::Result<std::uint64_t> persist_staleness_findings(const PostCommitInputs& in, storage::writer::WriterSender& writer) {
    const std::string now = base::now_instant_text();
    const auto hits = QM_TRY(identity::scan_guidance_staleness(*in.reader, in.project_root, now));
    std::uint64_t written = 0;
    for (const identity::StalenessHit& hit : hits) {
        auto finding = identity::staleness_finding(hit, in.run_id, now);
        const std::string id = finding.id;
        QM_TRY(writer.request(cmd::PersistPostRunFinding{std::move(finding)})
                   .with_context([&] { return "PersistPostRunFinding " + id; }));
        ++written;
    }
    return written;
}

void staleness_pass(const PostCommitInputs& in, storage::writer::WriterSender& writer) {
    auto written = persist_staleness_findings(in, writer);
    if (!written.ok()) return warn_failed(kStalenessFailed, in.run_id, written.error().joined());
    if (*written == 0) return;
    base::log::info(kTarget, "guidance-staleness findings emitted",
                    {{"run_id", in.run_id}, {"guidance_staleness_findings", std::to_string(*written)}});
}

void emission_pass(const PostCommitInputs& in, const PostCommitCallbacks& callbacks, PostCommitOutcome& out) {
    if (!callbacks.post_run_emission) return;
    const bool mark_unseen = !in.resumed && in.files_skipped_unchanged == 0;
    out.post_emission = callbacks.post_run_emission(mark_unseen);
    if (!out.post_emission.is_object()) return;
    auto status = out.post_emission.find("status");
    if (status == out.post_emission.end() || !status->is_string()) return;
    const std::string block = base::dump_compact(out.post_emission);
    if (*status == "emitted")
        base::log::info(kTarget, "post-commit findings emitted to Brindlet", {{"run_id", in.run_id}, {"emission", block}});
    else if (*status == "unreachable")
        base::log::warn(kTarget, "post-commit finding emission could not reach Brindlet (enrich-only)",
                        {{"run_id", in.run_id}, {"emission", block}});
}

void stale_sweep_pass(const PostCommitInputs& in, storage::writer::WriterSender& writer, PostCommitOutcome& out) {
    // Only a run that saw the whole tree afresh can tell that a finding no longer reproduces.
    if (in.resumed || in.files_skipped_unchanged > 0 || in.source_walk_skipped > 0 || in.sidecar_walk_skipped > 0 ||
        in.no_sei)
        return;
    auto retired = writer.request(cmd::SweepStaleFindings{in.run_id});
    if (!retired.ok()) return warn_failed(kStaleSweepFailed, in.run_id, retired.error().joined());
    out.stale_findings_retired = *retired;
    if (*retired == 0) return;
    base::log::info(kTarget, "stale-finding sweep retired findings whose code no longer reproduces",
                    {{"run_id", in.run_id}, {"stale_findings_retired", std::to_string(*retired)}});
}

// A completed run, incremental or not, keeps no finding on what it no longer has, nor one a failed
// run left, nor one on a file it analysed afresh without raising it again: after the retirements,
// so what they took is gone when it looks, and before the passes that raise findings of their own.
void superseded_sweep_pass(const PostCommitInputs& in, storage::writer::WriterSender& writer) {
    std::vector<std::string> analysed;
    const identity::IdentityRecords& records = in.identities;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view locator = records.locator(i);
        if (records.has_use(i, identity::IdentityRecords::kIdentityInput) && locator.starts_with("core:file:"))
            analysed.emplace_back(locator);
    }
    auto retired = writer.request(cmd::SweepSupersededFindings{in.run_id, std::move(analysed)});
    if (!retired.ok()) return warn_failed(kSupersededSweepFailed, in.run_id, retired.error().joined());
    if (*retired == 0) return;
    base::log::info(kTarget, "retired findings whose anchor is gone or whose run failed",
                    {{"run_id", in.run_id}, {"findings_retired", std::to_string(*retired)}});
}

void scoped_sweep_pass(const PostCommitInputs& in, const PostCommitCallbacks& callbacks) {
    if (!callbacks.scoped_secret_sweep || in.resumed || in.source_walk_skipped > 0) return;
    callbacks.scoped_secret_sweep();
}

// Whether the identity store holds no alive binding: then the plan is a few bytes per input.
// Over bindings it would hold their whole snapshot beside whatever the run does until the pass,
// so the pass plans after the commit as before. An unreadable store counts as holding some.
bool no_alive_binding(RunReader* reader) {
    auto conn = read_connection(reader);
    if (!conn.ok()) return false;
    auto any = storage::sei::any_alive_binding(**conn);
    return any.ok() && !*any;
}

} // namespace

std::optional<base::Result<identity::SeiMintPlan>> plan_identity_pass(PostCommitInputs& inputs) {
    if (inputs.no_sei || !no_alive_binding(inputs.reader)) return std::nullopt;
    BorrowedRecords borrowed(inputs);
    try {
        return identity::plan_sei_mint(borrowed.mint);
    } catch (const std::exception& e) {
        return base::Result<identity::SeiMintPlan>(base::Error(e.what()));
    } catch (...) {
        return base::Result<identity::SeiMintPlan>(base::Error("unknown exception"));
    }
}

PostCommitOutcome run_post_commit_passes(PostCommitInputs inputs, const PostCommitCallbacks& callbacks,
                                         storage::writer::WriterSender& writer) {
    PostCommitOutcome out;
    const std::string run_id = inputs.run_id;
    // What the stretch up to the commit freed (clustering, the identity plan's scratch, the flush)
    // is still resident in the allocator's arenas; left there, it stood beside the whole identity
    // pass (about 200 MiB of 415 over a 17,000-file tree).
    base::release_free_memory();
    guarded(kSeiFailed, run_id, [&] { sei_pass(inputs, writer, out); });
    guarded(kRetireFailed, run_id, [&] { retire_pass(inputs); });
    guarded(kSupersededSweepFailed, run_id, [&] { superseded_sweep_pass(inputs, writer); });
    guarded(kTierFailed, run_id, [&] { tier_pass(inputs, callbacks); });
    guarded(kEmbeddingFailed, run_id, [&] { embedding_pass(inputs, callbacks); });
    guarded(kStalenessFailed, run_id, [&] { staleness_pass(inputs, writer); });
    guarded(kEmissionFailed, run_id, [&] { emission_pass(inputs, callbacks, out); });
    guarded(kStaleSweepFailed, run_id, [&] { stale_sweep_pass(inputs, writer, out); });
    guarded(kScopedSweepFailed, run_id, [&] { scoped_sweep_pass(inputs, callbacks); });
    // Last: the snapshot vouches for the files it lists only once everything the run does to the
    // index is done, so a run stopped before this point leaves its rewritten files to be analysed
    // again by the next run (and a full one's stale-finding sweep to it as well).
    guarded(kPriorIndexFailed, run_id, [&] { prior_index_pass(inputs, writer); });
    return out;
}

} // namespace quillmark::analyze::post_commit
