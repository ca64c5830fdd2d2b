// Phase 3 of an analyze run: the module graph the run has written is read back, clustered, and
// written as subsystem entities with their membership edges and, when the clusters separate the
// graph poorly, the weak-modularity fact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "config/analyze/analyze_config.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::cluster {

struct ClusteringStepResult {
    base::Json summary; // the run statistics' "clustering" member
    std::uint64_t subsystems_inserted = 0;
    std::uint64_t in_subsystem_edges_inserted = 0;
    bool weak_modularity_finding_emitted = false;
    // The subsystems this run's clustering stands for, in the order written: empty when it was
    // skipped, absent when clustering is disabled (then earlier subsystems are left alone).
    std::optional<std::vector<std::string>> current_subsystem_ids;
};

// Every module entity id, ascending ("prepare module entity query", "query module entities",
// "collect module entities").
base::Result<std::vector<std::string>> load_module_ids(storage::Connection& conn);

// The step, on the run's writer (each command awaited before the next) and its read connection
// (an error there is "open read connection for phase3 clustering"). Errors carry the failing action's context ("FlushRunBatch before
// phase3 clustering", "load module dependency edges for phase3", "cluster modules",
// "InsertEntity subsystem <id>", "InsertEdge in_subsystem <module> -> <id>", "InsertFinding <id>").
// `while_flushing` runs once, while the writer performs the flush that opens the step (the
// writer's longest step after the plug-in phase), or at once when the step is disabled.
// `is_current`, when given, tells the modules the run stands for: the others (of files that are
// gone, taken out of the graph after the commit) and their dependencies are left out.
base::Result<ClusteringStepResult> run_module_clustering(storage::writer::WriterSender& writer,
                                                         storage::Result<storage::Connection>& reader,
                                                         std::string_view run_id,
                                                         const std::optional<std::string>& analyzed_commit,
                                                         const config::ClusteringConfig& config,
                                                         const std::function<void()>& while_flushing = {},
                                                         const std::function<bool(std::string_view)>& is_current = {});

} // namespace quillmark::analyze::cluster
