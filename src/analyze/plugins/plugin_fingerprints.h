// Which plug-in code the stored facts came from: the fingerprints a completed run records in its
// statistics, and the comparison the next run makes before it skips any file of a plug-in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "plugin/discovery/discovery.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::plugins {

// What the host makes of a plug-in's records (conversion, admission, anchors): raised whenever a
// change to that code changes what the index holds for the same replies, so that the first run
// of the new host analyses every file again instead of keeping facts the old one shaped.
inline constexpr std::string_view kHostFactsVersion = "1";

// The run statistics member holding them.
inline constexpr const char* kFingerprintsStat = "plugin_fingerprints";

// Plug-in id -> fingerprint.
using PluginFingerprints = std::map<std::string, std::string>;

// What the last completed run recorded; empty when the index cannot be read, no run completed,
// or the run was made by a host that recorded none (every plug-in is then unknown).
PluginFingerprints recorded_plugin_fingerprints(storage::Result<storage::Connection>& reader);

// The plug-in's fingerprint now and, when its files' stored facts cannot be trusted to be its
// own, why: none recorded, another recorded, or none to be had (then `current` is empty and
// nothing is recorded for it).
struct FingerprintCheck {
    std::optional<std::string> current;
    std::optional<std::string> changed_because;
};
FingerprintCheck check_plugin_fingerprint(const plugin::discovery::DiscoveredPlugin& plugin,
                                          const PluginFingerprints& recorded);

base::Json fingerprints_json(const PluginFingerprints& fingerprints);

} // namespace quillmark::analyze::plugins
