// Which SEI each entity of a run carries: its locator's alive binding, the binding a rename
// hint leads to, the one vanished binding with the same body and signature, or a fresh mint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/sei/sei.h"

namespace quillmark::analyze::identity {

using SeiInput = storage::sei::SeiCandidate;

// The locators present after the run: a sorted list of views into texts that outlive it.
class CurrentLocators {
public:
    explicit CurrentLocators(std::vector<std::string_view> locators);
    bool contains(std::string_view locator) const;
    std::size_t size() const { return m_sorted.size(); }

private:
    std::vector<std::string_view> m_sorted;
};

// How an input carries on an alive binding of the snapshot; an input with none is minted.
struct CarriedBinding {
    enum class Kind : std::uint8_t { Unchanged, LocatorChanged, Moved };
    Kind kind;
    const storage::sei::SeiBinding* binding;
};

class SeiMatcher {
public:
    // All three are borrowed and must outlive the matcher.
    SeiMatcher(const storage::sei::BindingSnapshot& snapshot, const CurrentLocators& current,
               std::span<const storage::sei::RenameHint> hints);

    std::optional<CarriedBinding> match(std::string_view locator, const std::optional<std::string>& body_hash,
                                        std::optional<std::string_view> signature) const;

private:
    struct ContentMatch {
        std::size_t count = 0;
        const storage::sei::SeiBinding* binding = nullptr;
    };

    const storage::sei::SeiBinding* binding_at(std::string_view locator) const;

    const CurrentLocators& m_current;
    std::unordered_map<std::string_view, const storage::sei::SeiBinding*> m_by_locator;
    // New locator -> old locator of the first hint naming it; later hints are never consulted.
    std::unordered_map<std::string_view, std::string_view> m_first_hint;
    // Vanished bindings (locator no longer current) with both a body hash and a signature,
    // keyed by the two texts; only a key held by exactly one binding decides a move.
    std::unordered_map<std::string, ContentMatch> m_vanished_by_content;
};

} // namespace quillmark::analyze::identity
