// Writing findings: the upsert that moves a raised-again finding to its new run and content while
// keeping what the operator decided about it.
#pragma once

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// Whether a finding may name an entity the graph no longer holds: a fact raised after the commit
// may (a deletion fact is about an entity that is gone, or goes next), one of the run may not.
enum class FindingEntity { MustExist, MayBeGone };

// A new finding starts open with no suppression reason and no tracker issue; an existing one
// takes every written field but created_at and keeps its status, reason and issue. With
// MustExist, a finding on an entity that does not exist is refused as a foreign-key violation.
Result<void> upsert_finding(Connection& conn, const FindingRecord& finding,
                            FindingEntity entity = FindingEntity::MustExist);

} // namespace quillmark::storage::writer
