// The writer commands of a streamed file batch and of its ready edges: sent in a group without
// waiting, then their replies read in order up to the first failure.
#include "analyze/run/run_persist.h"

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"

namespace quillmark::analyze {

namespace cmd = storage::writer::cmd;

SentFileBatch send_file_batch(FileBatch& batch, const BatchStamp& stamp, storage::writer::WriterSender& writer,
                              const storage::writer::CommandGroup& group) {
    SentFileBatch sent;
    sent.source_file_id = batch.source_file_id;
    sent.entities.reserve(batch.entities.size());
    for (auto& entity : batch.entities) {
        std::optional<std::string> signature;
        if (auto it = batch.signatures.find(entity.id); it != batch.signatures.end()) signature = it->second;
        if (auto fact = syntax_error_finding(entity.record, batch.role_kinds.syntax_degraded_module, stamp.run_id,
                                             stamp.started_at))
            sent.syntax_findings.push_back(std::move(*fact));
        stamp_seen_commit(entity.record, stamp.analyzed_commit);
        std::optional<std::string> hash = entity.record.entity.content_hash;
        sent.entities.push_back({entity.id, std::move(hash), std::move(signature),
                                 writer.send_in_group(std::move(entity.record), group)});
    }
    sent.anchored.emplace(writer.send_in_group(cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id}, group));
    sent.call_sites.reserve(batch.call_site_groups.size());
    for (auto& sites : batch.call_site_groups) {
        std::string caller = sites.caller_entity_id;
        sent.call_sites.push_back({std::move(caller), writer.send_in_group(std::move(sites), group)});
    }
    return sent;
}

base::Result<PersistedBatch> collect_file_batch(SentFileBatch& sent) {
    PersistedBatch kept;
    for (auto& entity : sent.entities) {
        QM_TRY(entity.reply.wait().with_context([&] { return fmt::format("InsertEntity for {}", entity.id); }));
        if (entity.hash) kept.prior_entries.push_back({entity.id, *entity.hash, entity.signature});
        kept.sei_inputs.push_back({std::move(entity.id), std::move(entity.hash), std::move(entity.signature)});
        ++kept.entity_count;
    }
    QM_TRY(sent.anchored->wait().with_context([&] {
        return fmt::format("ReplaceAnchoredEdgesForSourceFile for {}", sent.source_file_id);
    }));
    for (auto& sites : sent.call_sites) {
        QM_TRY(sites.reply.wait().with_context([&] {
            return fmt::format("ReplaceUnresolvedCallSitesForCaller for {}", sites.caller);
        }));
    }
    kept.syntax_findings = std::move(sent.syntax_findings);
    return kept;
}

SentEdges send_edges(std::vector<DeferredEdge> edges, storage::writer::WriterSender& writer,
                     const storage::writer::CommandGroup& group) {
    SentEdges sent;
    sent.labels.reserve(edges.size());
    sent.replies.reserve(edges.size());
    for (auto& edge : edges) {
        sent.labels.push_back(std::move(edge.label));
        sent.replies.push_back(writer.send_in_group(cmd::InsertEdge{std::move(edge.edge)}, group));
    }
    return sent;
}

base::Result<std::uint64_t> collect_edges(SentEdges& sent) {
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < sent.replies.size(); ++i) {
        QM_TRY(sent.replies[i].wait().with_context([&] { return fmt::format("InsertEdge {}", sent.labels[i]); }));
        ++stored;
    }
    return stored;
}

base::Result<PersistedBatch> persist_file_batch(FileBatch& batch, const BatchStamp& stamp,
                                                storage::writer::WriterSender& writer) {
    SentFileBatch sent = send_file_batch(batch, stamp, writer, storage::writer::new_command_group());
    return collect_file_batch(sent);
}

base::Result<std::uint64_t> insert_edge(std::vector<DeferredEdge> edges, storage::writer::WriterSender& writer) {
    SentEdges sent = send_edges(std::move(edges), writer, storage::writer::new_command_group());
    return collect_edges(sent);
}

} // namespace quillmark::analyze
