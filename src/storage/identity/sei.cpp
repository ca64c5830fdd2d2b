// Minting SEIs and matching the entities of a run to the alive bindings of earlier runs.
#include "storage/identity/sei.h"

#include <algorithm>

#include "base/ids/hash.h"

namespace quillmark::storage::sei {

// The word for Alive matches the literal that resolve_entity_reference filters on in SQL, so the
// two spellings have to change together.
std::string_view binding_status_text(BindingStatus status) {
    switch (status) {
    case BindingStatus::Alive: return "alive";
    case BindingStatus::Orphaned: return "orphaned";
    case BindingStatus::Superseded: return "superseded";
    }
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

// The reference points into `match` and lasts no longer than it does, so a caller that passes a
// temporary has to copy the string within the same expression. Every alternative of SeiMatch needs
// a `sei` member for this to compile.
const std::string& sei_of(const SeiMatch& match) {
    return std::visit([](const auto& outcome) -> const std::string& { return outcome.sei; }, match);
}

// The result depends on nothing but its two inputs, so the same locator and run id give the same
// SEI again, and another run id gives another one.
std::string mint_sei(std::string_view locator, std::string_view run_id) {
    base::Blake3Hasher hasher;
    // The zero byte keeps the two parts apart: without it, "ab" with "c" would hash like "a" with
    // "bc". Its length is given because a view built from the bare literal would be empty.
    hasher.update(locator).update(std::string_view("\0", 1)).update(run_id);
    std::string out(kSeiPrefix);
    out += hasher.hex().substr(0, 32);
    return out;
}

bool is_sei(std::string_view text) { return text.starts_with(kSeiPrefix); }

namespace {

const SeiBinding* binding_at(const BindingSnapshot& snapshot, std::string_view locator) {
    auto it = snapshot.find(locator);
    return it == snapshot.end() ? nullptr : &it->second;
}

// A rename hint carries only a binding whose old locator no entity of this run still holds and
// whose body is the candidate's (two absent hashes are equal).
std::optional<std::string> carried_by_hint(const SeiCandidate& c, const BindingSnapshot& snapshot,
                                           const LocatorSet& claimed, std::span<const RenameHint> hints) {
    // The first hint for the new locator decides. If its binding fails the checks below, later
    // hints for the same locator aren't tried.
    auto hint = std::find_if(hints.begin(), hints.end(), [&](const RenameHint& h) { return h.new_locator == c.locator; });
    if (hint == hints.end() || snapshot.empty()) return std::nullopt;
    const SeiBinding* old = binding_at(snapshot, hint->old_locator);
    if (old == nullptr || claimed.contains(hint->old_locator) || old->body_hash != c.body_hash) return std::nullopt;
    return old->sei;
}

// The one unclaimed binding with the candidate's body and signature; a tie decides nothing.
std::optional<std::string> moved_from(const SeiCandidate& c, const BindingSnapshot& snapshot, const LocatorSet& claimed) {
    // Two empty optionals compare equal, so without this guard entities lacking a hash or
    // signature would match each other. The hint route can accept absent hashes because a hint
    // already ties the two locators together.
    if (!c.body_hash || !c.signature) return std::nullopt;
    const SeiBinding* found = nullptr;
    for (const auto& [locator, binding] : snapshot) {
        if (claimed.contains(locator) || binding.body_hash != c.body_hash || binding.signature != c.signature) continue;
        if (found != nullptr) return std::nullopt;
        found = &binding;
    }
    if (found == nullptr) return std::nullopt;
    return found->sei;
}

} // namespace

// The routes run from strongest to weakest evidence, and the first to answer wins. An equal
// locator is enough for Unchanged even when the body differs. `claimed` is only read here, so the
// caller has to fill it before the call.
SeiMatch match_sei(const SeiCandidate& candidate, const BindingSnapshot& snapshot, const LocatorSet& claimed,
                   std::span<const RenameHint> hints, std::string_view run_id) {
    if (const SeiBinding* same = binding_at(snapshot, candidate.locator)) return Unchanged{same->sei};
    if (auto sei = carried_by_hint(candidate, snapshot, claimed, hints)) return LocatorChanged{std::move(*sei)};
    if (auto sei = moved_from(candidate, snapshot, claimed)) return Moved{std::move(*sei)};
    return Minted{mint_sei(candidate.locator, run_id)};
}

std::vector<std::string> unclaimed_bindings_sorted(const BindingSnapshot& snapshot, const LocatorSet& current,
                                                   const LocatorSet& carried_from) {
    std::vector<std::string> out;
    // With bindings at a, b and c, `current` holding a and d, and `carried_from` holding b, only
    // the SEI bound at c is returned.
    for (const auto& [locator, binding] : snapshot)
        if (!current.contains(locator) && !carried_from.contains(locator)) out.push_back(binding.sei);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace quillmark::storage::sei
