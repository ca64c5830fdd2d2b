// Writing findings: the eighteen fields a sender owns, and the upsert that moves a raised-again
// finding to its new run and content while keeping what the operator decided about it.
#pragma once

#include <optional>
#include <string>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

// The written fields of a finding; status, suppression reason and the tracker issue are the
// operator's and are never part of it.
struct FindingRecord {
    std::string id;
    std::string tool;
    std::string tool_version;
    std::string run_id;
    std::string rule_id;
    std::string kind;     // defect, fact, classification, metric or suggestion
    std::string severity; // INFO, WARN, ERROR, CRITICAL or NONE
    std::optional<double> confidence;
    std::optional<std::string> confidence_basis;
    std::string entity_id;
    std::string related_entities; // JSON
    std::string message;
    std::string evidence;     // JSON
    std::string properties;   // JSON
    std::string supports;     // JSON
    std::string supported_by; // JSON
    std::string created_at;
    std::string updated_at;
};

} // namespace quillmark::storage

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
