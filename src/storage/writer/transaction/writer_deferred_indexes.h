// A run that begins on an empty index writes its rows without the entity and edge tables'
// secondary indexes and builds them once, before the first command that is not one of the row
// writes of the plug-in phase, all inside the batches as they come (the batches and their commits
// are those of a run that kept the indexes). Whatever way the run ends, the indexes are there
// after it; a process killed in between leaves them to the next open (secondary_indexes.h).
// The identity pass spares the lineage's index by SEI in the same way (below).
#pragma once

#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// At BeginRun, with the first batch open: drops the indexes when the index holds no entity and
// no edge. A failure only keeps them, and is logged.
void defer_indexes_on_empty_index(WriterContext& ctx);

// Before `command` runs: builds the dropped indexes unless `command` is a row write that needs
// none of them, or they are built already.
Result<void> build_deferred_indexes_for(WriterContext& ctx, const WriterCmd& command);

// Before an AppendSeiLineage, once since the last command other than an identity command: drops
// the lineage's index by SEI when the lineage holds no row, inside whatever transaction the
// command runs in. Each group of the identity pass then commits its lineage rows without
// rewriting that index's pages, which its random keys spread over the whole index; it is built
// once, sorted, before the next command of another kind or at the writer's end, and by the next
// open if the process dies first. A failure only keeps the index, and is logged.
void defer_lineage_index_on_empty_lineage(WriterContext& ctx);

// Builds the lineage's index if it was dropped, unless `command` is an identity command. A
// failure is logged and the index left to the next open.
void build_lineage_index_for(WriterContext& ctx, const WriterCmd& command);
void build_lineage_index(WriterContext& ctx);

// Once no run is active: builds whatever the run's end left unbuilt (a rolled-back batch takes
// the indexes built in it along) in autocommit mode and forgets the run's indexes. A failure is
// logged; the next open builds them.
void settle_deferred_indexes(WriterContext& ctx);

} // namespace quillmark::storage::writer
