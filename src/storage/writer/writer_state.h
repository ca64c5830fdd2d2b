// The writer actor's private state and the context every command handler runs with: the
// connection, the run and batch bookkeeping, and the shared counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "storage/retry/writer_retry.h"

namespace quillmark::storage::writer {

class BackgroundCheckpoint;

using Counter = std::atomic<std::uint64_t>;

struct WriterState {
    std::optional<std::string> active_run; // opened by BeginRun or ResumeRun, not yet closed
    bool in_transaction = false;           // a batch transaction is open on the connection
    std::uint64_t pending = 0;             // batched commands performed in the open batch
    std::uint64_t batch_size = 50;
    retry::RetryPolicy retry;
    BackgroundCheckpoint* checkpoint = nullptr; // the log's checkpoints on their own thread, if any
    // The secondary indexes a run that began on an empty index dropped (writer_deferred_indexes.h),
    // kept until the run has ended with them built; built once since the last drop.
    std::vector<std::string> deferred_indexes;
    bool deferred_indexes_built = false;
    // The statement that builds the lineage's index again, which the identity pass dropped to fill
    // an empty lineage (writer_deferred_indexes.h); and whether the lineage was looked at since
    // the last command other than an identity command.
    std::optional<std::string> deferred_lineage_index;
    bool lineage_looked_at = false;
    // The run's entities and contains edges agreed at the last parent/contains check, and every
    // command performed since is one that cannot have made them disagree (keeps_parent_agreement):
    // the next commit of the run needs no check of its own.
    bool parents_agree = false;
};

struct WriterContext {
    Connection& conn;
    WriterState& state;
    Counter& commits;
    Counter& dropped_edges;
    Counter& ambiguous_edges;
};

} // namespace quillmark::storage::writer
