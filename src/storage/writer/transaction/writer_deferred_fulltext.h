// A run that begins on an empty index writes its entities without the full-text insert trigger
// (storage/schema/fulltext_inserts.h): the rowids each batch inserts are noted, and their
// full-text rows written in one statement just before the batch commits, so that every committed
// entity is found by full-text search exactly as with the trigger. The trigger comes back where
// the secondary indexes are built again (writer_deferred_indexes.h), and at the latest once the
// run has ended; a process killed in between leaves it to the next open.
#pragma once

#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// At BeginRun, with the first batch open and the index found empty: drops the trigger. A failure
// only keeps it, and is logged.
void defer_fulltext_inserts(WriterContext& ctx);

// Around each entity upsert: while the trigger is away, the rowid the upsert inserted (none when
// it updated a stored entity, whose full-text row the update trigger keeps) is noted.
void before_entity_upsert(Connection& conn);
void after_entity_upsert(Connection& conn);

// Just before the open batch commits: the full-text rows of the entities it inserted.
Result<void> write_pending_fulltext_rows(Connection& conn);

// Once the batch has committed, or once the connection has none open any more (rolled back, or
// lost): a trigger put back in a batch that rolled back is away again.
void fulltext_batch_ended(Connection& conn, bool committed);

// Puts the trigger back inside the open batch, after the rows still pending. On a failure the
// caller follows the connection (writer_batch.h), which may have ended the batch.
Result<void> restore_fulltext_inserts(WriterContext& ctx);

// Once no run is active and no batch is open: puts back a trigger the run's end left away and
// forgets it. A failure is logged; the next open puts it back.
void settle_fulltext_inserts(WriterContext& ctx);

} // namespace quillmark::storage::writer
