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

#include "analyze/run/run_context.h"

namespace quillmark::analyze::run {

struct DispatchPlan {
    std::vector<std::filesystem::path> files; // changed files, walk order
    std::size_t unchanged = 0;
    std::map<std::string, std::string> carried_paths; // prior locator -> canonical path text
    std::vector<std::string> carried_locators;        // in carry order
};

// The manifest's extensions, lower-cased (ASCII).
std::set<std::string> lowered_extensions(const plugin::manifest::Manifest& manifest);

// The lower-cased extension of the file name when it has one that is UTF-8.
std::optional<std::string> lowered_extension(const std::filesystem::path& file);

// The plan for one plug-in, or nothing when it has no file to dispatch (already logged), or
// when a reconciliation failure made the failure state hard.
std::optional<DispatchPlan> plan_plugin_dispatch(RunContext& ctx, const plugin::discovery::DiscoveredPlugin& plugin);

} // namespace quillmark::analyze::run
