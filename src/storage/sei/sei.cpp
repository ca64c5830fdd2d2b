// The SEI vocabularies and minting.
#include "storage/sei/sei.h"

#include "base/ids/hash.h"

namespace quillmark::storage::sei {

std::string_view binding_status_text(BindingStatus status) {
    switch (status) {
    case BindingStatus::Alive: return "alive";
    case BindingStatus::Orphaned: return "orphaned";
    case BindingStatus::Superseded: return "superseded";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "alive";
}

std::string_view lineage_event_text(LineageEventKind event) {
    switch (event) {
    case LineageEventKind::Born: return "born";
    case LineageEventKind::LocatorChanged: return "locator_changed";
    case LineageEventKind::Moved: return "moved";
    case LineageEventKind::Orphaned: return "orphaned";
    case LineageEventKind::Superseded: return "superseded";
    }
    return "born";
}

std::string mint_sei(std::string_view locator, std::string_view run_id) {
    base::Blake3Hasher hasher;
    // The zero byte keeps the parts apart: without it ("ab", "c") and ("a", "bc") would hash
    // alike. Its length is given because a view made from "\0" alone would be empty.
    hasher.update(locator).update(std::string_view("\0", 1)).update(run_id);
    std::string out(kSeiPrefix);
    // 32 hex digits keep 128 bits of the hash, so an SEI is 14 + 32 = 46 characters.
    out += hasher.hex().substr(0, 32);
    return out;
}

bool is_sei(std::string_view text) { return text.starts_with(kSeiPrefix); }

} // namespace quillmark::storage::sei
