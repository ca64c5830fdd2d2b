// The per-file loop of one plug-in's run: every file opened safely inside the root, analysed
// under the per-file deadline, converted into one FileBatch and sent over the batch channel;
// the held-back "imports" edges follow in the closing message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/plugins/plugin_run_watchdog.h"
#include "analyze/plugins/record_conversion.h"
#include "base/errors/result.h"
#include "plugin/host/host.h"

namespace quillmark::analyze::plugins {

struct FileLoopContext {
    std::string_view plugin_id;
    const std::filesystem::path& project_root;
    std::string_view language;
    const std::vector<std::filesystem::path>& files;
    PluginProgress* progress; // may be null
    plugin::host::PluginHost& host;
    PluginWatchdog& watchdog;
    std::uint64_t file_timeout_ms;
    const plugin::records::FlaggedPaths& flagged;
    const plugin::records::ScannedPaths& scanned;
    const RoleKinds& role_kinds;
    std::set<std::string> prior_file_scope_claims;
    std::map<std::string, std::string> prior_locator_paths;
    BatchSender& sender;
};

struct FileLoopResult {
    std::optional<std::string> failure; // none: every file handled and both kinds of message sent
    std::vector<plugin::records::HostFinding> findings; // jail-open and duplicate-locator findings
};

FileLoopResult dispatch_plugin_files(FileLoopContext context);

// Whether `bytes`, read from the file's proved open after the answer, are the bytes the plug-in
// says it analysed: the same SHA-256, and never when it says it read none. A plug-in that says
// nothing of them is taken to have read them.
bool plugin_read_these_bytes(const plugin::records::ParsedSource& source, const std::string& bytes);

// The failure text of an analyze_file error, naming the plug-in first.
std::string analyze_failure_text(std::string_view plugin_id, const base::Error& error);

// The core file entity of a safely opened file, with the loop's canonical root: `opened_path`
// is the canonical path its open was proved to be, and `texts` holds the bytes read from that
// open, or reads them through the jail.
base::Result<BatchEntity> core_file_entity(const std::filesystem::path& canonical_root, const std::string& opened_path,
                                           std::string_view language, const plugin::records::FlaggedPaths& flagged,
                                           const plugin::records::ScannedPaths& scanned, SourceTextCache& texts,
                                           std::string_view timestamp);

// For a "from_import" of level 0 naming a member other than "*": "{to_id}.{imported_name}"
// when that is one of `file_scope_ids`.
std::optional<std::string> refine_import_target(const storage::EdgeRecord& edge,
                                                const std::set<std::string>& file_scope_ids);

// Keeps, in order, the import edges whose target is known, after retargeting those that name
// a module's member; returns how many were dropped.
std::uint64_t filter_import_edges(std::vector<DeferredEdge>& edges, const std::set<std::string>& known_ids,
                                  const std::set<std::string>& file_scope_ids);
std::uint64_t filter_import_edges(std::vector<DeferredEdge>& edges,
                                  const std::function<bool(const std::string&)>& is_known,
                                  const std::set<std::string>& file_scope_ids);

} // namespace quillmark::analyze::plugins
