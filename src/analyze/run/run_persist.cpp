// The writer commands of a streamed file batch and of its ready edges: each set sent as one
// group without waiting, then its replies read in order up to the first failure.
#include "analyze/run/run_persist.h"

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"

namespace quillmark::analyze {

namespace {

namespace cmd = storage::writer::cmd;
using storage::writer::PendingReply;

// An entity sent and what the batch keeps of it once its InsertEntity succeeds.
struct SentEntity {
    std::string id;
    std::optional<std::string> hash;
    std::optional<std::string> signature;
    PendingReply<void> reply;
};

struct SentCallSites {
    std::string caller;
    PendingReply<void> reply;
};

} // namespace

base::Result<PersistedBatch> persist_file_batch(FileBatch& batch, const BatchStamp& stamp,
                                                storage::writer::WriterSender& writer) {
    PersistedBatch kept;
    auto group = storage::writer::new_command_group();
    std::vector<SentEntity> entities;
    entities.reserve(batch.entities.size());
    for (auto& entity : batch.entities) {
        std::optional<std::string> signature;
        if (auto it = batch.signatures.find(entity.id); it != batch.signatures.end()) signature = it->second;
        if (auto fact = syntax_error_finding(entity.record, batch.role_kinds.syntax_degraded_module, stamp.run_id,
                                             stamp.started_at))
            kept.syntax_findings.push_back(std::move(*fact));
        stamp_seen_commit(entity.record, stamp.analyzed_commit);
        std::optional<std::string> hash = entity.record.entity.content_hash;
        entities.push_back({entity.id, std::move(hash), std::move(signature),
                            writer.send_in_group(std::move(entity.record), group)});
    }
    auto anchored = writer.send_in_group(cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id}, group);
    std::vector<SentCallSites> call_sites;
    call_sites.reserve(batch.call_site_groups.size());
    for (auto& sites : batch.call_site_groups) {
        std::string caller = sites.caller_entity_id;
        call_sites.push_back({std::move(caller), writer.send_in_group(std::move(sites), group)});
    }

    for (auto& sent : entities) {
        QM_TRY(sent.reply.wait().with_context([&] { return fmt::format("InsertEntity for {}", sent.id); }));
        if (sent.hash) kept.prior_entries.push_back({sent.id, *sent.hash, sent.signature});
        kept.sei_inputs.push_back({std::move(sent.id), std::move(sent.hash), std::move(sent.signature)});
        ++kept.entity_count;
    }
    QM_TRY(anchored.wait().with_context([&] {
        return fmt::format("ReplaceAnchoredEdgesForSourceFile for {}", batch.source_file_id);
    }));
    for (auto& sent : call_sites) {
        QM_TRY(sent.reply.wait().with_context([&] {
            return fmt::format("ReplaceUnresolvedCallSitesForCaller for {}", sent.caller);
        }));
    }
    return kept;
}

base::Result<std::uint64_t> insert_edge(std::vector<DeferredEdge> edges, storage::writer::WriterSender& writer) {
    auto group = storage::writer::new_command_group();
    std::vector<PendingReply<void>> replies;
    replies.reserve(edges.size());
    for (auto& edge : edges) replies.push_back(writer.send_in_group(cmd::InsertEdge{std::move(edge.edge)}, group));
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        QM_TRY(replies[i].wait().with_context([&] { return fmt::format("InsertEdge {}", edges[i].label); }));
        ++sent;
    }
    return sent;
}

} // namespace quillmark::analyze
