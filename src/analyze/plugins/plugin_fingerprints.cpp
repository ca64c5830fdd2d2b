// Reading the recorded fingerprints back from the last completed run, and comparing.
#include "analyze/plugins/plugin_fingerprints.h"

#include "analyze/log_target.h"
#include "base/log/log.h"
#include "plugin/discovery/plugin_fingerprint.h"
#include "storage/query/runs/last_completed_run.h"

namespace quillmark::analyze::plugins {

// Every failure on the way, from the connection to the JSON shape, ends in an empty map.
// check_plugin_fingerprint then finds no record for any plug-in and gives that as the reason for a
// change.
PluginFingerprints recorded_plugin_fingerprints(storage::Result<storage::Connection>& reader) {
    PluginFingerprints recorded;
    if (!reader.ok()) return recorded;
    auto stats = storage::query::last_completed_run_stats(*reader);
    // Two layers are checked: the query can succeed and still hold no stats. Only after both is
    // the double dereference below valid.
    if (!stats.ok() || !*stats) return recorded;
    auto parsed = base::parse_json(**stats);
    if (!parsed.ok() || !parsed->is_object()) return recorded;
    auto member = parsed->find(kFingerprintsStat);
    if (member == parsed->end() || !member->is_object()) return recorded;
    // An entry that is not a string is left out, so only its own plug-in counts as unrecorded.
    for (const auto& [plugin_id, fingerprint] : member->items())
        if (fingerprint.is_string()) recorded.emplace(plugin_id, fingerprint.get<std::string>());
    return recorded;
}

// Leaves `changed_because` untouched only when the recorded and current fingerprints are equal. If
// the fingerprint cannot be computed, `current` stays untouched too and the recorded map is not
// consulted.
FingerprintCheck check_plugin_fingerprint(const plugin::discovery::DiscoveredPlugin& plugin,
                                          const PluginFingerprints& recorded) {
    FingerprintCheck check;
    auto current = plugin::discovery::plugin_fingerprint(plugin, kHostFactsVersion);
    if (!current.ok()) {
        check.changed_because = "fingerprint unavailable: " + current.error().joined(": ");
        return check;
    }
    // Unmatched entries only warn; the comparison still goes ahead with the fingerprint that was
    // computed.
    for (const std::string& entry : current->unmatched)
        base::log::warn(kTarget, "a code entry of the plugin's manifest names no file; a change to that code goes unnoticed",
                        {{"plugin_id", plugin.manifest.plugin.plugin_id},
                         {"entry", entry},
                         {"manifest", plugin.manifest_path.string()}});
    // Set before the comparison, so the caller has the new fingerprint even when none was recorded
    // or the recorded one differs.
    check.current = std::move(current->hex);
    auto was = recorded.find(plugin.manifest.plugin.plugin_id);
    if (was == recorded.end())
        check.changed_because = "no fingerprint recorded by the last completed run";
    else if (was->second != *check.current)
        check.changed_because = "plugin, its manifest or the host changed since the last completed run";
    return check;
}

// Builds the flat object of id to string that recorded_plugin_fingerprints accepts. Starting from
// an explicit object makes an empty map come out as {} and not null, which the reader's is_object
// check would reject.
base::Json fingerprints_json(const PluginFingerprints& fingerprints) {
    base::Json out = base::Json::object();
    for (const auto& [plugin_id, fingerprint] : fingerprints) out[plugin_id] = fingerprint;
    return out;
}

} // namespace quillmark::analyze::plugins
