// The matcher's lookups are built once per pass, so matching an input never scans the
// snapshot: locators and contents are hash-map keys.
#include "analyze/identity/sei_matcher.h"

#include <algorithm>

namespace quillmark::analyze::identity {

namespace {

// Length-prefixed, so no pair of texts can spell the key of another pair.
std::string content_key(std::string_view body_hash, std::string_view signature) {
    // The size marks where the first text ends: "ab" with "c" gives "2:abc", while "a" with "bc"
    // gives "1:abc".
    std::string key = std::to_string(body_hash.size());
    key.push_back(':');
    key += body_hash;
    key += signature;
    return key;
}

} // namespace

CurrentLocators::CurrentLocators(std::vector<std::string_view> locators) : m_sorted(std::move(locators)) {
    // contains() searches by halves and depends on this order. Duplicates may be passed in; they
    // are dropped so that size() counts distinct locators.
    std::sort(m_sorted.begin(), m_sorted.end());
    m_sorted.erase(std::unique(m_sorted.begin(), m_sorted.end()), m_sorted.end());
}

bool CurrentLocators::contains(std::string_view locator) const {
    return std::binary_search(m_sorted.begin(), m_sorted.end(), locator);
}

SeiMatcher::SeiMatcher(const storage::sei::BindingSnapshot& snapshot, const CurrentLocators& current,
                       std::span<const storage::sei::RenameHint> hints)
    : m_current(current) {
    m_by_locator.reserve(snapshot.size());
    for (const auto& [locator, binding] : snapshot) {
        m_by_locator.emplace(locator, &binding);
        // A binding whose locator is still present cannot be the source of a move, and one lacking
        // a hash or signature has no content to compare.
        if (current.contains(locator) || !binding.body_hash || !binding.signature) continue;
        ContentMatch& slot = m_vanished_by_content[content_key(*binding.body_hash, *binding.signature)];
        ++slot.count;
        // Later bindings with the same content overwrite this pointer, but match() uses it only
        // when count is 1, so the overwritten value is never read.
        slot.binding = &binding;
    }
    for (const auto& hint : hints) m_first_hint.emplace(hint.new_locator, hint.old_locator);
}

const storage::sei::SeiBinding* SeiMatcher::binding_at(std::string_view locator) const {
    auto it = m_by_locator.find(locator);
    return it == m_by_locator.end() ? nullptr : it->second;
}

// Tries the rules from strongest to weakest and changes nothing, so two inputs with the same
// content can be given the same binding. plan_sei_mint settles that: the first input in locator
// order keeps it and the others are minted.
std::optional<CarriedBinding> SeiMatcher::match(std::string_view locator, const std::optional<std::string>& body_hash,
                                                std::optional<std::string_view> signature) const {
    using Kind = CarriedBinding::Kind;
    // The same locator is enough, even when the body or signature has changed.
    if (const auto* same = binding_at(locator)) return CarriedBinding{Kind::Unchanged, same};
    if (auto hint = m_first_hint.find(locator); hint != m_first_hint.end()) {
        const auto* old = binding_at(hint->second);
        // Two missing hashes compare equal, so a renamed entity without a hash can still carry its
        // binding. A hint that fails here falls through to the content rule.
        if (old != nullptr && !m_current.contains(hint->second) && old->body_hash == body_hash)
            return CarriedBinding{Kind::LocatorChanged, old};
    }
    if (body_hash && signature) {
        auto found = m_vanished_by_content.find(content_key(*body_hash, *signature));
        // If two vanished bindings share the content, either could be the source, so neither is
        // chosen and the input gets no binding.
        if (found != m_vanished_by_content.end() && found->second.count == 1)
            return CarriedBinding{Kind::Moved, found->second.binding};
    }
    return std::nullopt;
}

} // namespace quillmark::analyze::identity
