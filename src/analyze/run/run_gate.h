// The gate every plug-in passes before dispatch: the walked files its manifest's extensions
// match, split into changed files and files unchanged since the previous run; unchanged files
// are counted, reconciled with this run's secret-scan verdict and carried over.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"

namespace quillmark::analyze::run {

struct SkippedFile {
    std::filesystem::path walked;
    std::string recorded; // the path the prior index records it under
};

// What one dispatch stored that the plan after it reads.
struct StoredFacts {
    std::map<std::string, std::string> paths; // entity id -> source path
    plugins::ImportFacts imports;             // source path -> what its imports edges name and bind
    plugins::BaseFacts bases;                 // the stored classes' inherits_from targets
};

struct DispatchPlan {
    std::vector<std::filesystem::path> files; // changed files, walk order
    std::size_t unchanged = 0;
    std::map<std::string, std::string> carried_paths; // prior locator -> canonical path text
    std::vector<std::string> carried_locators;        // in carry order
    std::vector<std::string> rewritten;               // the changed files the prior index records
    std::vector<SkippedFile> skipped;                 // walk order
    plugins::ImportFacts prior_imports;               // what the rewritten files imported before
    plugins::BaseFacts prior_bases;                   // what their classes inherited from before
};

// The manifest's extensions, lower-cased (ASCII).
std::set<std::string> lowered_extensions(const plugin::manifest::Manifest& manifest);

// The lower-cased extension of the file name when it has one that is UTF-8.
std::optional<std::string> lowered_extension(const std::filesystem::path& file);

// The plan for one plug-in, or nothing when it has no file to dispatch (already logged), or
// when a reconciliation failure made the failure state hard.
std::optional<DispatchPlan> plan_plugin_dispatch(RunContext& ctx, PluginLoop& loop,
                                                 const plugin::discovery::DiscoveredPlugin& plugin);

// Once `first` is stored, `stored` holding the path of each entity it stored and the imports
// edges it stored: the files it
// skipped as unchanged whose edges name what its analysed files no longer declare, or whose
// source names what they now declare that the prior index did not hold as it is, taken back
// from what it carried and planned for analysis, with what it stored as known as what it carried.
// Nothing when there are none, or when forgetting their prior-index rows failed (the failure is
// hard).
std::optional<DispatchPlan> plan_dependents_dispatch(RunContext& ctx, PluginLoop& loop, const std::string& plugin_id,
                                                     const DispatchPlan& first, const StoredFacts& stored);

} // namespace quillmark::analyze::run
