// The writer commands of a streamed file batch and of its ready edges.
#include "analyze/run_persist.h"

#include <fmt/format.h>

#include "analyze/crash_facts.h"
#include "analyze/file_analysis_anchor.h"

namespace quillmark::analyze {

// Sends the entities first, then the edge replacement for the source file, then the call sites of
// each caller. The first failed request ends the batch with its error, and what was gathered in
// `kept` is lost, though earlier requests have already gone to the writer.
base::Result<PersistedBatch> persist_file_batch(FileBatch& batch, const BatchStamp& stamp,
                                                storage::writer::WriterSender& writer) {
    namespace cmd = storage::writer::cmd;
    PersistedBatch kept;
    for (auto& entity : batch.entities) {
        std::optional<std::string> signature;
        if (auto it = batch.signatures.find(entity.id); it != batch.signatures.end()) signature = it->second;
        // The finding, the commit stamp and the hash copy all need the record, so they come before
        // it is moved into the request.
        if (auto fact = syntax_error_finding(entity.record, batch.role_kinds.syntax_degraded_module, stamp.run_id,
                                             stamp.started_at))
            kept.syntax_findings.push_back(std::move(*fact));
        stamp_seen_commit(entity.record, stamp.analyzed_commit);
        std::optional<std::string> hash = entity.record.entity.content_hash;
        QM_TRY(writer.request(std::move(entity.record)).with_context([&] {
            return fmt::format("InsertEntity for {}", entity.id);
        }));
        // An entity without a content hash gets no prior entry but is still a SEI input. The prior
        // entry copies hash and signature because the next line moves them.
        if (hash) kept.prior_entries.push_back({entity.id, *hash, signature});
        kept.sei_inputs.push_back({entity.id, std::move(hash), std::move(signature)});
        ++kept.entity_count;
    }
    QM_TRY(writer.request(cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id}).with_context([&] {
        return fmt::format("ReplaceAnchoredEdgesForSourceFile for {}", batch.source_file_id);
    }));
    for (auto& group : batch.call_site_groups) {
        // Copied first, since the error text is made after the group has been moved away.
        std::string caller = group.caller_entity_id;
        QM_TRY(writer.request(std::move(group)).with_context([&] {
            return fmt::format("ReplaceUnresolvedCallSitesForCaller for {}", caller);
        }));
    }
    return kept;
}

// Stops at the first rejected edge; the count of those already sent is then not returned. Only the
// inner `edge` is moved, so `label` is still there for the error text.
base::Result<std::uint64_t> insert_edge(std::vector<DeferredEdge> edges, storage::writer::WriterSender& writer) {
    std::uint64_t sent = 0;
    for (auto& edge : edges) {
        QM_TRY(writer.request(storage::writer::cmd::InsertEdge{std::move(edge.edge)}).with_context([&] {
            return fmt::format("InsertEdge {}", edge.label);
        }));
        ++sent;
    }
    return sent;
}

} // namespace quillmark::analyze
