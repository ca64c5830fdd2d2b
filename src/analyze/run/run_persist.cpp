// The writer commands of a streamed file batch and of its ready edges: sent in a group without
// waiting, then their replies read in order up to the first failure.
#include "analyze/run/run_persist.h"

#include <fmt/format.h>

#include "analyze/plugins/crash_facts.h"
#include "analyze/plugins/file_analysis_anchor.h"

namespace quillmark::analyze::run {

namespace cmd = storage::writer::cmd;

namespace {

// Sending and collecting are two halves tied together by position: the order in which commands are
// added to the bundle is the order in which their replies are read by index, so a change to one
// half needs the same change in the other. The send functions move the records into the bundle and
// keep beside it only what the collect functions need for results and error texts.
// collect_file_batch moves that data out again, so it can run only once per sent batch.
base::Result<void> reply_of(storage::writer::BundledSends& replies, std::size_t index) {
    return storage::writer::WriterSender::unpack<void>(replies.wait(index));
}

} // namespace

SentFileBatch send_file_batch(plugins::FileBatch& batch, const BatchStamp& stamp, storage::writer::WriterSender& writer,
                              const storage::writer::CommandGroup& group) {
    SentFileBatch sent;
    sent.source_file_id = batch.source_file_id;
    sent.entities.reserve(batch.entities.size());
    storage::writer::BundledSends& bundle = sent.replies.emplace(writer, group);
    for (auto& entity : batch.entities) {
        std::optional<std::string> signature;
        if (auto it = batch.signatures.find(entity.id); it != batch.signatures.end()) signature = it->second;
        // The finding is built while the record is still whole; the add that ends this pass moves
        // the record away.
        if (auto fact = plugins::syntax_error_finding(entity.record, batch.role_kinds.syntax_degraded_module, stamp.run_id,
                                             stamp.started_at))
            sent.syntax_findings.push_back(std::move(*fact));
        plugins::stamp_seen_commit(entity.record, stamp.analyzed_commit);
        // Copied rather than moved, because the record sent to the writer needs its hash too.
        std::optional<std::string> hash = entity.record.entity.content_hash;
        sent.entities.push_back({entity.id, std::move(hash), std::move(signature)});
        bundle.add(std::move(entity.record));
    }
    // Sent even for a batch without entities, so its reply always sits right after theirs. With 3
    // entities and 2 callers, replies 0 to 2 are the entities', 3 is this one and 4 and 5 are the
    // callers'.
    bundle.add(cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id});
    sent.callers.reserve(batch.call_site_groups.size());
    for (auto& sites : batch.call_site_groups) {
        sent.callers.push_back(sites.caller_entity_id);
        bundle.add(std::move(sites));
    }
    bundle.finish();
    return sent;
}

base::Result<PersistedBatch> collect_file_batch(SentFileBatch& sent) {
    PersistedBatch kept;
    std::size_t next = 0;
    for (auto& entity : sent.entities) {
        // The id is moved out only after this check, so a failure can still name it.
        QM_TRY(reply_of(*sent.replies, next++).with_context([&] { return fmt::format("InsertEntity for {}", entity.id); }));
        kept.sei_inputs.push_back({std::move(entity.id), std::move(entity.hash), std::move(entity.signature)});
        ++kept.entity_count;
    }
    QM_TRY(reply_of(*sent.replies, next++).with_context([&] {
        return fmt::format("ReplaceAnchoredEdgesForSourceFile for {}", sent.source_file_id);
    }));
    for (const std::string& caller : sent.callers) {
        QM_TRY(reply_of(*sent.replies, next++).with_context([&] {
            return fmt::format("ReplaceUnresolvedCallSitesForCaller for {}", caller);
        }));
    }
    kept.syntax_findings = std::move(sent.syntax_findings);
    return kept;
}

SentEdges send_edges(std::vector<plugins::DeferredEdge> edges, storage::writer::WriterSender& writer,
                     const storage::writer::CommandGroup& group) {
    SentEdges sent;
    sent.label_ends.reserve(edges.size());
    storage::writer::BundledSends& bundle = sent.replies.emplace(writer, group);
    for (auto& edge : edges) {
        plugins::append_edge_label(sent.labels, edge.edge);
        // Labels of 5 and 7 bytes give the ends 5 and 12, so the second label starts at 5.
        sent.label_ends.push_back(sent.labels.size());
        bundle.add(cmd::InsertEdge{std::move(edge.edge)});
    }
    bundle.finish();
    return sent;
}

base::Result<std::uint64_t> collect_edges(SentEdges& sent) {
    std::uint64_t stored = 0;
    // There is one label end per command added, so i selects both the reply and its label.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QM_TRY(reply_of(*sent.replies, i).with_context([&] { return fmt::format("InsertEdge {}", sent.label(i)); }));
        ++stored;
    }
    return stored;
}

} // namespace quillmark::analyze::run
