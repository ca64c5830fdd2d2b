// A run that begins on an empty index writes its rows without the entity and edge tables'
// secondary indexes and builds them once, before the first command that is not one of the row
// writes of the plug-in phase, all inside the batches as they come (the batches and their commits
// are those of a run that kept the indexes). Whatever way the run ends, the indexes are there
// after it; a process killed in between leaves them to the next open (secondary_indexes.h).
#pragma once

#include "storage/writer/writer_commands.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// At BeginRun, with the first batch open: drops the indexes when the index holds no entity and
// no edge. A failure only keeps them, and is logged.
void defer_indexes_on_empty_index(WriterContext& ctx);

// Before `command` runs: builds the dropped indexes unless `command` is a row write that needs
// none of them, or they are built already.
Result<void> build_deferred_indexes_for(WriterContext& ctx, const WriterCmd& command);

// Once no run is active: builds whatever the run's end left unbuilt (a rolled-back batch takes
// the indexes built in it along) in autocommit mode and forgets the run's indexes. A failure is
// logged; the next open builds them.
void settle_deferred_indexes(WriterContext& ctx);

} // namespace quillmark::storage::writer
