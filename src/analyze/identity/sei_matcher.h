// Which SEI each entity of a run carries: its locator's alive binding, the binding a rename
// hint leads to, the one vanished binding with the same body and signature, or a fresh mint.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "storage/identity/sei.h"

namespace quillmark::analyze {

using SeiInput = storage::sei::SeiCandidate;
using LocatorHashSet = std::unordered_set<std::string>;

class SeiMatcher {
public:
    // All three are borrowed and must outlive the matcher.
    SeiMatcher(const storage::sei::BindingSnapshot& snapshot, const LocatorHashSet& current,
               std::span<const storage::sei::RenameHint> hints);

    storage::sei::SeiMatch match(const SeiInput& input, std::string_view run_id) const;

private:
    struct ContentMatch {
        std::size_t count = 0;
        const storage::sei::SeiBinding* binding = nullptr;
    };

    const storage::sei::SeiBinding* binding_at(std::string_view locator) const;

    const LocatorHashSet& m_current;
    std::unordered_map<std::string_view, const storage::sei::SeiBinding*> m_by_locator;
    // New locator -> old locator of the first hint naming it; later hints are never consulted.
    std::unordered_map<std::string_view, std::string_view> m_first_hint;
    // Vanished bindings (locator no longer current) with both a body hash and a signature,
    // keyed by the two texts; only a key held by exactly one binding decides a move.
    std::unordered_map<std::string, ContentMatch> m_vanished_by_content;
};

} // namespace quillmark::analyze
