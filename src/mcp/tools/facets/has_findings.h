// The has-findings filter of the taint-fact catalogue: a row stays when the index already knows
// findings for its entity, or when the tracker holds a taint finding for the entity's file that
// names the entity. The tracker is asked once per file in one filtering pass, and a file it
// could not answer drops its rows and is reported through a flag, never as "no findings".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "federation/brindlet/brindlet_api.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace quillmark::mcp::tools::facets {

// Project-relative path to the tracker's findings of that file, or nothing when asking failed.
// One memo serves one filtering pass.
using TarnwickFileFindingsMemo = std::map<std::string, std::optional<std::vector<federation::brindlet::TarnwickFinding>>>;

// `entity_ids_with_findings` (when given and not empty) keeps its rows without asking anyone;
// without a `tracker` other rows are dropped. A tracker failure for the row's file sets
// `tracker_failed` and drops the row.
bool row_has_findings(const storage::tarnwick_taint::TaintFactRow& row,
                      const std::unordered_set<std::string>* entity_ids_with_findings,
                      const federation::brindlet::BrindletApi* tracker, const std::filesystem::path& project_root,
                      TarnwickFileFindingsMemo& memo, bool& tracker_failed);

} // namespace quillmark::mcp::tools::facets
