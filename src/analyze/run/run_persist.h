// Streaming one plug-in's results to the writer: the commands of one file batch in their fixed
// order, and the edges whose both ends are stored. Each set goes to the writer as one group sent
// without waiting; the replies are read afterwards in order, and the writer performs nothing of
// a group after its first failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "base/result.h"
#include "storage/identity/prior_index.h"
#include "storage/identity/sei.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze {

struct BatchStamp {
    std::string run_id;
    std::string started_at;
    std::optional<std::string> analyzed_commit;
};

struct PersistedBatch {
    std::vector<storage::sei::SeiCandidate> sei_inputs;
    std::vector<storage::prior_index::PriorIndexEntry> prior_entries;
    std::vector<storage::FindingRecord> syntax_findings;
    std::uint64_t entity_count = 0;
};

// InsertEntity for every entity in order (stamped with the commit), one
// ReplaceAnchoredEdgesForSourceFile, then one ReplaceUnresolvedCallSitesForCaller per caller.
// The first failure stops the batch, under the failed command's context.
base::Result<PersistedBatch> persist_file_batch(FileBatch& batch, const BatchStamp& stamp,
                                                storage::writer::WriterSender& writer);

// One InsertEdge per edge in order; the number sent, or the first failure under "InsertEdge {label}".
base::Result<std::uint64_t> insert_edge(std::vector<DeferredEdge> edges, storage::writer::WriterSender& writer);

} // namespace quillmark::analyze
