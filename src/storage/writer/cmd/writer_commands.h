// The writer actor's commands: the 25 payloads in their fixed order, the class that decides how
// each meets the batch transaction, and the success value each reply carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/writer/inferred_edges.h"
#include "storage/cache/summary_cache.h"
#include "storage/prior_index/prior_index.h"
#include "storage/sei/sei.h"
#include "storage/records.h"
#include "storage/tarnwick_taint/taint_facts.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/writer_call_sites.h"

namespace quillmark::storage::writer {

// The terminal status a committed run is given.
enum class RunStatus { SkippedNoPlugins, Completed, Failed };
std::string_view run_status_text(RunStatus status); // "skipped_no_plugins", "completed", "failed"

// Run-scoped commands are batched into the open run's transaction; run-control commands open,
// commit or roll it back themselves; out-of-band commands need no run and commit any open
// batch before they run in autocommit mode.
enum class CommandClass { RunScoped, RunControl, OutOfBand };

namespace cmd {

#define QM_WRITER_COMMAND(name_, class_, reply_)                       \
    static constexpr std::string_view kName = #name_;                  \
    static constexpr CommandClass kClass = CommandClass::class_;       \
    using Reply = reply_

struct BeginRun {
    QM_WRITER_COMMAND(BeginRun, RunControl, void);
    std::string run_id;
    std::string started_at;
    std::string config; // JSON text
    std::optional<std::string> analyzed_at_commit;
};
struct ResumeRun {
    QM_WRITER_COMMAND(ResumeRun, RunControl, void);
    std::string run_id;
};
// The twenty declared columns of an entity and the tags its plug-in gives it.
struct InsertEntity {
    QM_WRITER_COMMAND(InsertEntity, RunScoped, void);
    EntityRecord entity;
    std::optional<std::string> tarnwick;
    std::optional<std::string> first_seen_commit;
    std::optional<std::string> last_seen_commit;
    std::string created_at;
    std::string updated_at;
    std::vector<std::string> tags;
};
struct InsertEdge {
    QM_WRITER_COMMAND(InsertEdge, RunScoped, void);
    EdgeRecord edge;
};
struct ReplaceAnchoredEdgesForSourceFile {
    QM_WRITER_COMMAND(ReplaceAnchoredEdgesForSourceFile, RunScoped, void);
    std::string source_file_id;
};
// Replies the number of entity rows changed.
struct ReconcileBriefingBlockForSourceFile {
    QM_WRITER_COMMAND(ReconcileBriefingBlockForSourceFile, RunScoped, std::uint64_t);
    std::string source_file_path;
    std::optional<std::string> briefing_blocked;
};
struct InsertFinding {
    QM_WRITER_COMMAND(InsertFinding, RunScoped, void);
    FindingRecord finding;
};
struct FlushRunBatch {
    QM_WRITER_COMMAND(FlushRunBatch, RunControl, void);
};
struct InsertInferredEdges {
    QM_WRITER_COMMAND(InsertInferredEdges, OutOfBand, InferredEdgesOutcome);
    cache::InferredEdgeCacheEntry cache;
    std::vector<InferredEdge> edges;
};
struct UpsertSummaryCache {
    QM_WRITER_COMMAND(UpsertSummaryCache, OutOfBand, void);
    cache::SummaryCacheEntry entry;
};
// Replies true when a cached row was touched.
struct TouchSummaryCache {
    QM_WRITER_COMMAND(TouchSummaryCache, OutOfBand, bool);
    cache::SummaryCacheKey key;
    std::string last_accessed_at;
};
struct PersistPostRunFinding {
    QM_WRITER_COMMAND(PersistPostRunFinding, OutOfBand, void);
    FindingRecord finding;
};
// Replies the number of rows deleted.
struct InvalidateSummaryCacheForEntity {
    QM_WRITER_COMMAND(InvalidateSummaryCacheForEntity, OutOfBand, std::uint64_t);
    std::string entity_id;
};
struct UpsertTaintFacts {
    QM_WRITER_COMMAND(UpsertTaintFacts, OutOfBand, void);
    tarnwick_taint::TaintFactUpsert fact;
};
struct UpsertPriorIndex {
    QM_WRITER_COMMAND(UpsertPriorIndex, OutOfBand, void);
    std::vector<prior_index::PriorIndexEntry> entries;
    std::string recorded_at;
};
// Replies the number of findings deleted.
struct SweepStaleFindings {
    QM_WRITER_COMMAND(SweepStaleFindings, OutOfBand, std::uint64_t);
    std::string run_id;
};
// Replies the number of findings deleted.
struct SweepSupersededFindings {
    QM_WRITER_COMMAND(SweepSupersededFindings, OutOfBand, std::uint64_t);
    std::string run_id;
    std::vector<std::string> analysed_files; // the core file ids of the files the run analysed
};
// Replies the number of findings deleted.
struct SweepScopedSecretFindings {
    QM_WRITER_COMMAND(SweepScopedSecretFindings, OutOfBand, std::uint64_t);
    std::string run_id;
    std::vector<std::string> rule_ids;
    std::vector<std::string> source_paths;
};
struct UpsertSeiBinding {
    QM_WRITER_COMMAND(UpsertSeiBinding, OutOfBand, void);
    std::string sei;
    std::optional<std::string> current_locator;
    std::optional<std::string> body_hash;
    std::optional<std::string> signature;
    sei::BindingStatus status = sei::BindingStatus::Alive;
    std::string born_run_id;
    std::string updated_run_id;
    std::string updated_at;
};
struct OrphanSeiBinding {
    QM_WRITER_COMMAND(OrphanSeiBinding, OutOfBand, void);
    std::string sei;
    std::string updated_run_id;
    std::string updated_at;
};
struct SetEntitySignature {
    QM_WRITER_COMMAND(SetEntitySignature, OutOfBand, void);
    std::string entity_id;
    std::optional<std::string> signature;
};
struct AppendSeiLineage {
    QM_WRITER_COMMAND(AppendSeiLineage, OutOfBand, void);
    std::string sei;
    sei::LineageEventKind event = sei::LineageEventKind::Born;
    std::optional<std::string> old_locator;
    std::optional<std::string> new_locator;
    std::string run_id;
    std::string recorded_at;
};
struct ReplaceUnresolvedCallSitesForCaller {
    QM_WRITER_COMMAND(ReplaceUnresolvedCallSitesForCaller, RunScoped, void);
    std::string caller_entity_id;
    std::string caller_content_hash;
    std::vector<UnresolvedCallSiteRecord> sites;
};
// Sent before a plug-in's changed files are written: their prior-index rows go in the run's batch,
// ahead of any row of theirs, so that a run that never completes leaves them counting as changed.
struct ForgetPriorIndexFiles {
    QM_WRITER_COMMAND(ForgetPriorIndexFiles, RunScoped, void);
    std::vector<std::string> source_file_paths;
};
struct CommitRun {
    QM_WRITER_COMMAND(CommitRun, RunControl, void);
    std::string run_id;
    RunStatus status = RunStatus::Completed;
    std::string completed_at;
    std::string stats; // JSON text
};
struct FailRun {
    QM_WRITER_COMMAND(FailRun, RunControl, void);
    std::string run_id;
    std::string completed_at;
    std::string reason;
};

#undef QM_WRITER_COMMAND

} // namespace cmd

using WriterCmd =
    std::variant<cmd::BeginRun, cmd::ResumeRun, cmd::InsertEntity, cmd::InsertEdge,
                 cmd::ReplaceAnchoredEdgesForSourceFile, cmd::ReconcileBriefingBlockForSourceFile, cmd::InsertFinding,
                 cmd::FlushRunBatch, cmd::InsertInferredEdges, cmd::UpsertSummaryCache, cmd::TouchSummaryCache,
                 cmd::PersistPostRunFinding, cmd::InvalidateSummaryCacheForEntity, cmd::UpsertTaintFacts,
                 cmd::UpsertPriorIndex, cmd::SweepStaleFindings, cmd::SweepSupersededFindings,
                 cmd::SweepScopedSecretFindings,
                 cmd::UpsertSeiBinding, cmd::OrphanSeiBinding, cmd::SetEntitySignature, cmd::AppendSeiLineage,
                 cmd::ReplaceUnresolvedCallSitesForCaller, cmd::ForgetPriorIndexFiles, cmd::CommitRun,
                 cmd::FailRun>;

static_assert(std::variant_size_v<WriterCmd> == 26);

// The name of the command `c` holds, as in the writer's diagnostics.
std::string_view command_name(const WriterCmd& c);

// The success value of any reply, whichever command it answers: nothing, a count, a flag or
// the inferred-edge tally.
using ReplyValue = std::variant<std::monostate, std::uint64_t, bool, InferredEdgesOutcome>;

} // namespace quillmark::storage::writer
