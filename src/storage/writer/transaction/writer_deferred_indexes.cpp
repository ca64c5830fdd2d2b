// The secondary indexes dropped for a run on an empty index, and the lineage's for an identity
// pass on an empty lineage, and when they are built again.
#include "storage/writer/transaction/writer_deferred_indexes.h"

#include <type_traits>

#include "base/log/log.h"
#include "storage/schema/secondary_indexes.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/transaction/writer_deferred_fulltext.h"
#include "storage/writer/cmd/writer_handlers.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kLogTarget = "quillmark_storage::writer";

// The commands of the plug-in phase, whose statements find rows by their keys alone. FailRun
// rolls its batch back, so what would be built for it goes with the batch: it is left to
// settle_deferred_indexes. A full run clears the prior index right after BeginRun, before its
// first row; that replacement reads and writes the prior index alone, and counted as a command
// of another kind it built every index again on the still empty tables, so that the run kept
// them up to date row by row.
bool runs_without_secondary_indexes(const WriterCmd& command) {
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            return std::is_same_v<C, cmd::InsertEntity> || std::is_same_v<C, cmd::InsertEdge> ||
                   std::is_same_v<C, cmd::ReplaceAnchoredEdgesForSourceFile> ||
                   std::is_same_v<C, cmd::ReplaceUnresolvedCallSitesForCaller> ||
                   std::is_same_v<C, cmd::InsertFinding> || std::is_same_v<C, cmd::BeginRun> ||
                   std::is_same_v<C, cmd::UpsertPriorIndex> || std::is_same_v<C, cmd::FailRun>;
        },
        command);
}

} // namespace

void defer_indexes_on_empty_index(WriterContext& ctx) {
    auto empty = schema::row_tables_empty(ctx.conn);
    if (!empty.ok()) {
        base::log::warn(kLogTarget, "quillmark writer: secondary indexes kept for the run",
                        {{"error", empty.error().joined()}});
        return;
    }
    if (!empty.value()) return;
    auto dropped = in_savepoint(ctx.conn, [&] { return schema::drop_secondary_indexes(ctx.conn); });
    if (!dropped.ok()) {
        base::log::warn(kLogTarget, "quillmark writer: secondary indexes kept for the run",
                        {{"error", dropped.error().joined()}});
        return;
    }
    ctx.state.deferred_indexes = std::move(dropped).value();
    ctx.state.deferred_indexes_built = ctx.state.deferred_indexes.empty();
    defer_fulltext_inserts(ctx);
}

Result<void> build_deferred_indexes_for(WriterContext& ctx, const WriterCmd& command) {
    if (runs_without_secondary_indexes(command)) return base::ok();
    if (auto restored = restore_fulltext_inserts(ctx); !restored.ok()) {
        follow_connection(ctx);
        return restored;
    }
    if (ctx.state.deferred_indexes_built) return base::ok();
    if (auto built = schema::create_secondary_indexes(ctx.conn, ctx.state.deferred_indexes); !built.ok()) {
        follow_connection(ctx);
        return std::move(built).take_error().context("build the secondary indexes the run deferred");
    }
    ctx.state.deferred_indexes_built = true;
    return base::ok();
}

void defer_lineage_index_on_empty_lineage(WriterContext& ctx) {
    if (ctx.state.lineage_looked_at || ctx.state.deferred_lineage_index) return;
    ctx.state.lineage_looked_at = true;
    auto dropped = [&]() -> Result<std::optional<std::string>> {
        if (QM_TRY(ctx.conn.query_int64("SELECT EXISTS (SELECT 1 FROM sei_lineage)")) != 0)
            return std::optional<std::string>{};
        return schema::drop_index(ctx.conn, schema::kLineageIndex);
    }();
    if (!dropped.ok()) {
        base::log::warn(kLogTarget, "quillmark writer: lineage index kept for the identity pass",
                        {{"error", dropped.error().joined()}});
        return;
    }
    ctx.state.deferred_lineage_index = std::move(dropped).value();
}

void build_lineage_index(WriterContext& ctx) {
    ctx.state.lineage_looked_at = false;
    if (!ctx.state.deferred_lineage_index) return;
    // "IF NOT EXISTS": a rolled-back drop left the index where it was.
    auto built = ctx.conn.execute_batch(*ctx.state.deferred_lineage_index);
    ctx.state.deferred_lineage_index.reset();
    if (built.ok()) return;
    base::log::warn(kLogTarget, "quillmark writer: lineage index left for the next open to build",
                    {{"error", built.error().joined()}});
}

void build_lineage_index_for(WriterContext& ctx, const WriterCmd& command) {
    const bool identity = std::visit([](const auto& c) { return kIdentityCommand<std::decay_t<decltype(c)>>; }, command);
    if (!identity) build_lineage_index(ctx);
}

void settle_deferred_indexes(WriterContext& ctx) {
    settle_fulltext_inserts(ctx);
    if (ctx.state.active_run || ctx.state.deferred_indexes.empty() || ctx.conn.in_transaction()) return;
    auto built = schema::create_secondary_indexes(ctx.conn, ctx.state.deferred_indexes);
    ctx.state.deferred_indexes.clear();
    ctx.state.deferred_indexes_built = false;
    if (built.ok()) return;
    base::log::warn(kLogTarget, "quillmark writer: secondary indexes left for the next open to build",
                    {{"error", built.error().joined()}});
}

} // namespace quillmark::storage::writer
