// What each writer command does on the actor's connection, one overload per command. The loop
// applies the class rules around them: run-scoped handlers are only called with a run active,
// out-of-band ones between committing the open batch and opening the next.
#pragma once

#include <span>
#include <type_traits>

#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// The commands of the identity pass.
template <class C>
constexpr bool kIdentityCommand = std::is_same_v<C, cmd::SetEntitySignature> ||
                                  std::is_same_v<C, cmd::UpsertSeiBinding> ||
                                  std::is_same_v<C, cmd::OrphanSeiBinding> || std::is_same_v<C, cmd::AppendSeiLineage>;

// Run control.
Result<void> perform(WriterContext& ctx, cmd::BeginRun& c);
Result<void> perform(WriterContext& ctx, cmd::ResumeRun& c);
Result<void> perform(WriterContext& ctx, cmd::FlushRunBatch& c);
Result<void> perform(WriterContext& ctx, cmd::CommitRun& c);
Result<void> perform(WriterContext& ctx, cmd::FailRun& c);

// Run-scoped graph records.
Result<void> perform(WriterContext& ctx, cmd::InsertEntity& c);
Result<void> perform(WriterContext& ctx, cmd::InsertEdge& c);
Result<void> perform(WriterContext& ctx, cmd::ReplaceAnchoredEdgesForSourceFile& c);
Result<std::uint64_t> perform(WriterContext& ctx, cmd::ReconcileBriefingBlockForSourceFile& c);
Result<void> perform(WriterContext& ctx, cmd::InsertFinding& c);
Result<void> perform(WriterContext& ctx, cmd::ReplaceUnresolvedCallSitesForCaller& c);
Result<void> perform(WriterContext& ctx, cmd::ForgetPriorIndexFiles& c);

// Out of band.
Result<InferredEdgesOutcome> perform(WriterContext& ctx, cmd::InsertInferredEdges& c);
Result<void> perform(WriterContext& ctx, cmd::UpsertSummaryCache& c);
Result<bool> perform(WriterContext& ctx, cmd::TouchSummaryCache& c);
Result<void> perform(WriterContext& ctx, cmd::PersistPostRunFinding& c);
Result<std::uint64_t> perform(WriterContext& ctx, cmd::InvalidateSummaryCacheForEntity& c);
Result<void> perform(WriterContext& ctx, cmd::UpsertTaintFacts& c);
Result<void> perform(WriterContext& ctx, cmd::UpsertPriorIndex& c);
Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepStaleFindings& c);
Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepSupersededFindings& c);
Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepScopedSecretFindings& c);
Result<void> perform(WriterContext& ctx, cmd::UpsertSeiBinding& c);
Result<void> perform(WriterContext& ctx, cmd::OrphanSeiBinding& c);
Result<void> perform(WriterContext& ctx, cmd::SetEntitySignature& c);
// The signatures of several SetEntitySignature commands, in order, inside the open transaction,
// with the connection's triggers off (see writer_cmd_identity.cpp); they are on again after.
Result<void> perform_signatures(WriterContext& ctx, std::span<const cmd::SetEntitySignature> commands);
Result<void> perform(WriterContext& ctx, cmd::AppendSeiLineage& c);

// The steps when every sender is gone: the open batch rolled back, the active run failed.
void close_on_channel_end(WriterContext& ctx);

} // namespace quillmark::storage::writer
