// The duplicate-locator checks of one plug-in dispatch.
#include "analyze/plugins/duplicate_locator.h"

#include <fmt/format.h>

namespace quillmark::analyze::plugins {

// Detects entity ids that are declared more than once in a dispatch, and keeps track of the ids
// accepted from it. The index gives each new id a claim number and remembers the declaring file
// under that number; later declarations are compared with that file, and new claims also with the
// files left unchanged. Collisions pass through one function that reports an id a single time. The
// accepted ids reuse the claim numbers as positions in a bit vector, so they depend on the index
// they point to.
std::string_view duplicate_shape_name(DuplicateShape shape) {
    switch (shape) {
    case DuplicateShape::InRunSameFile: return "in_run_same_file";
    case DuplicateShape::InRunCrossFile: return "in_run_cross_file";
    case DuplicateShape::CrossRunUnchangedFile: return "cross_run_unchanged_file";
    }
    // Reached only by a value outside the three enumerators.
    return "in_run_same_file";
}

std::uint32_t DuplicateLocatorIndex::path_number(const std::string& path) {
    // Declarations of one file tend to arrive together, so the last path is tried before the hash
    // lookup. Files a, b, a get the numbers 0, 1, 0.
    if (!m_paths.empty() && m_paths.back() == path) return static_cast<std::uint32_t>(m_paths.size() - 1);
    auto [it, inserted] = m_path_numbers.try_emplace(path, static_cast<std::uint32_t>(m_paths.size()));
    if (inserted) m_paths.push_back(path);
    return it->second;
}

std::optional<plugin::records::HostFinding> DuplicateLocatorIndex::check_cross_run(const std::string& id,
                                                                                const std::string& path,
                                                                                bool skip_prior) {
    if (auto claim = m_claimed.find(id)) {
        const std::string first = m_paths[m_claim_paths[*claim]];
        DuplicateShape shape = first == path ? DuplicateShape::InRunSameFile : DuplicateShape::InRunCrossFile;
        return duplicate_locator_finding(id, first, path, shape);
    }
    // These two lines must stay together and in step: the number of the new claim is the position
    // of its path in m_claim_paths.
    m_claimed.intern(id);
    m_claim_paths.push_back(path_number(path));
    // Placed after the claim is recorded, so that skipping the prior check still lets later
    // declarations collide with this one.
    if (skip_prior) return std::nullopt;
    auto prior = m_prior.find(id);
    // A file that declares its own earlier locator again is no collision.
    if (prior == m_prior.end() || prior->second == path) return std::nullopt;
    return duplicate_locator_finding(id, prior->second, path, DuplicateShape::CrossRunUnchangedFile);
}

std::optional<plugin::records::HostFinding> DuplicateLocatorIndex::check_in_run(const std::string& id,
                                                                             const std::string& path) {
    auto claim = m_claimed.find(id);
    // A claim held by another file is passed over here; check_cross_run is what reports that
    // shape.
    if (!claim || m_paths[m_claim_paths[*claim]] != path) return std::nullopt;
    return duplicate_locator_finding(id, path, path, DuplicateShape::InRunSameFile);
}

std::optional<plugin::records::HostFinding> DuplicateLocatorIndex::duplicate_locator_finding(
    const std::string& id, const std::string& first_path, const std::string& colliding_path, DuplicateShape shape) {
    // The first report of an id wins: after a clash with an unchanged file, a further clash of the
    // same id within the run yields nothing.
    if (!m_reported.insert(id).second) return std::nullopt;
    plugin::records::HostFinding finding;
    finding.rule_id = "QKRN-DUPLICATE-LOCATOR";
    finding.message = fmt::format("duplicate entity locator {}: declared in {} and {}; the store keeps one row per id "
                                  "(last write wins), so one declaration silently shadows the other",
                                  id, first_path, colliding_path);
    finding.properties = {{"anchor_file_path", first_path},
                          {"colliding_source_file_path", colliding_path},
                          {"entity_id", id},
                          {"first_source_file_path", first_path},
                          {"shape", std::string(duplicate_shape_name(shape))}};
    return finding;
}

void AcceptedIds::insert(std::string_view id) {
    const std::optional<std::uint32_t> claim = m_claims->claim_number(id);
    if (!claim) {
        m_unclaimed.intern(id);
        return;
    }
    // Claims may have grown past the marks: with 3 marks, accepting claim 5 extends them to 6,
    // leaving 3 and 4 unset.
    if (*claim >= m_marked.size()) m_marked.resize(*claim + 1, false);
    if (m_marked[*claim]) return;
    m_marked[*claim] = true;
    ++m_count;
}

bool AcceptedIds::contains(std::string_view id) const {
    if (const std::optional<std::uint32_t> claim = m_claims->claim_number(id))
        if (*claim < m_marked.size() && m_marked[*claim]) return true;
    // Also reached for a claimed but unmarked id, since it may have been accepted before it was
    // claimed.
    return m_unclaimed.contains(id);
}

bool operator==(const AcceptedIds& accepted, const std::set<std::string>& ids) {
    // The ids of the set are distinct, so equal sizes and every one of them found leave no room
    // for an extra accepted id.
    if (accepted.size() != ids.size()) return false;
    for (const std::string& id : ids)
        if (!accepted.contains(id)) return false;
    return true;
}

} // namespace quillmark::analyze::plugins
