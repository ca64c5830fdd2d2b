// Stable entity identity: the SEI text and its minting, and the binding and lineage vocabularies
// the identity pass's matcher reads and writes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillmark::storage::sei {

inline constexpr std::string_view kSeiPrefix = "quillmark:eid:";

// Status of a binding, written as "alive", "orphaned" or "superseded".
enum class BindingStatus { Alive, Orphaned, Superseded };
std::string_view binding_status_text(BindingStatus status);

// Identity events, written as "born", "locator_changed", "moved", "orphaned" or "superseded".
enum class LineageEventKind { Born, LocatorChanged, Moved, Orphaned, Superseded };
std::string_view lineage_event_text(LineageEventKind event);

// One alive binding as the matcher sees it.
struct SeiBinding {
    std::string sei;
    std::optional<std::string> current_locator;
    std::optional<std::string> body_hash;
    std::optional<std::string> signature;
};

// The alive bindings of the index, keyed by their current locator.
using BindingSnapshot = std::map<std::string, SeiBinding, std::less<>>;
using LocatorSet = std::set<std::string, std::less<>>;

// One entity of the current run.
struct SeiCandidate {
    std::string locator;
    std::optional<std::string> body_hash;
    std::optional<std::string> signature;
};

// One reported rename, in the order the hint source gave it.
struct RenameHint {
    std::string old_locator;
    std::string new_locator;
};

// "quillmark:eid:" and the first 32 hex digits of BLAKE3(locator, 0x00, run id).
std::string mint_sei(std::string_view locator, std::string_view run_id);

// True for a text that starts with the SEI prefix; the rest is not examined.
bool is_sei(std::string_view text);

} // namespace quillmark::storage::sei
