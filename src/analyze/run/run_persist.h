// Streaming one plug-in's results to the writer: the commands of one file batch in their fixed
// order, and the edges whose both ends are stored. Each set goes to the writer in a group sent
// without waiting; the replies are read afterwards in order, and the writer performs nothing of
// a group after its first failure, so a sender may go on sending into the group before it reads
// the replies of what it sent earlier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "base/errors/result.h"
#include "storage/sei/sei.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::run {

struct BatchStamp {
    std::string run_id;
    std::string started_at;
    std::optional<std::string> analyzed_commit;
};

struct PersistedBatch {
    std::vector<storage::sei::SeiCandidate> sei_inputs;
    std::vector<storage::FindingRecord> syntax_findings;
    std::uint64_t entity_count = 0;
};

// The commands of a file batch sent to the writer in bundles, with their replies still to come:
// the entities' first, in order, then the anchored-edge replacement, then the callers'.
struct SentFileBatch {
    struct Entity {
        std::string id;
        std::optional<std::string> hash;
        std::optional<std::string> signature;
    };
    std::string source_file_id;
    std::vector<Entity> entities;
    std::vector<std::string> callers;
    std::optional<storage::writer::BundledSends> replies;
    std::vector<storage::FindingRecord> syntax_findings;
};

// Edges sent to the writer in bundles, with their replies still to come, and each one's label
// for its refusal: the labels end to end in one text rather than a string each.
struct SentEdges {
    std::string labels;
    std::vector<std::size_t> label_ends;
    std::optional<storage::writer::BundledSends> replies;

    std::size_t size() const { return label_ends.size(); }
    std::string_view label(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : label_ends[i - 1];
        return std::string_view(labels).substr(begin, label_ends[i] - begin);
    }
};

// InsertEntity for every entity in order (stamped with the commit), one
// ReplaceAnchoredEdgesForSourceFile, then one ReplaceUnresolvedCallSitesForCaller per caller,
// all in `group`.
SentFileBatch send_file_batch(plugins::FileBatch& batch, const BatchStamp& stamp, storage::writer::WriterSender& writer,
                              const storage::writer::CommandGroup& group);
// What the batch keeps once every reply is in, or the first failure under its command's context.
base::Result<PersistedBatch> collect_file_batch(SentFileBatch& sent);

// One InsertEdge per edge in order, in `group`.
SentEdges send_edges(std::vector<plugins::DeferredEdge> edges, storage::writer::WriterSender& writer,
                     const storage::writer::CommandGroup& group);
// The number stored, or the first failure under "InsertEdge {label}".
base::Result<std::uint64_t> collect_edges(SentEdges& sent);

} // namespace quillmark::analyze::run
