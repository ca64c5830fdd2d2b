// Marking accepted entities for briefings.
#include "plugin/records/briefing.h"

#include <string>

namespace quillmark::plugin::records {

// Sets or clears an entity's briefing mark from the scan's two path collections, storing the
// reason's text as the value.
std::string_view briefing_reason_text(BriefingReason reason) {
    return reason == BriefingReason::SecretPresent ? "secret_present" : "unscanned_source";
}

void apply_briefing_block(const FlaggedPaths& flagged, const ScannedPaths& scanned, records::RawEntity& entity,
                          const std::filesystem::path& canonical_path) {
    const std::string key(kBriefingBlockedKey);
    // Erased before any lookup: a scanned, unflagged path returns without writing, so a plug-in's
    // own mark would otherwise survive there.
    entity.extra.erase(key);
    if (auto it = flagged.find(canonical_path); it != flagged.end()) {
        entity.extra[key] = std::string(briefing_reason_text(it->second));
        return;
    }
    if (scanned.contains(canonical_path)) return;
    entity.extra[key] = std::string(briefing_reason_text(BriefingReason::UnscannedSource));
}

} // namespace quillmark::plugin::records
