// The matcher's lookups are built once per pass, so matching an input never scans the
// snapshot: locators and contents are hash-map keys.
#include "analyze/identity/sei_matcher.h"

namespace quillmark::analyze {

namespace {

// Length-prefixed, so no pair of texts can spell the key of another pair.
std::string content_key(const std::string& body_hash, const std::string& signature) {
    std::string key = std::to_string(body_hash.size());
    key.push_back(':');
    key += body_hash;
    key += signature;
    return key;
}

} // namespace

SeiMatcher::SeiMatcher(const storage::sei::BindingSnapshot& snapshot, const LocatorHashSet& current,
                       std::span<const storage::sei::RenameHint> hints)
    : m_current(current) {
    m_by_locator.reserve(snapshot.size());
    for (const auto& [locator, binding] : snapshot) {
        m_by_locator.emplace(locator, &binding);
        if (current.contains(locator) || !binding.body_hash || !binding.signature) continue;
        ContentMatch& slot = m_vanished_by_content[content_key(*binding.body_hash, *binding.signature)];
        ++slot.count;
        slot.binding = &binding;
    }
    for (const auto& hint : hints) m_first_hint.emplace(hint.new_locator, hint.old_locator);
}

const storage::sei::SeiBinding* SeiMatcher::binding_at(std::string_view locator) const {
    auto it = m_by_locator.find(locator);
    return it == m_by_locator.end() ? nullptr : it->second;
}

storage::sei::SeiMatch SeiMatcher::match(const SeiInput& input, std::string_view run_id) const {
    if (const auto* same = binding_at(input.locator)) return storage::sei::Unchanged{same->sei};
    if (auto hint = m_first_hint.find(input.locator); hint != m_first_hint.end()) {
        const auto* old = binding_at(hint->second);
        if (old != nullptr && !m_current.contains(std::string(hint->second)) && old->body_hash == input.body_hash)
            return storage::sei::LocatorChanged{old->sei};
    }
    if (input.body_hash && input.signature) {
        auto found = m_vanished_by_content.find(content_key(*input.body_hash, *input.signature));
        if (found != m_vanished_by_content.end() && found->second.count == 1)
            return storage::sei::Moved{found->second.binding->sei};
    }
    return storage::sei::Minted{storage::sei::mint_sei(input.locator, run_id)};
}

} // namespace quillmark::analyze
