// Entity ids declared twice within one plug-in dispatch, or declared again by another file
// while an unchanged file still holds them: one QKRN-DUPLICATE-LOCATOR finding per id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text/string_table.h"
#include "plugin/records/host_finding.h"

namespace quillmark::analyze::plugins {

enum class DuplicateShape : std::uint8_t { InRunSameFile = 0, InRunCrossFile = 1, CrossRunUnchangedFile = 2 };

// "in_run_same_file", "in_run_cross_file", "cross_run_unchanged_file".
std::string_view duplicate_shape_name(DuplicateShape shape);

class DuplicateLocatorIndex {
public:
    // `prior`: locator -> canonical path of the unchanged file that holds it from an earlier run.
    explicit DuplicateLocatorIndex(std::map<std::string, std::string> prior) : m_prior(std::move(prior)) {}

    // Records the claim (the first declaring file wins) and reports a collision with an earlier
    // claim of this dispatch or, unless `skip_prior`, with an unchanged file's locator.
    std::optional<plugin::records::HostFinding> check_cross_run(const std::string& id, const std::string& path,
                                                             bool skip_prior);
    // Reports a second declaration of an already claimed id by the same file; records nothing.
    std::optional<plugin::records::HostFinding> check_in_run(const std::string& id, const std::string& path);

    // The number of a claimed id, numbers running from 0 in the order of the claims; none for an id
    // never claimed.
    std::optional<std::uint32_t> claim_number(std::string_view id) const { return m_claimed.find(id); }

    // The finding, once per id and dispatch whatever the shape; none when already reported.
    std::optional<plugin::records::HostFinding> duplicate_locator_finding(const std::string& id,
                                                                       const std::string& first_path,
                                                                       const std::string& colliding_path,
                                                                       DuplicateShape shape);

private:
    // The files of one dispatch are few beside its ids, so each claim names its file by number;
    // every id of the dispatch is claimed, each kept once in the table.
    std::uint32_t path_number(const std::string& path);

    base::StringTable m_claimed;
    std::vector<std::uint32_t> m_claim_paths; // by claim number
    std::vector<std::string> m_paths;
    std::unordered_map<std::string, std::uint32_t> m_path_numbers;
    std::unordered_set<std::string> m_reported;
    std::map<std::string, std::string> m_prior;
};

// The ids accepted in one dispatch. Each was claimed in the dispatch's duplicate-locator index
// before it was accepted, so an accepted id is a mark on its claim, not its text again; an id
// accepted without a claim is kept aside.
class AcceptedIds {
public:
    explicit AcceptedIds(const DuplicateLocatorIndex& claims) : m_claims(&claims) {}
    // The index whose claims the marks stand for, after the index has moved.
    void rebind(const DuplicateLocatorIndex& claims) { m_claims = &claims; }

    void insert(std::string_view id);
    bool contains(std::string_view id) const;
    std::size_t size() const { return m_count + m_unclaimed.size(); }

private:
    const DuplicateLocatorIndex* m_claims;
    std::vector<bool> m_marked; // by claim number
    std::size_t m_count = 0;    // marks set
    base::StringTable m_unclaimed;
};

// Whether exactly the ids of the set were accepted.
bool operator==(const AcceptedIds& accepted, const std::set<std::string>& ids);

} // namespace quillmark::analyze::plugins
