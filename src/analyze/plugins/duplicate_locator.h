// Entity ids declared twice within one plug-in dispatch, or declared again by another file
// while an unchanged file still holds them: one QKRN-DUPLICATE-LOCATOR finding per id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/string_table.h"
#include "plugin/host_finding.h"

namespace quillmark::analyze {

enum class DuplicateShape : std::uint8_t { InRunSameFile = 0, InRunCrossFile = 1, CrossRunUnchangedFile = 2 };

// "in_run_same_file", "in_run_cross_file", "cross_run_unchanged_file".
std::string_view duplicate_shape_name(DuplicateShape shape);

class DuplicateLocatorIndex {
public:
    // `prior`: locator -> canonical path of the unchanged file that holds it from an earlier run.
    explicit DuplicateLocatorIndex(std::map<std::string, std::string> prior) : m_prior(std::move(prior)) {}

    // Records the claim (the first declaring file wins) and reports a collision with an earlier
    // claim of this dispatch or, unless `skip_prior`, with an unchanged file's locator.
    std::optional<plugin::host::HostFinding> check_cross_run(const std::string& id, const std::string& path,
                                                             bool skip_prior);
    // Reports a second declaration of an already claimed id by the same file; records nothing.
    std::optional<plugin::host::HostFinding> check_in_run(const std::string& id, const std::string& path);

    // The finding, once per id and dispatch whatever the shape; none when already reported.
    std::optional<plugin::host::HostFinding> duplicate_locator_finding(const std::string& id,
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

} // namespace quillmark::analyze
