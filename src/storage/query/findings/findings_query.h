// Reads of findings for the analyze run: a run's findings with the location of their entity for
// emission to the tracker, and one entity per file that carries a secret finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct EmissionFinding {
    std::string id;
    std::string rule_id;
    std::string kind;
    std::string severity;
    std::optional<double> confidence;
    std::optional<std::string> confidence_basis;
    std::string message;
    std::string entity_id;
    std::string related_entities; // JSON text as stored
    std::string supports;         // JSON text as stored
    std::string supported_by;     // JSON text as stored
    std::optional<std::string> source_file_path;
    std::optional<std::int64_t> source_line_start;
    std::optional<std::int64_t> source_line_end;

    bool operator==(const EmissionFinding&) const = default;
};

// The findings of `run_id`, every status, by id; findings on briefing-blocked entities are
// never handed out.
Result<std::vector<EmissionFinding>> findings_of_run_for_emission(Connection& conn, std::string_view run_id);

// For every source path carrying a finding of one of the four secret rules (any run, any
// status), the smallest id of the entities it was found on.
Result<std::unordered_map<std::string, std::string>> finding_paths_for_rules(Connection& conn);

} // namespace quillmark::storage::query
